#pragma once
// Paths between UTF-8 text and std::filesystem (which takes narrow text in the ANSI
// code page on Windows).

#include <filesystem>
#include <string>

namespace vexa {

std::filesystem::path PathOf(const std::string& path);
std::string Utf8Path(const std::filesystem::path& path);

}  // namespace vexa
