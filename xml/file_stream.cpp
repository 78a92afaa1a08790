/*
 * Opens C streams by UTF-16 path, once the path has proved convertible to native bytes.
 */
#include "xml/file_stream.h"

#include <cerrno>

#include "platform/codepage.h"
#ifdef _WIN32
#include "platform/platform.h"
#endif

bool PathToNative(std::u16string_view path, std::string& out) {
    out.clear();
    return !path.empty() && KryPathToNative(path, &out);
}

std::FILE* OpenFileStream(std::u16string_view path, const char* mode) {
    std::string bytes;
    // Windows opens by the wide path, so there this conversion serves only as a check.
    if (!PathToNative(path, bytes)) {
        errno = EINVAL;
        return nullptr;
    }
#ifdef _WIN32
    // A view need not end in zero; the copy adds the terminator.
    const std::u16string wide(path);
    const std::u16string wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(KrySysText(wide.c_str()), KrySysText(wideMode.c_str()));
#else
    return std::fopen(bytes.c_str(), mode);
#endif
}
