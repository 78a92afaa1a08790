#pragma once
// The registry store behind the Reg* calls: the key tree, its text form and
// the store file (not part of the platform's API).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace kry_platform {

struct RegValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;  // text types: the UTF-16 units without terminator
};

struct RegKey {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by ASCII-folded name
    std::vector<RegValue> values;                               // in the order first set

    RegKey* find(std::u16string_view name) const;
    RegKey* findOrAdd(std::u16string_view name, bool* added);
    const RegValue* findValue(std::u16string_view name) const;
    RegValue* findValue(std::u16string_view name);
};

enum class RegRoot { LocalMachine = 0, CurrentUser = 1, Users = 2 };
constexpr int kRootCount = 3;

struct RegTree {
    RegKey roots[kRootCount];
    RegKey& root(RegRoot r) { return roots[static_cast<int>(r)]; }
    const RegKey& root(RegRoot r) const { return roots[static_cast<int>(r)]; }
};

bool isTextType(DWORD type);

// Parse the text form; on failure returns false and says why in *error.
bool parseStore(std::string_view bytes, RegTree* tree, std::string* error);
std::string serializeStore(const RegTree& tree);

// The current store, read whole. On failure (damaged or unreadable file)
// returns null, sets the thread's store error and *status.
std::shared_ptr<const RegTree> readStore(LSTATUS* status);

// Runs change on the current store under the store's lock and writes the
// result back when change returns ERROR_SUCCESS and sets *modified.
LSTATUS changeStore(const std::function<LSTATUS(RegTree&, bool* modified)>& change);

void setStoreError(std::string text);
void clearStoreError();

}  // namespace kry_platform
