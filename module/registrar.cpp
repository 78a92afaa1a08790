/*
 * Carries out registry scripts with two recursive walks, one that writes and one that removes.
 * ApplyRegistryScript starts a walk at each top-level key under the script's root, and each level
 * hands its own open key down as the parent for its children. A walk stops at the first error and
 * undoes nothing, so a failure can leave part of a script applied.
 */
#include "module/registrar.h"

namespace {

HRESULT FromStatus(LSTATUS status) {
    if (status == ERROR_SUCCESS) return S_OK;
    // Packs the code into the low 16 bits of a Win32-facility failure: ERROR_ACCESS_DENIED (5)
    // becomes 0x80070005.
    return static_cast<HRESULT>((static_cast<std::uint32_t>(status) & 0xFFFF) | 0x80070000u);
}

// Searches data, not the output, so placeholder text inside modulePath is not expanded again:
// "a%MODULE%b" gives "a", the path, then "b".
std::u16string Expand(std::u16string_view data, std::u16string_view modulePath) {
    static constexpr std::u16string_view kModule = u"%MODULE%";
    std::u16string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t hit = data.find(kModule, at);
        out.append(data.substr(at, hit == std::u16string_view::npos ? std::u16string_view::npos : hit - at));
        if (hit == std::u16string_view::npos) break;
        out.append(modulePath);
        at = hit + kModule.size();
    }
    return out;
}

// Closes the key on early returns too. Copying is disabled because two owners would close the same
// key twice.
class KeyHandle {
public:
    KeyHandle() = default;
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle() {
        if (h) RegCloseKey(h);
    }
    HKEY h = nullptr;
};

HRESULT Register(HKEY parent, const RegistryScriptKey& key, std::u16string_view modulePath) {
    if (key.disposition == RegistryScriptKey::ReplaceWhole) {
        // The key may not exist yet, as on a first registration, so "not found" counts as success.
        LSTATUS s = RegDeleteTreeW(parent, KrySysText(key.name.c_str()));
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return FromStatus(s);
    }
    KeyHandle handle;
    LSTATUS s = RegCreateKeyExW(parent, KrySysText(key.name.c_str()), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &handle.h, nullptr);
    if (s != ERROR_SUCCESS) return FromStatus(s);
    for (const RegistryScriptValue& v : key.values) {
        std::u16string data = Expand(v.data, modulePath);
        // REG_SZ sizes are in bytes and include the terminator: "0" is stored as (1 + 1) * 2 = 4
        // bytes.
        s = RegSetValueExW(handle.h, KrySysText(v.name.c_str()), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
        if (s != ERROR_SUCCESS) return FromStatus(s);
    }
    for (const RegistryScriptKey& child : key.children) {
        HRESULT hr = Register(handle.h, child, modulePath);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT Unregister(HKEY parent, const RegistryScriptKey& key) {
    KeyHandle handle;
    LSTATUS s = RegOpenKeyExW(parent, KrySysText(key.name.c_str()), 0, KEY_ALL_ACCESS, &handle.h);
    if (s == ERROR_FILE_NOT_FOUND) return S_OK;  // nothing of ours is left there
    if (s != ERROR_SUCCESS) return FromStatus(s);
    // Children go first, because a key that still has subkeys is not deleted below.
    for (const RegistryScriptKey& child : key.children) {
        HRESULT hr = Unregister(handle.h, child);
        if (FAILED(hr)) return hr;
    }
    for (const RegistryScriptValue& v : key.values) {
        s = RegDeleteValueW(handle.h, KrySysText(v.name.c_str()));
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return FromStatus(s);
    }
    if (key.disposition == RegistryScriptKey::Keep) return S_OK;
    DWORD subkeys = 0;
    s = RegQueryInfoKeyW(handle.h, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    if (s != ERROR_SUCCESS) return FromStatus(s);
    // The key is closed before it is deleted; the null keeps the destructor from closing it again.
    RegCloseKey(handle.h);
    handle.h = nullptr;
    if (subkeys != 0) return S_OK;  // someone else's keys live below it
    s = RegDeleteKeyW(parent, KrySysText(key.name.c_str()));
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return FromStatus(s);
    return S_OK;
}

}  // namespace

HRESULT ApplyRegistryScript(const std::vector<RegistryScript>& script, bool registering,
                            std::u16string_view modulePath) {
    for (const RegistryScript& part : script) {
        for (const RegistryScriptKey& key : part.keys) {
            HRESULT hr = registering ? Register(part.root, key, modulePath) : Unregister(part.root, key);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}
