#include "python/arguments.hpp"

#include <string>
#include <string_view>

#include "pipeline/entry.hpp"

namespace zelk::python {
namespace {

// Sized: a keyword name in the text may hold a NUL.
void raise_type_error(const std::string& text) {
    PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!message) return;
    PyErr_SetObject(PyExc_TypeError, message);
    Py_DECREF(message);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string quoted_names(const std::array<const char*, 2>& names, Py_ssize_t count) {
    std::string out;
    for (Py_ssize_t k = 0; k < count; ++k) {
        if (k > 0) out += (count == 2) ? " and " : (k + 1 == count ? ", and " : ", ");
        out += '\'';
        out += names[static_cast<std::size_t>(k)];
        out += '\'';
    }
    return out;
}

// The argument's type for messages: its qualified name.
std::string type_qualname(PyObject* object) {
    std::string name = Py_TYPE(object)->tp_name;
    PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__");
    if (qualname && PyUnicode_Check(qualname)) {
        const char* text = PyUnicode_AsUTF8(qualname);
        if (text) name = text;
    }
    Py_XDECREF(qualname);
    PyErr_Clear();
    return name;
}

// The error of a str argument whose UTF-8 could not be had: the
// interpreter's own UnicodeEncodeError, its encoding, object, start and end
// as it gives them, its reason followed by the argument's name and, for a
// lone surrogate (half of a UTF-16 pair, which Python's str may hold and no
// UTF-8 text can), what that is; no memory is said as the engine says it.
void raise_unencodable(const char* param) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        raise_out_of_memory();
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    constexpr Py_UCS4 kFirstSurrogate = 0xD800;
    constexpr Py_UCS4 kLastSurrogate = 0xDFFF;
    PyObject* reason = PyUnicodeEncodeError_GetReason(value);
    PyObject* object = PyUnicodeEncodeError_GetObject(value);
    Py_ssize_t start = 0;
    const char* reason_text = reason != nullptr ? PyUnicode_AsUTF8(reason) : nullptr;
    if (reason_text != nullptr && object != nullptr && PyUnicodeEncodeError_GetStart(value, &start) == 0) {
        const Py_UCS4 code = start < PyUnicode_GET_LENGTH(object) ? PyUnicode_ReadChar(object, start) : 0;
        try {
            std::string richer = std::string(reason_text) + " (argument '" + param + "'";
            if (code >= kFirstSurrogate && code <= kLastSurrogate)
                richer += " holds a lone surrogate: half of a UTF-16 pair without its other half, which is no "
                          "character and has no UTF-8 form";
            richer += ")";
            (void)PyUnicodeEncodeError_SetReason(value, richer.c_str());
        } catch (...) {
            // No memory for the richer reason: the interpreter's stays.
        }
    }
    Py_XDECREF(reason);
    Py_XDECREF(object);
    // Whatever of the above failed leaves the interpreter's error as it was.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace


void raise_out_of_memory() { PyErr_SetString(PyExc_RuntimeError, pipeline::kOutOfMemory); }

bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, ArgumentTexts& out) {
    const std::string fn = std::string(sig.name) + "()";
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given > sig.count) {
        raise_type_error(fn + " takes " + std::to_string(sig.count) + " positional arguments but " +
                         std::to_string(given) + (given == 1 ? " was" : " were") + " given");
        return false;
    }
    std::array<PyObject*, 2> bound{nullptr, nullptr};
    for (Py_ssize_t k = 0; k < given; ++k) bound[static_cast<std::size_t>(k)] = PyTuple_GET_ITEM(args, k);

    if (kwargs) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            Py_ssize_t key_size = 0;
            const char* key_text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &key_size) : nullptr;
            if (!key_text) {
                if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "keywords must be strings");
                return false;
            }
            // Sized, so that a keyword with a NUL in it cannot pass for a
            // parameter whose name is its prefix.
            const std::string_view name(key_text, static_cast<std::size_t>(key_size));
            Py_ssize_t index = -1;
            for (Py_ssize_t k = 0; k < sig.count; ++k)
                if (name == sig.params[static_cast<std::size_t>(k)]) index = k;
            if (index < 0) {
                raise_type_error(fn + " got an unexpected keyword argument '" + std::string(name) + "'");
                return false;
            }
            if (bound[static_cast<std::size_t>(index)]) {
                raise_type_error(fn + " got multiple values for argument '" + std::string(name) + "'");
                return false;
            }
            bound[static_cast<std::size_t>(index)] = value;
        }
    }

    std::array<const char*, 2> missing{nullptr, nullptr};
    Py_ssize_t missing_count = 0;
    for (Py_ssize_t k = 0; k < sig.count; ++k)
        if (!bound[static_cast<std::size_t>(k)])
            missing[static_cast<std::size_t>(missing_count++)] = sig.params[static_cast<std::size_t>(k)];
    if (missing_count > 0) {
        raise_type_error(fn + " missing " + std::to_string(missing_count) + " required positional " +
                         (missing_count == 1 ? "argument" : "arguments") + ": " +
                         quoted_names(missing, missing_count));
        return false;
    }

    for (Py_ssize_t k = 0; k < sig.count; ++k) {
        PyObject* value = bound[static_cast<std::size_t>(k)];
        if (!PyUnicode_Check(value)) {
            raise_type_error(std::string("argument '") + sig.params[static_cast<std::size_t>(k)] + "': '" +
                             type_qualname(value) + "' object cannot be converted to 'PyString'");
            return false;
        }
    }
    // Only once every argument is known to be a str is any text encoded.
    for (Py_ssize_t k = 0; k < sig.count; ++k) {
        if (!out.hold(static_cast<std::size_t>(k), bound[static_cast<std::size_t>(k)])) {
            raise_unencodable(sig.params[static_cast<std::size_t>(k)]);
            return false;
        }
    }
    return true;
}

}  // namespace zelk::python
