// Modules: code modules (dlopen) and language data modules, their paths and
// string resources.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "platform/detail_text.h"
#include "platform/module.h"

using namespace kry_platform;

// Gives Windows-style module handles on top of the dynamic loader, where a handle is a pointer to
// a KryModuleRecord. Code objects are identified by their mapped base address: a load or a lookup
// first finds that base, then codeRecord returns the one record for it, creating it when needed.
// Language data files are read and parsed in full before their record is published, and each load
// gives a separate record. Handles from callers are checked against the set of live records before
// use. moduleMutex guards the two registries and the records' changing fields, while the text of
// the last load failure is kept per thread.
struct KryModuleRecord {
    enum Kind { Code, Data } kind;
    std::string path;           // native, absolute
    void* dl = nullptr;         // code: the loader's handle
    const void* base = nullptr; // code: where the object is mapped
    // Counts the callers' references. A code record starts at 0 and stays registered at 0; a data
    // record starts at 1 and is deleted when it reaches 0.
    long refs = 0;
    // Set on the first LoadStringW for the module, even when it exports no table, so the symbol is
    // looked up once.
    bool tableLoaded = false;   // code: KryStringTable read
    std::unordered_map<UINT, std::u16string_view> table;  // code: into the module's own data
    std::unordered_map<UINT, std::u16string> strings;     // data
};

namespace {

// Not recursive: no function here may be called again on the same thread while it is held.
std::mutex moduleMutex;
// Allocated once and never destroyed, so handles can still be checked while static objects are
// torn down at exit.
std::unordered_set<KryModuleRecord*>& liveModules() {
    static auto* live = new std::unordered_set<KryModuleRecord*>();
    return *live;
}
// Maps a mapped base to its record, so two paths that lead to the same loaded object share one
// handle.
std::unordered_map<const void*, KryModuleRecord*>& codeByBase() {
    static auto* byBase = new std::unordered_map<const void*, KryModuleRecord*>();
    return *byBase;
}
// Written on failure and not cleared by a later successful load, so it means something only right
// after a failed one.
thread_local std::string loadError;

// Finds the object that contains the address, which may be any address inside it, not just its
// start. Null when no loaded object holds it; file is then left untouched.
const void* baseOfAddress(const void* address, std::string* file) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fbase) return nullptr;
    if (file) *file = info.dli_fname ? info.dli_fname : "";
    return info.dli_fbase;
}

const void* baseOfHandle(void* dl, std::string* file) {
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
    // l_ld points at the object's dynamic section, which lies inside its mapping, so the address
    // lookup gives the same base as for any other address in the object.
    return baseOfAddress(map->l_ld, file);
}

std::string mainProgramPath() {
    char buffer[PATH_MAX + 1];
    // readlink writes no terminator, so the string is built from the returned length. An error
    // gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

const void* mainBase() {
    // Computed on first use and kept, including a null result.
    static const void* base = [] {
        void* self = dlopen(nullptr, RTLD_NOW);
        return self ? baseOfHandle(self, nullptr) : nullptr;
    }();
    return base;
}

std::string absolutePath(const std::string& file) {
    char resolved[PATH_MAX];
    // realpath fails when the file cannot be resolved; the name is then kept as it was given.
    if (!file.empty() && realpath(file.c_str(), resolved)) return resolved;
    return file;
}

// The record of the code object mapped at base; caller holds moduleMutex.
KryModuleRecord* codeRecord(const void* base, const std::string& file, void* dl) {
    // Takes over the reference in dl in every outcome: it is stored in the record, or closed when
    // the record already has one or cannot be allocated. Callers must not close dl afterwards.
    auto& byBase = codeByBase();
    auto it = byBase.find(base);
    if (it != byBase.end()) {
        if (dl) {
            if (!it->second->dl)
                it->second->dl = dl;
            else
                dlclose(dl);  // the record's own reference keeps the object loaded
        }
        return it->second;
    }
    // The count starts at 0 because callers decide whether this request adds a reference.
    auto* record = new (std::nothrow) KryModuleRecord{KryModuleRecord::Code, {}, dl, base, 0, false, {}, {}};
    if (!record) {
        if (dl) dlclose(dl);
        return nullptr;
    }
    bool isMain = base == mainBase();
    record->path = isMain ? mainProgramPath() : absolutePath(file);
    // Without a handle from the caller the record gets its own. RTLD_NOLOAD loads nothing: it
    // succeeds only for an object already present, and then adds a loader reference that keeps it
    // mapped.
    if (!record->dl) record->dl = isMain ? dlopen(nullptr, RTLD_NOW) : dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    byBase.emplace(base, record);
    liveModules().insert(record);
    return record;
}

KryModuleRecord* mainRecord() {
    const void* base = mainBase();
    return base ? codeRecord(base, mainProgramPath(), nullptr) : nullptr;
}

// A handle the caller passed, checked; null hModule means the main program.
// Caller holds moduleMutex.
KryModuleRecord* lookup(HMODULE h) {
    if (!h) return mainRecord();
    // The pointer is looked up in the set before anything reads through it, since it may refer to
    // a record already deleted.
    return liveModules().count(h) ? h : nullptr;
}

// Whether a symbol found through a record's handle belongs to that object
// (the loader also searches the object's dependencies).
bool ownedBy(const KryModuleRecord* record, const void* symbol) {
    return symbol && baseOfAddress(symbol, nullptr) == record->base;
}

// Null when the record has no loader handle, when the name is unknown, or when the symbol comes
// from a dependency.
void* ownSymbol(const KryModuleRecord* record, const char* name) {
    if (!record->dl) return nullptr;
    void* symbol = dlsym(record->dl, name);
    return ownedBy(record, symbol) ? symbol : nullptr;
}

// ---- language data files -----------------------------------------------------

bool parseLanguageFile(std::string_view bytes, std::unordered_map<UINT, std::u16string>* strings,
                       std::string* error) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::size_t lineNo = 0;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        // With no newline left, end is npos and the line is the whole rest, so a last line without
        // a newline is still read.
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        ++lineNo;
        // Returns false so that a parse step can end with "return fail(...)". Strings from earlier
        // lines stay in the map; the caller discards them with the record.
        auto fail = [&](const char* why) {
            *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return fail("expected an identifier, a tab and the text");
        std::string_view idText = line.substr(0, tab);
        // At most five digits keeps id at 99999 or less, so the sum below cannot overflow. Leading
        // zeros count as digits: "00110" is 110 and clashes with "110".
        if (idText.empty() || idText.size() > 5) return fail("bad string identifier");
        unsigned long id = 0;
        for (char c : idText) {
            if (c < '0' || c > '9') return fail("bad string identifier");
            // For "110", id goes 0, 1, 11, 110.
            id = id * 10 + static_cast<unsigned long>(c - '0');
        }
        if (id > 65535) return fail("string identifier above 65535");
        std::u16string raw;
        if (!decodeUtf8Strict(line.substr(tab + 1), &raw)) return fail("invalid UTF-8");
        std::u16string text;
        text.reserve(raw.size());
        // Escapes are resolved after decoding, one UTF-16 unit at a time. A backslash moves i on
        // to the next unit, so both are consumed: the two characters \t become one tab.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'\\') {
                text += raw[i];
                continue;
            }
            if (++i == raw.size()) return fail("a lone '\\' at the end of the line");
            switch (raw[i]) {
            case u'\\': text += u'\\'; break;
            case u't': text += u'\t'; break;
            case u'n': text += u'\n'; break;
            case u'r': text += u'\r'; break;
            default: return fail("unknown escape");
            }
        }
        // emplace does not replace an existing entry, so a repeated identifier shows up as a
        // failed insertion.
        if (!strings->emplace(static_cast<UINT>(id), std::move(text)).second) return fail("identifier given twice");
    }
    return true;
}

HMODULE loadDataModule(LPCWSTR lpLibFileName) {
    std::string native;
    if (!lpLibFileName || !pathToNative(textView(lpLibFileName), &native) || native.empty()) {
        loadError = "not a usable file name";
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        loadError = native + ": " + std::strerror(err);
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_MOD_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::string bytes;
    char buffer[16384];
    bool readOk = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is not an error; the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readOk = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The count of 1 belongs to the caller of this load. Opening the same file twice gives two
    // records, each needing its own FreeLibrary.
    auto* record = new (std::nothrow) KryModuleRecord{KryModuleRecord::Data, absolutePath(native), nullptr, nullptr,
                                                      1, false, {}, {}};
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::string why;
    // After a failed read the partial bytes are not parsed, so the error is reported as a read
    // fault and not as a bad format.
    if (!readOk || !parseLanguageFile(bytes, &record->strings, &why)) {
        loadError = native + ": " + (readOk ? why : std::string("read failed"));
        SetLastError(readOk ? ERROR_BAD_FORMAT : ERROR_READ_FAULT);
        // The record is not in the live set yet, so no other thread can hold it and no lock is
        // needed.
        delete record;
        return nullptr;
    }
    // Locked only now, so file reading and parsing do not hold up other module calls.
    std::lock_guard<std::mutex> lock(moduleMutex);
    liveModules().insert(record);
    return record;
}

// Copies a path into a caller's buffer the way GetModuleFileNameW does.
DWORD copyPath(const std::u16string& path, LPWSTR out, DWORD size) {
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less leaves room for the terminator. With size 5, a path of 4 fits and returns 4; a
    // path of 5 is cut to 4 characters and returns 5.
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), out);
        out[path.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    std::copy(path.begin(), path.begin() + (size - 1), out);
    out[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// Callback for dl_iterate_phdr: 0 moves on to the next object, 1 ends the walk. The pair carries
// the wanted name in and the base found out.
int findLoadedObject(dl_phdr_info* info, size_t, void* data) {
    auto* query = static_cast<std::pair<std::u16string, const void*>*>(data);
    // The main program is listed with an empty name, so it is not found by name here.
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    std::u16string name = pathFromNative(info->dlpi_name);
    std::u16string_view file = name;
    // A name with a slash is compared with the loader's full path; a bare name is compared with
    // the last path component, so "libx.so" matches "/opt/libx.so".
    bool hasFolder = query->first.find(u'/') != std::u16string::npos;
    if (!hasFolder) {
        auto slash = file.rfind(u'/');
        if (slash != std::u16string_view::npos) file.remove_prefix(slash + 1);
    }
    if (!equalsAsciiNoCase(file, query->first)) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            // Load address plus segment offset is an address inside the object. It goes through
            // baseOfAddress so that the result is the same key that codeByBase uses.
            query->second =
                baseOfAddress(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr), nullptr);
            return 1;
        }
    return 0;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    std::string native;
    if (!lpLibFileName || !pathToNative(textView(lpLibFileName), &native) || native.empty()) {
        loadError = "not a usable file name";
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // RTLD_NOW resolves function references during the load, so a missing symbol fails here and
    // not at a later call.
    void* dl = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        // Calling dlerror also clears the message, so it is read once and kept.
        const char* why = dlerror();
        loadError = why ? why : native + ": cannot be loaded";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string file;
    const void* base = baseOfHandle(dl, &file);
    if (!base) {
        dlclose(dl);
        loadError = native + ": loaded, but its mapping cannot be found";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Taken after dlopen, which runs the module's initialisers: those may call back into these
    // functions, and the mutex cannot be taken twice.
    std::lock_guard<std::mutex> lock(moduleMutex);
    // From here dl belongs to codeRecord, so the failure path below does not close it.
    KryModuleRecord* record = codeRecord(base, file.empty() ? native : file, dl);
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ++record->refs;
    return record;
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Any one of these flags selects the data reader; other flags have no effect on the load.
    if (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
        return loadDataModule(lpLibFileName);
    return LoadLibraryW(lpLibFileName);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    KryModuleRecord* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        if (!hLibModule || !liveModules().count(hLibModule)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Stops at 0, so an extra call on a code module, such as one from GetModuleHandleW, still
        // succeeds without making the count negative.
        if (hLibModule->refs > 0) --hLibModule->refs;
        if (hLibModule->kind == KryModuleRecord::Data && hLibModule->refs == 0) {
            liveModules().erase(hLibModule);
            doomed = hLibModule;
        }
    }
    // Done outside the lock, as the record is already unreachable through the live set. For code
    // modules doomed is null and nothing is deleted.
    delete doomed;
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::mutex> lock(moduleMutex);
    KryModuleRecord* record = lookup(hModule);
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // On Windows a value below 0x10000 is an ordinal, not a pointer to a name. Such values, null
    // included, must be refused before dlsym reads the name.
    if (record->kind != KryModuleRecord::Code || reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = ownSymbol(record, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    const void* base = nullptr;
    std::string file;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        // With this flag the parameter is a plain address and is not read as text.
        base = baseOfAddress(lpModuleName, &file);
    } else if (!lpModuleName) {
        base = mainBase();
        file = mainProgramPath();
    } else {
        std::pair<std::u16string, const void*> query{std::u16string(textView(lpModuleName)), nullptr};
        dl_iterate_phdr(findLoadedObject, &query);
        base = query.second;
        // The search gives only the base; this call fetches the object's file name, which
        // codeRecord needs to open a handle and set the path.
        if (base) baseOfAddress(base, &file);
    }
    if (!base) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(moduleMutex);
    // An object the loader brought in by itself, such as a dependency, gets its record here on
    // first request.
    KryModuleRecord* record = codeRecord(base, file, nullptr);
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++record->refs;
    *phModule = record;
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    HMODULE module = nullptr;
    // The result is not checked because module stays null on failure. The handle is not counted,
    // so it needs no matching FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module);
    return module;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::u16string path;
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        KryModuleRecord* record = lookup(hModule);
        if (!record) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // Copied while locked, since another thread could free a data module and its path with it.
        path = pathFromNative(record->path);
    }
    return copyPath(path, lpFilename, nSize);
}

DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string path(textView(lpszShortPath));
    std::string native;
    struct stat st{};
    if (!pathToNative(path, &native) || native.empty() || ::stat(native.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // A path of 10 characters needs a buffer of 11: with cchBuffer 10 nothing is written and 11 is
    // returned.
    if (!lpszLongPath || cchBuffer <= path.size()) return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), lpszLongPath);  // path is a copy: the buffers may be the same
    lpszLongPath[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

INT LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, INT cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(moduleMutex);
    KryModuleRecord* record = lookup(hInstance);
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::u16string_view text;
    bool found = false;
    if (record->kind == KryModuleRecord::Data) {
        auto it = record->strings.find(uID);
        if (it != record->strings.end()) text = it->second, found = true;
    } else {
        if (!record->tableLoaded) {
            record->tableLoaded = true;
            // The entries are views into the module's own memory, which stays valid because the
            // record's loader handle is not closed. If an identifier occurs twice, the first entry
            // wins.
            if (auto* table = static_cast<const KryStringResource*>(ownSymbol(record, KRY_STRING_TABLE_SYMBOL)))
                for (; table->text; ++table) record->table.emplace(table->id, textView(table->text));
        }
        auto it = record->table.find(uID);
        if (it != record->table.end()) text = it->second, found = true;
    }
    // Empty text counts as missing, so a data line with nothing after the tab also returns 0.
    if (!found || text.empty()) {
        if (cchBufferMax > 0) lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Here lpBuffer is the address of a pointer, not a character buffer. No text is copied, and
    // the returned length is needed to know where it ends.
    if (cchBufferMax == 0) {
        *reinterpret_cast<LPCWSTR*>(lpBuffer) = text.data();
        return static_cast<INT>(text.size());
    }
    // One place is kept for the terminator: with cchBufferMax 4 and a text of 10, 3 characters are
    // copied and 3 is returned.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(cchBufferMax - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), lpBuffer);
    lpBuffer[n] = 0;
    return static_cast<INT>(n);
}

std::string KryModuleLastError() { return loadError; }
