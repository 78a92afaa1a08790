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

#ifndef _WIN32
// A name that is not UTF-8 is found with its odd bytes as U+DC80..U+DCFF and maps back
// to the same bytes, so the file can be opened by the name the search gave.
TEST(FileNames, BytesThatAreNotUtf8SurviveTheSearchAndMapBack) {
    TempDir dir;
    const std::string odd = "LOG\xe9" "1.acf", worse = "\xff\xfe.acf";
    writeFile(dir.file(odd), "a");
    writeFile(dir.file(worse), "b");
    writeFile(dir.file("ok\xc3\xa9.acf"), "c");
    std::vector<std::u16string> names = find(dir.path().string() + "/*.acf");
    ASSERT_EQ(names.size(), 3u);
    std::vector<std::string> back;
    for (const auto& name : names) {
        std::string bytes;
        ASSERT_TRUE(KryPathToNative(name, &bytes));
        back.push_back(bytes);
        EXPECT_EQ(KryPathFromNative(bytes), name);
    }
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (std::vector<std::string>{odd, "ok\xc3\xa9.acf", worse}));
    EXPECT_EQ(KryPathFromNative(odd), u"LOG\xDCE9" u"1.acf");
    EXPECT_EQ(KryPathFromNative("ok\xc3\xa9.acf"), u"ok\u00e9.acf");
    // The attributes are found by the mapped name too.
    EXPECT_EQ(GetFileAttributesW(KrySysText((u16(dir.path().string()) + u"/LOG\xDCE9" u"1.acf").c_str())),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // What names no file: a zero unit, a lone surrogate that stands for no byte.
    std::string bytes;
    EXPECT_FALSE(KryPathToNative(std::u16string(u"a\0b", 3), &bytes));
    EXPECT_FALSE(KryPathToNative(u"a\xD800", &bytes));
    EXPECT_FALSE(KryPathToNative(u"a\xDC7F", &bytes));
}
#endif
