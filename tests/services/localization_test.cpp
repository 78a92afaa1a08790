#include "services/localization.h"
#include "services/module_state.h"
#include "services/string_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/language_module.h"

namespace {

// The language file of a tag beside the module (here: beside the test program,
// which holds the module's code).
std::filesystem::path LanguageFile(const std::u16string& tag) {
    std::u16string path = CLocalizationManager::LanguageModulePath(ModuleFilePath(), tag);
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    std::string utf8;
    for (char16_t c : path) utf8.push_back(static_cast<char>(c));
    return utf8;
#endif
}


class Languages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ModuleFilePath().empty());
        manager = std::make_unique<CLocalizationManager>();
    }
    void TearDown() override {
        manager.reset();
        for (auto& f : written) std::filesystem::remove(f);
    }
    void WriteLanguage(const std::u16string& tag, const std::string& body) {
        auto file = LanguageFile(tag);
#ifdef _WIN32
        ASSERT_TRUE(testsupport::WriteLanguageModule(file, std::filesystem::path(ModuleFilePath()), body));
#else
        std::ofstream(file) << body;
#endif
        written.push_back(file);
    }
    std::unique_ptr<CLocalizationManager> manager;
    std::vector<std::filesystem::path> written;
};

struct TagCase {
    const char16_t* tag;
    HRESULT result;
    const char16_t* language;  // GetLanguage afterwards
};

TEST_F(Languages, TagsWithoutALanguageFile) {
    // Each case starts from the initial "EN".
    const TagCase cases[] = {
        {u"EN", S_OK, u"EN"},          // equal to the initial tag: nothing to do
        {u"en-US", S_OK, u"en-US"},    // English by its prefix, nothing loaded
        {u"en", S_OK, u"en"},          // not equal to "EN", but English
        {u"XQ", S_FALSE, u"EN"},       // no file for it: the previous tag stays
        {u"../x", S_FALSE, u"EN"},     // would build a path outside the folder
        {u"a/b", S_FALSE, u"EN"},
        {u"", S_FALSE, u"EN"},
        {nullptr, S_FALSE, u"EN"},
        {u"abcdefghijklmnopqrstuvwxyz0123456", S_FALSE, u"EN"},  // 33 characters
    };
    for (const TagCase& c : cases) {
        CLocalizationManager fresh;
        SCOPED_TRACE(c.tag ? std::string(c.tag, c.tag + std::char_traits<char16_t>::length(c.tag)) : "null");
        EXPECT_EQ(fresh.SetLanguage(c.tag ? KrySysText(c.tag) : nullptr), c.result);
        EXPECT_EQ(fresh.GetLanguage(), c.language);
        EXPECT_EQ(fresh.LoadResourceString(IDS_DRIVER_NAME), u"Vexa Driver");
    }
}

TEST_F(Languages, LanguageFileStringsWithEnglishFallback) {
    WriteLanguage(u"DE", "# German\n113\tVexa-Treiber\n114\tLiest Daten aus Vexa-Protokollen.\n");
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"DE")), S_OK);
    EXPECT_EQ(manager->GetLanguage(), u"DE");
    EXPECT_EQ(manager->LoadResourceString(IDS_DRIVER_NAME), u"Vexa-Treiber");
    // The file lacks the publisher's name: the module's own string stands in.
    EXPECT_EQ(manager->LoadResourceString(IDS_PUBLISHER_NAME), u"OMT Vexa Publisher");
    EXPECT_EQ(manager->LoadResourceString(9999), u"");

    // A tag with no file afterwards: English strings, the previous tag kept.
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"XQ")), S_FALSE);
    EXPECT_EQ(manager->GetLanguage(), u"DE");
    EXPECT_EQ(manager->LoadResourceString(IDS_DRIVER_NAME), u"Vexa Driver");

    // The tag in force is not loaded again, even while English strings stand in.
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"DE")), S_OK);
    EXPECT_EQ(manager->LoadResourceString(IDS_DRIVER_NAME), u"Vexa Driver");

    // A refused tag changes nothing, not even the strings in use.
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"EN")), S_OK);
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"DE")), S_OK);
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"../x")), S_FALSE);
    EXPECT_EQ(manager->GetLanguage(), u"DE");
    EXPECT_EQ(manager->LoadResourceString(IDS_DRIVER_NAME), u"Vexa-Treiber");

    // English again frees the language file.
    EXPECT_EQ(manager->SetLanguage(KrySysText(u"en-GB")), S_OK);
    EXPECT_EQ(manager->LoadResourceString(IDS_DRIVER_NAME), u"Vexa Driver");
}

TEST(LanguageModulePath, BuiltFromTheModulePath) {
#ifdef _WIN32
    EXPECT_EQ(CLocalizationManager::LanguageModulePath(u"C:\\Kry\\kryQEL1.dll", u"DE"), u"C:\\Kry\\kryQEL1.DE.dll");
    EXPECT_EQ(CLocalizationManager::LanguageModulePath(u"C:\\App.v2\\kryQEL1", u"FR"), u"C:\\App.v2\\kryQEL1.FR.dll");
    EXPECT_EQ(CLocalizationManager::LanguageModulePath(u"C:\\.hidden", u"FR"), u"C:\\.hidden.FR.dll");
#else
    EXPECT_EQ(CLocalizationManager::LanguageModulePath(u"/opt/kry/kryQEL1.so", u"DE"), u"/opt/kry/kryQEL1.DE.so");
    EXPECT_EQ(CLocalizationManager::LanguageModulePath(u"/opt/app.v2/kryQEL1", u"FR"), u"/opt/app.v2/kryQEL1.FR.so");
    EXPECT_EQ(CLocalizationManager::LanguageModulePath(u"/opt/.hidden", u"FR"), u"/opt/.hidden.FR.so");
#endif
}

TEST(StringTable, EnglishTexts) {
    EXPECT_EQ(OwnString(IDS_PROJNAME), u"OMT Vexa");
    EXPECT_EQ(OwnString(IDS_STATUS), u"Status");
    EXPECT_EQ(OwnString(IDS_DRIVER_DESCRIPTION), u"Reads data from Vexa log files.");
    EXPECT_EQ(OwnString(103), u"");
}

TEST(ModuleState, LockCountAndVersion) {
    LONG before = GetLockCount();
    {
        CModuleLock a;
        CModuleLock b = a;
        EXPECT_EQ(GetLockCount(), before + 2);
    }
    EXPECT_EQ(GetLockCount(), before);
#ifdef _WIN32
    // The version text comes from the version resource of the module's file; the
    // test program has none (the DLL's is checked by Windows.TypeLibrariesAndVersion).
    EXPECT_EQ(GetVersionText(), u"");
#else
    EXPECT_EQ(GetVersionText(), u"2.0.0.238");
#endif
}

}  // namespace
