#include <gtest/gtest.h>
#include <string>

#include "helpers.h"

namespace {

using kry_test::EnvOverride;

std::string toAnsi(std::u16string_view text, BOOL* usedDefault = nullptr) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    int written = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                                      usedDefault);
    EXPECT_EQ(written, n);
    return out;
}

TEST(CodePage, AnsiDefaultIsWindows1252WithQuestionMarks) {
    EnvOverride unset("KRYQEL_ANSI_CODEPAGE", "");  // empty counts as unset
    EXPECT_EQ(KryAnsiCodePageName(), "WINDOWS-1252");
    EXPECT_EQ(GetACP(), 1252u);
    BOOL usedDefault = TRUE;
    EXPECT_EQ(toAnsi(u"Feld M\u00fcller \u20ac5", &usedDefault), "Feld M\xFCller \x80" "5");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(toAnsi(u"\u0141\u00f3d\u017a", &usedDefault), "?\xF3" "d?");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(toAnsi(u"a\U0001F33Eb"), "a?b");       // a pair is one character
    EXPECT_EQ(toAnsi(u"a\xD800" u"b\xDC00"), "a?b?");  // unpaired surrogates
    EXPECT_EQ(toAnsi(u""), "");
}

TEST(CodePage, BuffersTerminatorsAndDefaultCharacter) {
    EnvOverride unset("KRYQEL_ANSI_CODEPAGE", "");  // empty counts as unset
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, out, 8, nullptr, nullptr), 4);  // with its terminator
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcdefghij", -1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4e2d", 1, out, 8, "#", nullptr), 1);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, SettingChoosesTheCodePage) {
    {
        EnvOverride cp("KRYQEL_ANSI_CODEPAGE", "ISO-8859-2");
        EXPECT_EQ(toAnsi(u"\u0141\u00f3d\u017a\u20ac"), "\xA3\xF3" "d\xBC?");
        EXPECT_EQ(GetACP(), 0u);
    }
    {
        EnvOverride cp("KRYQEL_ANSI_CODEPAGE", "CP932");  // multi-byte
        EXPECT_EQ(GetACP(), 932u);
        EXPECT_EQ(toAnsi(u"\u65e5a"), "\x93\xFA" "a");
    }
    EnvOverride cp("KRYQEL_ANSI_CODEPAGE", "NO-SUCH-CODEPAGE");
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, Utf8AndBackToWide) {
    EnvOverride unset("KRYQEL_ANSI_CODEPAGE", "");  // empty counts as unset
    char out[16];
    int n = WideCharToMultiByte(CP_UTF8, 0, u"\u00e4\U0001F33E", 3, out, 16, nullptr, nullptr);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "\xC3\xA4\xF0\x9F\x8C\xBE");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, out, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    char16_t wide[16];
    n = MultiByteToWideChar(CP_ACP, 0, "M\xFCller\x80", -1, wide, 16);
    EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(n)), std::u16string(u"M\u00fcller\u20ac") + u'\0');
    n = MultiByteToWideChar(CP_UTF8, 0, "a\xFF" "b", 3, wide, 16);
    EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(n)), u"a\uFFFDb");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
