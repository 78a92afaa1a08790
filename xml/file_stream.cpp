#include "xml/file_stream.h"

#ifdef _WIN32
#include "platform/platform.h"
#endif

bool PathToUtf8(std::u16string_view path, std::string& out) {
    out.clear();
    if (path.empty()) return false;
    out.reserve(path.size() * 3);
    for (std::size_t i = 0; i < path.size(); ++i) {
        char32_t c = path[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= path.size()) return false;
            char32_t low = path[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

std::FILE* OpenFileStream(std::u16string_view path, const char* mode) {
    std::string bytes;
    if (!PathToUtf8(path, bytes)) return nullptr;
#ifdef _WIN32
    const std::u16string wide(path);
    const std::u16string wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(KrySysText(wide.c_str()), KrySysText(wideMode.c_str()));
#else
    return std::fopen(bytes.c_str(), mode);
#endif
}
