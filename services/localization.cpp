/*
 * Holds the current language tag and looks up strings by resource id. SetLanguage checks the tag,
 * drops a loaded language module and, for a tag that is not English, loads the file whose path
 * LanguageModulePath derives from this module's own path. LoadResourceString asks that module
 * first and falls back to OwnString for an id it lacks. The free functions pass their calls on to
 * one shared manager.
 */
#include "services/localization.h"

#include "services/string_table.h"

namespace {

#ifdef _WIN32
constexpr char16_t kModuleSuffix[] = u".dll";
#else
constexpr char16_t kModuleSuffix[] = u".so";
#endif

// Folds only a to z, so the result does not depend on the locale: "en" equals "EN", while letters
// beyond ASCII must match exactly.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool IsEnglish(std::u16string_view tag) {
    // The hyphen is part of the prefix test: "en-GB" counts as English, while "eng" and "en_GB" do
    // not and lead to a language file.
    return EqualsIgnoringAsciiCase(tag, u"EN") ||
           (tag.size() >= 3 && EqualsIgnoringAsciiCase(tag.substr(0, 3), u"EN-"));
}

}  // namespace

CLocalizationManager::CLocalizationManager() : language(u"EN") {}

CLocalizationManager::~CLocalizationManager() {
    resourceModule.store(nullptr);
    if (languageModule) FreeLibrary(languageModule);
}

void CLocalizationManager::UseOwnStrings() {
    resourceModule.exchange(nullptr);
    if (languageModule) {
        FreeLibrary(languageModule);
        languageModule = nullptr;
    }
}

bool CLocalizationManager::IsAcceptableTag(std::u16string_view tag) {
    if (tag.empty() || tag.size() > 32) return false;
    for (char16_t c : tag) {
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                  c == u'-' || c == u'_';
        if (!ok) return false;
    }
    return true;
}

std::u16string CLocalizationManager::LanguageModulePath(std::u16string_view modulePath,
                                                        std::u16string_view tag) {
    std::u16string path(modulePath);
    // The extension is cut from the file name only: a dot in a folder name
    // (/opt/app.v2/kryQEL1) is not an extension.
    std::size_t nameStart = path.find_last_of(u"/\\");
    nameStart = nameStart == std::u16string::npos ? 0 : nameStart + 1;
    std::size_t dot = path.rfind(u'.');
    // With the tag DE and the suffix .so, /opt/app.v2/kryQEL1 keeps its whole path and becomes
    // /opt/app.v2/kryQEL1.DE.so; kryQEL1.so is first cut to kryQEL1 and becomes kryQEL1.DE.so. A
    // dot that starts the file name is not cut.
    if (dot != std::u16string::npos && dot > nameStart) path.resize(dot);
    path += u'.';
    path += tag;
    path += kModuleSuffix;
    return path;
}

HRESULT CLocalizationManager::SetLanguage(const OLECHAR* tagText) {
    std::u16string_view tag = tagText ? std::u16string_view(KryText(tagText)) : std::u16string_view();
    if (tagText && tag == language) return S_OK;
    // The tag comes from the host and becomes part of a file name: anything but a
    // plain tag is refused and changes nothing, as a missing language file would.
    if (!IsAcceptableTag(tag)) return S_FALSE;

    UseOwnStrings();
    if (!IsEnglish(tag)) {
        std::u16string own = ModuleFilePath();
        if (own.empty()) return S_FALSE;
        std::u16string path = LanguageModulePath(own, tag);
        HMODULE loaded = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!loaded) return S_FALSE;
        languageModule = loaded;
        resourceModule.exchange(loaded);
    }
    language.assign(tag);
    return S_OK;
}

std::u16string CLocalizationManager::LoadResourceString(std::uint32_t id) const {
    HMODULE from = resourceModule.load();
    if (from) {
        const WCHAR* text = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and
        // returns its length. That text need not end in a NUL, so the length must bound the copy.
        int length = LoadStringW(from, id, reinterpret_cast<LPWSTR>(&text), 0);
        if (length > 0 && text) return std::u16string(reinterpret_cast<const char16_t*>(text), length);
    }
    return std::u16string(OwnString(id));
}

CLocalizationManager& Localization() {
    static CLocalizationManager instance;
    return instance;
}

std::u16string LoadResourceString(std::uint32_t id) { return Localization().LoadResourceString(id); }
HRESULT SetLanguage(const OLECHAR* tag) { return Localization().SetLanguage(tag); }
std::u16string GetLanguage() { return Localization().GetLanguage(); }

std::u16string ModuleFilePath() {
    HMODULE self = nullptr;
    // The function's own address identifies the module. The reference count is left alone, so self
    // must not be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFilePath), &self)) {
        return {};
    }
    WCHAR buffer[520];
    DWORD n = GetModuleFileNameW(self, buffer, 520);
    // A result of 520 means the path was cut to fit the buffer, so it counts as unknown.
    if (n == 0 || n >= 520) return {};
    WCHAR longForm[520];
    DWORD m = GetLongPathNameW(buffer, longForm, 520);
    if (m > 0 && m < 520) return std::u16string(reinterpret_cast<const char16_t*>(longForm), m);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}
