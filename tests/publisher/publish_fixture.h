#pragma once
// What the publishing tests share: job file bytes as the console reads them, the
// files of a folder, the thread's error information.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "publisher/job_file.h"
#include "tests/host/recording_host.h"

namespace pubtest {

namespace fs = std::filesystem;

// The 9-byte header: "HRVX3", then 1 and 0 as 16-bit words.
inline std::string Header() { return std::string("HRVX3\x01\x00\x00\x00", 9); }

// One record: the tag 1 and the five texts (8-bit), each with its NUL.
inline std::string Record(std::string_view name, std::string_view refName = {}, std::string_view farm = {},
                          std::string_view field = {}, std::string_view level100 = {}) {
    std::string out("\x01\x00\x00\x00", 4);
    for (std::string_view text : {name, refName, farm, field, level100}) {
        out += text;
        out += '\0';
    }
    return out;
}

// Bytes shown as hex pairs, for readable failures.
inline std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path)) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in a folder.
inline std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

inline std::u16string U16(const fs::path& path) { return rec::Utf16(path.string()); }

// The thread's error information, taken (and so cleared).
struct ErrorText {
    bool present = false;
    std::u16string source;
    std::u16string description;
};
inline ErrorText TakeErrorInfo() {
    ErrorText text;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return text;
    text.present = true;
    BSTR source = nullptr, description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    text.source = std::u16string(KryBstrView(source));
    text.description = std::u16string(KryBstrView(description));
    SysFreeString(source);
    SysFreeString(description);
    info->Release();
    return text;
}
inline void ClearErrorInfo() { SetErrorInfo(0, nullptr); }

// A recording host with a folder to publish into ("out", made) beside its registry.
class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = host.Folder() / "out";
        fs::create_directory(target);
        jobFile = target / "JOBFILE.hx3";
        ClearErrorInfo();
    }

    std::optional<std::string> JobFileBytes() const { return ReadBytes(jobFile); }

    rec::RecordingHost host;
    fs::path target;
    fs::path jobFile;
};

}  // namespace pubtest
