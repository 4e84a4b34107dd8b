#include "json/sink.hpp"

#include <cerrno>
#include <cstring>

namespace zelk::json {

void Sink::string(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    buf.push_back('"');
    std::size_t run = 0;
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        buf.append(s.data() + run, k - run);
        run = k + 1;
        switch (c) {
            case '"': buf.append("\\\"", 2); break;
            case '\\': buf.append("\\\\", 2); break;
            case '\b': buf.append("\\b", 2); break;
            case '\t': buf.append("\\t", 2); break;
            case '\n': buf.append("\\n", 2); break;
            case '\f': buf.append("\\f", 2); break;
            case '\r': buf.append("\\r", 2); break;
            default:
                buf.append("\\u00", 4);
                buf.push_back(hex[c >> 4]);
                buf.push_back(hex[c & 0xF]);
        }
    }
    buf.append(s.data() + run, n - run);
    buf.push_back('"');
}

bool Sink::flush() {
    if (!file_ || failed_) return !failed_;
    if (!buf.empty()) {
        const std::size_t written = std::fwrite(buf.data(), 1, buf.size(), file_);
        if (written != buf.size()) {
            failed_ = true;
            error_ = std::strerror(errno ? errno : EIO);
            return false;
        }
        buf.clear();
    }
    return true;
}

}  // namespace zelk::json
