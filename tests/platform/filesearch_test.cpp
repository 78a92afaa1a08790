#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "helpers.h"

namespace {

using kry_test::str;
using kry_test::TempDir;
using kry_test::u16;
using kry_test::writeFile;

std::vector<std::u16string> find(const std::string& pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(KrySysText(u16(pattern).c_str()), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(str(data.cFileName));
    while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    // Windows promises no order; the stand-in sorts, NTFS and Wine need not.
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return kry_test::u8(a) < kry_test::u8(b);
    });
    return names;
}

class FileSearchTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        for (const char* name : {"LOG1.ACF", "log2.acf", "Log3.Acf", "notes.txt", "log4.acfx", "README"})
            writeFile(dir.file(name), std::string(5, 'x'));
        std::filesystem::create_directory(dir.path() / "sub.acf");
    }
    std::string in(const std::string& pattern) const { return dir.path().string() + "/" + pattern; }
};

TEST_F(FileSearchTest, PatternMatchesWithoutRegardToCase) {
#ifdef _WIN32
    // Windows also matches the short name, where the volume has them: "log4.acfx" is
    // "LOG4~1.ACF", so a three-letter extension finds longer ones. The stand-in
    // matches long names only.
    EXPECT_EQ(find(in("*.acf")),
              (std::vector<std::u16string>{u"LOG1.ACF", u"Log3.Acf", u"log2.acf", u"log4.acfx", u"sub.acf"}));
#else
    EXPECT_EQ(find(in("*.acf")), (std::vector<std::u16string>{u"LOG1.ACF", u"Log3.Acf", u"log2.acf", u"sub.acf"}));
#endif
    EXPECT_EQ(find(in("*.acfx")), (std::vector<std::u16string>{u"log4.acfx"}));
    EXPECT_EQ(find(in("LOG?.ACF")), (std::vector<std::u16string>{u"LOG1.ACF", u"Log3.Acf", u"log2.acf"}));
    EXPECT_EQ(find(in("log1.acf")), (std::vector<std::u16string>{u"LOG1.ACF"}));
    EXPECT_EQ(find(in("*acf*")).size(), 5u);
    EXPECT_EQ(find(in("readme.*")), (std::vector<std::u16string>{u"README"}));  // ".*" also finds no extension
    auto all = find(in("*"));
    EXPECT_EQ(all.size(), 9u);  // "." and ".." as on Windows
    EXPECT_EQ(all[0], u".");
}

TEST_F(FileSearchTest, NoMatchOrNoFolder) {
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(KrySysText(u16(in("*.dat")).c_str()), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(KrySysText(u16(in("missing/*.acf")).c_str()), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(KrySysText(u16(in("")).c_str()), &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
#ifndef _WIN32
    // The stand-in takes the folder part as it is: '\\' may be part of a Linux name.
    EXPECT_EQ(FindFirstFileW(KrySysText(u16(dir.path().string() + "\\*.acf").c_str()), &data), INVALID_HANDLE_VALUE);
#endif
}

TEST_F(FileSearchTest, EntryDetailsAndAttributes) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(KrySysText(u16(in("LOG1.acf")).c_str()), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);  // a new file
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    ULONGLONG written = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    EXPECT_GT(written, 116444736000000000ULL);  // after 1970
    FindClose(h);

    EXPECT_EQ(GetFileAttributesW(KrySysText(u16(dir.file("LOG1.ACF")).c_str())), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(KrySysText(u16(dir.file("sub.acf")).c_str())) & FILE_ATTRIBUTE_DIRECTORY,
              FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(KrySysText(u16(dir.file("nothing")).c_str())), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(KrySysText(u16(dir.file("none/x")).c_str())), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
