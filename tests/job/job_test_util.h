#pragma once
// Helpers of the job model tests: readable texts and a scratch folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "xml/telo_exception.h"

inline std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Runs f and returns the message of the CTELOException it throws; fails the
// test when it throws nothing.
template <typename F>
std::u16string CaughtMessage(F&& f) {
    try {
        f();
    } catch (const CTELOException& e) {
        return std::u16string(e.Message());
    }
    ADD_FAILURE() << "no CTELOException was thrown";
    return {};
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("kry-job-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path File(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
