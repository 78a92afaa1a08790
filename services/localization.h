#pragma once
// The module-wide language: the tag the host set through any object's language
// property, and the resource module strings are loaded from first (a language file
// beside the module while one is loaded, otherwise the module's own strings).

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <string>

class CLocalizationManager {
public:
    CLocalizationManager();
    virtual ~CLocalizationManager();
    CLocalizationManager(const CLocalizationManager&) = delete;
    CLocalizationManager& operator=(const CLocalizationManager&) = delete;

    HRESULT SetLanguage(const OLECHAR* tag);
    std::u16string GetLanguage() const { return language; }
    std::u16string LoadResourceString(std::uint32_t id) const;

    // The language file for a tag: the module's path cut at its last "." followed by
    // ".", the tag and the platform's module suffix.
    static std::u16string LanguageModulePath(std::u16string_view modulePath, std::u16string_view tag);
    // A tag that may build a file name: 1 to 32 letters, digits, '-' or '_'.
    static bool IsAcceptableTag(std::u16string_view tag);

private:
    void UseOwnStrings();

    std::u16string language;
    HMODULE languageModule = nullptr;
    // The module strings are loaded from first; null stands for the module itself.
    std::atomic<HMODULE> resourceModule{nullptr};
};

// The one instance of the module, created when the module is loaded.
CLocalizationManager& Localization();

std::u16string LoadResourceString(std::uint32_t id);
HRESULT SetLanguage(const OLECHAR* tag);
std::u16string GetLanguage();

// The full path of the module file holding this code (long form); empty if unknown.
std::u16string ModuleFilePath();
