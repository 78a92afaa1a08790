/*
 * Checks conversion between UTF-16 and byte strings in both directions: Windows-1252 with
 * characters it lacks, UTF-8, the rules for lengths and errors and, outside Windows, the code page
 * chosen by an environment variable. Whole-text cases go through toBytes, which sizes a string and
 * then fills it, while the cases about limits and errors call the API directly on small arrays.
 * EnvOverride puts the variable back at the end of its scope, so a setting reaches only the checks
 * in that scope.
 */
#include <gtest/gtest.h>
#include <string>

#include "helpers.h"

namespace {

using kry_test::EnvOverride;

// The tables name Windows-1252 itself: the ANSI code page is a setting of the
// system (the stand-in's default, an English system's on Windows).
constexpr UINT kWestern = 1252;

// The first call has no output buffer and only returns the byte count; the second fills a string
// of exactly that size. The length is passed explicitly, so no terminator is converted or counted:
// the 14 units of "Feld Müller €5" give 14 bytes. Only the second call reports usedDefault.
std::string toBytes(UINT codePage, std::u16string_view text, BOOL* usedDefault = nullptr, DWORD flags = 0) {
    const auto* wide = KrySysText(text.data());
    int n = WideCharToMultiByte(codePage, flags, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    int written =
        WideCharToMultiByte(codePage, flags, wide, static_cast<int>(text.size()), out.data(), n, nullptr, usedDefault);
    EXPECT_EQ(written, n);
    return out;
}

TEST(CodePage, Windows1252WithQuestionMarks) {
    struct {
        std::u16string text;
        DWORD flags;
        std::string bytes;
        BOOL usedDefault;
    } cases[] = {
        {u"Feld M\u00fcller \u20ac5", 0, "Feld M\xFCller \x80" "5", FALSE},
        // Without WC_NO_BEST_FIT_CHARS Windows writes the nearest character ("L\xF3" "dz");
        // the stand-in does not yet.
        {u"\u0141\u00f3d\u017a", WC_NO_BEST_FIT_CHARS, "?\xF3" "d?", TRUE},
        {u"\u4e2d", 0, "?", TRUE},
        {u"a\xD800" u"b\xDC00", 0, "a?b?", TRUE},  // unpaired surrogates
        {u"", 0, "", FALSE},
    };
    for (const auto& c : cases) {
        // 7 is neither TRUE nor FALSE, so a call that leaves the flag untouched fails the
        // comparison below.
        BOOL usedDefault = 7;
        EXPECT_EQ(toBytes(kWestern, c.text, &usedDefault, c.flags), c.bytes) << kry_test::u8(c.text);
        // WideCharToMultiByte treats a source length of 0 as an error, so the flag means nothing
        // for the empty text.
        if (!c.text.empty()) {
            EXPECT_EQ(usedDefault, c.usedDefault) << kry_test::u8(c.text);
        }
    }
}

#ifndef _WIN32
// KRYQEL_ANSI_CODEPAGE is the stand-in's setting of the ANSI code page.
TEST(CodePage, AnsiDefaultIsWindows1252) {
    EnvOverride unset("KRYQEL_ANSI_CODEPAGE", "");  // empty counts as unset
    EXPECT_EQ(KryAnsiCodePageName(), "WINDOWS-1252");
    EXPECT_EQ(GetACP(), 1252u);
    const std::u16string text = u"Feld M\u00fcller \u20ac5 \u0141\u00f3d\u017a";
    EXPECT_EQ(toBytes(CP_ACP, text), toBytes(kWestern, text));
}
#endif

TEST(CodePage, BuffersTerminatorsAndDefaultCharacter) {
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(kWestern, 0, KrySysText(u"abc"), -1, out, 8, nullptr, nullptr), 4);  // with its terminator
    EXPECT_STREQ(out, "abc");
    // Ten characters and the terminator need 11 bytes. With only 8 the call returns 0, not the
    // length of a cut text.
    EXPECT_EQ(WideCharToMultiByte(kWestern, 0, KrySysText(u"abcdefghij"), -1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // With an explicit length of 1 no terminator is written, so only out[0] may be looked at.
    EXPECT_EQ(WideCharToMultiByte(kWestern, 0, KrySysText(u"\u4e2d"), 1, out, 8, "#", nullptr), 1);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(WideCharToMultiByte(kWestern, 0, nullptr, 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

#ifndef _WIN32
TEST(CodePage, SettingChoosesTheCodePage) {
    {
        EnvOverride cp("KRYQEL_ANSI_CODEPAGE", "ISO-8859-2");
        // ISO-8859-2 has a byte for each of the four letters but none for the euro sign, hence the
        // final '?'.
        EXPECT_EQ(toBytes(CP_ACP, u"\u0141\u00f3d\u017a\u20ac"), "\xA3\xF3" "d\xBC?");
        // The conversion above works although GetACP gives 0 for this name, so 0 does not mean
        // that the setting failed.
        EXPECT_EQ(GetACP(), 0u);
    }
    {
        EnvOverride cp("KRYQEL_ANSI_CODEPAGE", "CP932");  // multi-byte
        EXPECT_EQ(GetACP(), 932u);
        EXPECT_EQ(toBytes(CP_ACP, u"\u65e5a"), "\x93\xFA" "a");
    }
    // An unknown name does not fall back to the default code page: the conversion itself fails.
    EnvOverride cp("KRYQEL_ANSI_CODEPAGE", "NO-SUCH-CODEPAGE");
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
#endif

TEST(CodePage, Utf8AndBackToWide) {
    char out[16];
    // The length counts UTF-16 units: one for the first letter and a surrogate pair for the second
    // character. They become 2 + 4 = 6 bytes.
    int n = WideCharToMultiByte(CP_UTF8, 0, KrySysText(u"\u00e4\U0001F33E"), 3, out, 16, nullptr, nullptr);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "\xC3\xA4\xF0\x9F\x8C\xBE");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, KrySysText(u"a\xD800"), 2, out, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    char16_t wide[16];
    // A length of -1 takes in the terminator, so n is 8 for seven characters and the expected text
    // needs its own zero unit.
    n = MultiByteToWideChar(kWestern, 0, "M\xFCller\x80", -1, KrySysText(wide), 16);
    EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(n)), std::u16string(u"M\u00fcller\u20ac") + u'\0');
    n = MultiByteToWideChar(CP_UTF8, 0, "a\xFF" "b", 3, KrySysText(wide), 16);
    EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(n)), u"a\uFFFDb");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, KrySysText(wide), 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
