#pragma once
// The registrar: applies a registry script (a tree of keys with string values) to
// the registry store, in registration or unregistration mode.
//
// Registration creates or opens every key and sets its values; a key marked
// replaceWhole is first deleted with everything below it. Unregistration deletes
// the values a key names and then the key itself once no subkeys are left below it;
// keys marked keep (the system's and the host's: HKCR\CLSID, HKLM\Software ...) are
// never deleted.

#include "platform/platform.h"

#include <string>
#include <vector>

struct RegistryScriptValue {
    std::u16string name;  // empty: the key's default value
    std::u16string data;  // "%MODULE%" stands for the module's full path
};

struct RegistryScriptKey {
    std::u16string name;
    enum Disposition { Normal, ReplaceWhole, Keep } disposition = Normal;
    std::vector<RegistryScriptValue> values;
    std::vector<RegistryScriptKey> children;
};

struct RegistryScript {
    HKEY root;
    std::vector<RegistryScriptKey> keys;
};

// Returns S_OK, or the HRESULT of the first failing registry call.
HRESULT ApplyRegistryScript(const std::vector<RegistryScript>& script, bool registering,
                            std::u16string_view modulePath);
