// The arguments of the module's functions: binding them to their
// parameters as Python would (its TypeError texts), and holding the UTF-8
// text of each str for the engine to read without the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::python {

// Name and parameters of one function; every parameter is a required str,
// given by position or by keyword.
struct Signature {
    const char* name;
    std::array<const char*, 2> params;
    Py_ssize_t count;
};

// The engine's own out-of-memory message as the RuntimeError of the call.
void raise_out_of_memory();

// The str arguments of a call as UTF-8: an ASCII str read in place (its
// characters are its UTF-8), any other encoded into bytes of the call's own,
// which go with the call (or sooner, `drop_utf8`) instead of staying with
// the caller's str as its cached UTF-8 would. A str never changes, and the
// references held here keep it alive while the engine reads it without the
// interpreter lock; they are given back, with the lock held, when this goes.
class ArgumentTexts {
public:
    ArgumentTexts() = default;
    ArgumentTexts(const ArgumentTexts&) = delete;
    ArgumentTexts& operator=(const ArgumentTexts&) = delete;
    ~ArgumentTexts() {
        for (std::size_t k = 0; k < strs_.size(); ++k) {
            Py_XDECREF(strs_[k]);
            Py_XDECREF(utf8_[k]);
        }
    }

    // False with the interpreter's error set for a str that is not text (a
    // lone surrogate: UnicodeEncodeError) or that finds no memory for its
    // UTF-8.
    bool hold(std::size_t k, PyObject* str) {
        Py_ssize_t size = 0;
        const char* text = nullptr;
        if (PyUnicode_IS_ASCII(str)) {
            text = PyUnicode_AsUTF8AndSize(str, &size);
        } else {
            utf8_[k] = PyUnicode_AsUTF8String(str);
            if (utf8_[k]) {
                text = PyBytes_AS_STRING(utf8_[k]);
                size = PyBytes_GET_SIZE(utf8_[k]);
            }
        }
        if (!text) return false;
        Py_INCREF(str);
        strs_[k] = str;
        texts_[k] = std::string_view(text, static_cast<std::size_t>(size));
        return true;
    }
    std::string_view operator[](std::size_t k) const { return texts_[k]; }
    PyObject* str(std::size_t k) const { return strs_[k]; }
    // Lets the UTF-8 of argument k go once nothing reads it (lock held).
    void drop_utf8(std::size_t k) {
        Py_CLEAR(utf8_[k]);
        texts_[k] = {};
    }

private:
    std::array<PyObject*, 2> strs_{nullptr, nullptr};
    std::array<PyObject*, 2> utf8_{nullptr, nullptr};
    std::array<std::string_view, 2> texts_{};
};

// Binds `args` and `kwargs` to the parameters of `sig` and holds the UTF-8
// text of each in `out`. False with the Python error set on failure. The
// checks come in a fixed order: too many positional arguments, then each
// keyword (given twice or unknown), then missing ones, then each argument's
// type in parameter order.
bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, ArgumentTexts& out);

}  // namespace zelk::python
