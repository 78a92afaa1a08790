#pragma once
// What the fuzz targets share: one scratch folder per process, made once and removed
// at exit, into which a target writes the files it hands to the code under test (the
// same few names on every run), and paths as the core takes them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kryfuzz {

// The process's scratch folder, made on first use.
inline const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kry-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline std::filesystem::path ScratchFile(std::string_view name) { return ScratchDir() / name; }

// Writes bytes to a file of the scratch folder (replacing it) and returns its path.
inline std::filesystem::path WriteScratch(std::string_view name, const std::uint8_t* data, std::size_t size) {
    std::filesystem::path path = ScratchFile(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

// The scratch paths are plain ASCII.
inline std::u16string Wide(const std::filesystem::path& path) { return path.u16string(); }

// Points standard output at /dev/null: the core reports its diagnostics there, one
// line per damaged stretch, which would only slow the run down. libFuzzer writes to
// standard error.
inline void SilenceStdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("/dev/null");
}

[[noreturn]] inline void Fault(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace kryfuzz
