// The Reg* calls over the registry store.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/detail_registry.h"
#include "platform/detail_text.h"

using namespace kry_platform;

// An open key: where it is and what it may do.
struct KryRegistryKey {
    // Root and path are all that is remembered of the key, with no pointer into a tree, so a
    // handle survives store reloads and its key is searched afresh on each call.
    RegRoot root;
    std::vector<std::u16string> path;  // below the root
    REGSAM access;
    // Set for the four HKEY_ constants. A missing path is then treated as an empty key, where an
    // opened handle would report its key as deleted.
    bool predefined;
};

namespace {

// Used as a mask of alternatives: deleteKey accepts a handle holding one of these bits.
constexpr REGSAM kAnyWrite = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;
// The store parser refuses key names above the same 255 UTF-16 units. Raising this limit alone
// would let a key be written that makes the whole file fail to parse afterwards.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// Guards the set below and the lifetime of the handles in it.
std::mutex handleMutex;
std::unordered_set<KryRegistryKey*>& liveHandles() {
    // Allocated once and not freed, so handles can still be checked or closed while static objects
    // are being destroyed at exit.
    static auto* handles = new std::unordered_set<KryRegistryKey*>();
    return *handles;
}

REGSAM effectiveAccess(REGSAM sam) {
    // Generic bits are masked out here and turned into specific rights below, because the access
    // checks test specific bits. GENERIC_READ | KEY_SET_VALUE first leaves 0x2, and adding
    // KEY_READ (0x20019) gives 0x2001B.
    REGSAM a = sam & (KEY_ALL_ACCESS | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= KEY_ALL_ACCESS;
    if (sam & GENERIC_READ) a |= KEY_READ;
    if (sam & GENERIC_WRITE) a |= KEY_WRITE;
    return a;
}

// A copy of what a handle stands for; false for a handle that is not open.
bool resolve(HKEY h, KryRegistryKey* out) {
    // The predefined handles are plain numbers, not addresses, so they have to be matched before
    // anything dereferences h.
    auto value = reinterpret_cast<ULONG_PTR>(h);
    switch (value) {
    case 0x80000000u: *out = {RegRoot::LocalMachine, {u"Software", u"Classes"}, KEY_ALL_ACCESS, true}; return true;
    case 0x80000001u: *out = {RegRoot::CurrentUser, {}, KEY_ALL_ACCESS, true}; return true;
    case 0x80000002u: *out = {RegRoot::LocalMachine, {}, KEY_ALL_ACCESS, true}; return true;
    case 0x80000003u: *out = {RegRoot::Users, {}, KEY_ALL_ACCESS, true}; return true;
    default: break;
    }
    std::lock_guard<std::mutex> lock(handleMutex);
    // Membership is tested before *h is read, so a closed or made-up handle is rejected without
    // touching its memory. The copy is made under the lock, so a RegCloseKey on another thread
    // can't free the key halfway through.
    if (!h || !liveHandles().count(h)) return false;
    *out = *h;
    return true;
}

// Takes the full path below the root and registers the new handle, which RegCloseKey later removes
// and deletes. Null means out of memory, and callers turn that into ERROR_OUTOFMEMORY.
HKEY newHandle(RegRoot root, std::vector<std::u16string> path, REGSAM access) {
    auto* key = new (std::nothrow) KryRegistryKey{root, std::move(path), access, false};
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(handleMutex);
    liveHandles().insert(key);
    return key;
}

// Splits "a\b\c" into names; a single trailing '\' is allowed.
LSTATUS splitPath(LPCWSTR subKey, std::vector<std::u16string>* names) {
    names->clear();
    std::u16string_view s = textView(subKey);
    // No names is a valid result and stands for the handle's own key.
    if (s.empty()) return ERROR_SUCCESS;
    if (s.front() == u'\\') return ERROR_BAD_PATHNAME;
    // One separator is dropped, so "a\b\" gives a and b. With two at the end the second still
    // leaves an empty name, which the loop refuses.
    if (s.back() == u'\\') s.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find(u'\\', start);
        std::u16string_view name = s.substr(start, end == std::u16string_view::npos ? s.npos : end - start);
        // Catches doubled separators such as "a\\b", where the name between them is empty.
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        names->emplace_back(name);
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// The key a handle (plus optional names) stands for in tree; null when missing.
// The base of a predefined handle that does not exist yet reads as empty.
const RegKey* locate(const RegTree& tree, const KryRegistryKey& h, const std::vector<std::u16string>& more,
                     std::vector<std::u16string>* spelling = nullptr) {
    // Stands in for a missing predefined base. It has no subkeys or values, so lookups below it
    // fail normally and enumeration ends at once.
    static const RegKey emptyKey;
    const RegKey* key = &tree.root(h.root);
    if (spelling) spelling->clear();
    for (const auto& name : h.path) {
        const RegKey* next = key->find(name);
        if (!next) {
            // An opened handle's key existed when the handle was made, so a gap in its path means
            // it has been deleted since.
            if (!h.predefined) return nullptr;
            key = &emptyKey;
            if (spelling) spelling->push_back(name);
            continue;
        }
        key = next;
        if (spelling) spelling->push_back(next->name);
    }
    for (const auto& name : more) {
        // Names given by the caller get no such leniency: the first one missing ends the search,
        // even below a predefined handle.
        key = key->find(name);
        if (!key) return nullptr;
        // The stored spelling is collected rather than the caller's, so a key created as "Kry" and
        // opened as "KRY" yields a handle with the path "Kry".
        if (spelling) spelling->push_back(key->name);
    }
    return key;
}

// The handle's key in a tree being changed; the missing base of a predefined
// handle is created (*added says so). spelling receives the base's names.
RegKey* locateMutable(RegTree& tree, const KryRegistryKey& h, bool* added = nullptr,
                      std::vector<std::u16string>* spelling = nullptr) {
    RegKey* key = &tree.root(h.root);
    if (spelling) spelling->clear();
    for (const auto& name : h.path) {
        RegKey* next = key->find(name);
        if (!next) {
            if (!h.predefined) return nullptr;
            // The base is added to the caller's working tree. If the change then fails or leaves
            // modified false, changeStore drops that tree and the added base with it.
            next = key->findOrAdd(name, nullptr);
            // Set to true but not reset to false, so the caller has to initialise the flag.
            if (added) *added = true;
        }
        key = next;
        if (spelling) spelling->push_back(key->name);
    }
    return key;
}

// Reading: the handle's key in the current store.
struct ReadContext {
    // Owns the tree that key points into. Keep the context alive for as long as key, or a value
    // found through it, is in use.
    std::shared_ptr<const RegTree> tree;
    const RegKey* key = nullptr;
};

LSTATUS openForRead(HKEY hKey, REGSAM need, ReadContext* ctx) {
    KryRegistryKey h;
    if (!resolve(hKey, &h)) return ERROR_INVALID_HANDLE;
    // One matching bit is enough, so pass a single right as need; a combination would be read as
    // "either of these".
    if (need && !(h.access & need)) return ERROR_ACCESS_DENIED;
    LSTATUS status = ERROR_SUCCESS;
    ctx->tree = readStore(&status);
    if (!ctx->tree) return status;
    // The tree is a snapshot: a change made by another thread replaces the cached tree and does
    // not alter this one.
    ctx->key = locate(*ctx->tree, h, {});
    return ctx->key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

DWORD storedSize(const RegValue& v) {
    // Text is kept without its terminator but handed out with one, so "ab" takes 4 bytes in the
    // store and reports 6.
    return static_cast<DWORD>(v.data.size() + (isTextType(v.type) ? sizeof(char16_t) : 0));
}

// Copies a value's data as RegQueryValueExW hands it out.
LSTATUS copyData(const RegValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    // The type is delivered before the size is looked at, so a caller gets it even when the result
    // is ERROR_MORE_DATA.
    if (lpType) *lpType = v.type;
    DWORD size = storedSize(v);
    if (!lpcbData) return ERROR_SUCCESS;
    if (!lpData) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // The buffer stays untouched when it is too small, and the caller learns the size to allocate
    // for the next try.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (!v.data.empty()) std::memcpy(lpData, v.data.data(), v.data.size());
    if (isTextType(v.type)) {
        // The terminator is two zero bytes, written one by one because lpData need not be aligned
        // for char16_t. An empty text consists of just these two.
        lpData[v.data.size()] = 0;
        lpData[v.data.size() + 1] = 0;
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *cch characters (terminator included).
LSTATUS copyName(std::u16string_view name, LPWSTR buffer, LPDWORD cch) {
    if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
    // On entry *cch counts the terminator and on success it does not: "Run" needs 4 and returns 3.
    // When the buffer is too small, *cch keeps the caller's value.
    if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void clearFileTime(PFILETIME ft) {
    if (ft) *ft = FILETIME{0, 0};
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KryRegistryKey h;
    if (!resolve(hKey, &h)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> names;
    if (LSTATUS s = splitPath(lpSubKey, &names)) return s;
    LSTATUS status = ERROR_SUCCESS;
    auto tree = readStore(&status);
    if (!tree) return status;
    std::vector<std::u16string> spelling;
    const RegKey* key = locate(*tree, h, names, &spelling);
    // A second lookup without the extra names tells the two failures apart: either the handle's
    // own key is gone, or it exists and the sub-key below it does not.
    if (!key) return (!h.predefined && !locate(*tree, h, {})) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    *phkResult = newHandle(h.root, std::move(spelling), effectiveAccess(samDesired));
    return *phkResult ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KryRegistryKey h;
    if (!resolve(hKey, &h)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> names;
    if (LSTATUS s = splitPath(lpSubKey, &names)) return s;

    std::vector<std::u16string> spelling;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    LSTATUS status = ERROR_SUCCESS;
    auto tree = readStore(&status);
    if (!tree) return status;
    // An existing key is opened without taking the write lock and without needing
    // KEY_CREATE_SUB_KEY; that right matters when something has to be added.
    if (!locate(*tree, h, names, &spelling)) {
        if (!(h.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        status = changeStore([&](RegTree& t, bool* modified) -> LSTATUS {
            bool anyAdded = false;
            // Restarts spelling from the base, discarding what the failed locate above left in it.
            // The lookup is repeated because the store may have changed before the lock was taken.
            RegKey* key = locateMutable(t, h, &anyAdded, &spelling);
            if (!key) return ERROR_KEY_DELETED;
            for (const auto& name : names) {
                bool added = false;
                key = key->findOrAdd(name, &added);
                // Stays at REG_OPENED_EXISTING_KEY if another writer created the whole path in the
                // meantime. In that case anyAdded stays false too, unless a predefined base was
                // missing, and no file is written.
                if (added) anyAdded = true, disposition = REG_CREATED_NEW_KEY;
                spelling.push_back(key->name);
            }
            *modified = anyAdded;
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS) return status;
    }
    *phkResult = newHandle(h.root, std::move(spelling), effectiveAccess(samDesired));
    if (!*phkResult) return ERROR_OUTOFMEMORY;
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    auto value = reinterpret_cast<ULONG_PTR>(hKey);
    // Predefined handles are not in the live set, so closing one succeeds and has no effect.
    if (value >= 0x80000000u && value <= 0x80000003u) return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        // Erasing under the lock decides who owns the deletion: of two threads closing the same
        // handle, one goes on to delete it and the other gets ERROR_INVALID_HANDLE.
        if (!hKey || !liveHandles().erase(hKey)) return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    ReadContext ctx;
    if (LSTATUS s = openForRead(hKey, KEY_QUERY_VALUE, &ctx)) return s;
    const RegValue* v = ctx.key->findValue(textView(lpValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    return copyData(*v, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    KryRegistryKey h;
    if (!resolve(hKey, &h)) return ERROR_INVALID_HANDLE;
    if (!(h.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    std::u16string_view name = textView(lpValueName);
    if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    RegValue value;
    value.name = std::u16string(name);
    value.type = dwType;
    // Data of a length unusual for its type is accepted as it is, for example a REG_DWORD of 2
    // bytes; the store then writes it in the hex form.
    if (cbData) value.data.assign(lpData, lpData + cbData);
    if (isTextType(dwType)) {
        // Text is kept without terminator: drop an odd byte and trailing zeros.
        value.data.resize(value.data.size() & ~std::size_t{1});
        while (value.data.size() >= 2 && value.data[value.data.size() - 1] == 0 && value.data[value.data.size() - 2] == 0)
            value.data.resize(value.data.size() - 2);
    }
    return changeStore([&](RegTree& t, bool* modified) -> LSTATUS {
        RegKey* key = locateMutable(t, h);
        if (!key) return ERROR_KEY_DELETED;
        // Overwriting keeps the name's first spelling and its place in the enumeration order.
        if (RegValue* existing = key->findValue(name)) {
            existing->type = value.type;
            existing->data = value.data;
        } else {
            key->values.push_back(value);
        }
        *modified = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    KryRegistryKey h;
    if (!resolve(hKey, &h)) return ERROR_INVALID_HANDLE;
    if (!(h.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string_view name = textView(lpValueName);
    return changeStore([&](RegTree& t, bool* modified) -> LSTATUS {
        RegKey* key = locateMutable(t, h);
        if (!key) return ERROR_KEY_DELETED;
        // Searches by iterator because erase needs one. Later values move up by one, so their
        // RegEnumValueW indexes shift.
        auto it = std::find_if(key->values.begin(), key->values.end(),
                               [&](const RegValue& v) { return equalsAsciiNoCase(v.name, name); });
        if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
        key->values.erase(it);
        *modified = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Deletes the key named by names below the handle's key (the handle's key
// itself when names is empty); recursive or only when it has no subkeys.
LSTATUS deleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
    KryRegistryKey h;
    if (!resolve(hKey, &h)) return ERROR_INVALID_HANDLE;
    if (!(h.access & kAnyWrite)) return ERROR_ACCESS_DENIED;
    std::vector<std::u16string> names;
    if (LSTATUS s = splitPath(lpSubKey, &names)) return s;
    return changeStore([&](RegTree& t, bool* modified) -> LSTATUS {
        RegKey* base = locateMutable(t, h);
        if (!base) return ERROR_KEY_DELETED;
        // RegDeleteTreeW empties the handle's key here, while RegDeleteKeyW goes on to remove the
        // key itself.
        if (names.empty()) {
            if (tree) {
                // Everything below the key; the key stays.
                *modified = !base->subkeys.empty() || !base->values.empty();
                base->subkeys.clear();
                base->values.clear();
                return ERROR_SUCCESS;
            }
            // The handle's own key: find its parent.
            if (h.path.empty()) return ERROR_ACCESS_DENIED;
            KryRegistryKey parentHandle = h;
            parentHandle.path.pop_back();
            // Recasts the request as "delete the last name below the parent": a handle on
            // Software\Kry becomes base Software with names {Kry}. This changes the captured
            // names, which works because changeStore runs the callback at most once.
            names.push_back(h.path.back());
            base = locateMutable(t, parentHandle);
            if (!base) return ERROR_KEY_DELETED;
        }
        RegKey* parent = base;
        // Stops one short of the end, leaving parent at the key that owns the last name. With a
        // single name it does not run and parent is the base.
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            parent = parent->find(names[i]);
            if (!parent) return ERROR_FILE_NOT_FOUND;
        }
        auto it = parent->subkeys.find(foldAscii(names.back()));
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
        if (!tree && !it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
        // The map owns its subkeys, so this one erase frees the key with everything below it.
        parent->subkeys.erase(it);
        *modified = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // Null is refused here, but an empty string passes and means the handle's own key.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return deleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return deleteKey(hKey, lpSubKey, true); }

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    ReadContext ctx;
    if (LSTATUS s = openForRead(hKey, KEY_ENUMERATE_SUB_KEYS, &ctx)) return s;
    // The index applies to the store as it is at this call. Deleting subkeys while counting
    // upwards shifts the rest down and skips some, so delete at index 0 or from the end.
    if (dwIndex >= ctx.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = ctx.key->subkeys.begin();
    std::advance(it, dwIndex);
    if (LSTATUS s = copyName(it->second->name, lpName, lpcchName)) return s;
    // Keys are stored without a class, so an empty one is reported.
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    clearFileTime(lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    ReadContext ctx;
    if (LSTATUS s = openForRead(hKey, KEY_QUERY_VALUE, &ctx)) return s;
    if (dwIndex >= ctx.key->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& v = ctx.key->values[dwIndex];
    // On success this replaces the caller's buffer size with the name length. If copyData then
    // returns ERROR_MORE_DATA, the size must be set again before a retry: for "Path" it now holds
    // 4, while 5 are needed.
    if (LSTATUS s = copyName(v.name, lpValueName, lpcchValueName)) return s;
    return copyData(v, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    ReadContext ctx;
    if (LSTATUS s = openForRead(hKey, KEY_QUERY_VALUE, &ctx)) return s;
    const RegKey& key = *ctx.key;
    // Name maxima are in characters without terminator, so callers add 1 when allocating; the data
    // maximum is in bytes and already includes a text's terminator. A key with nothing in it gives
    // zeros.
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& [folded, sub] : key.subkeys) maxSub = std::max(maxSub, static_cast<DWORD>(sub->name.size()));
    for (const auto& v : key.values) {
        maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max(maxData, storedSize(v));
    }
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    clearFileTime(lpftLastWriteTime);
    return ERROR_SUCCESS;
}
