#pragma once
// A language module with the given strings, for tests of the module's localization.

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/platform.h"

namespace testsupport {

#ifdef _WIN32
// A language module on Windows is a DLL whose string table holds the translations.
// Made from a copy of the PE file `from` (any program or DLL) with its resources
// replaced by a string table of the "id<TAB>text" lines of `body` (lines starting
// with '#' are comments), the lines a language file on Linux holds.
inline bool WriteLanguageModule(const std::filesystem::path& file, const std::filesystem::path& from,
                                const std::string& body) {
    std::error_code error;
    std::filesystem::copy_file(from, file, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
    // Strings of one resource block: 16 ids each, a block numbered id / 16 + 1.
    std::vector<std::pair<UINT, std::u16string>> strings;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        strings.emplace_back(static_cast<UINT>(std::stoul(line.substr(0, tab))),
                             KryUtf16FromUtf8(line.substr(tab + 1)));
    }
    HANDLE update = BeginUpdateResourceW(KrySysText(file.u16string().c_str()), TRUE);
    if (!update) return false;
    bool ok = true;
    for (UINT block = 0; block < 4096 && ok; ++block) {
        std::u16string data;
        bool used = false;
        for (UINT slot = 0; slot < 16; ++slot) {
            std::u16string text;
            for (const auto& [id, value] : strings)
                if (id == block * 16 + slot) text = value, used = true;
            data.push_back(static_cast<char16_t>(text.size()));
            data += text;
        }
        if (used)
            ok = UpdateResourceW(update, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(block + 1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                 data.data(), static_cast<DWORD>(data.size() * sizeof(char16_t))) != FALSE;
    }
    return EndUpdateResourceW(update, !ok) != FALSE && ok;
}
#endif

}  // namespace testsupport
