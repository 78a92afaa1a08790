// File search over a folder snapshot, and file attributes.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "platform/detail_text.h"
#include "platform/filesearch.h"

using namespace kry_platform;

namespace {

// The object behind a search handle: all matches, collected and sorted by FindFirstFileW, and the
// index of the one FindNextFileW returns next. Later changes in the folder do not show.
struct Search {
    std::vector<WIN32_FIND_DATAW> matches;
    std::size_t next = 0;
};

// Guards the set of open handles and also the next index of each registered search.
std::mutex searchMutex;
std::unordered_set<Search*>& liveSearches() {
    // Never destroyed, so a search call made while static objects are being torn down still finds
    // a valid set.
    static auto* live = new std::unordered_set<Search*>();
    return *live;
}

// '*' any run, '?' one unit; letters compared folded.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    // starP and starN remember the latest star and where its run ends. On a mismatch the run grows
    // by one unit and matching resumes after the star: "*.acf" on "a.b.acf" first tries the dot at
    // 1, fails at "b", and settles on the dot at 3. Earlier stars need no second try.
    std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || foldLatin1(pattern[p]) == foldLatin1(name[n]))) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // The name is used up here, so whatever remains of the pattern after trailing stars has
    // nothing to match.
    return p == pattern.size();
}

// The pattern is tried as written first. For "*.*" and "README" that fails for want of a dot, and
// the shortened pattern "*" then matches.
bool patternMatches(std::u16string_view pattern, std::u16string_view name) {
    if (wildcardMatch(pattern, name)) return true;
    // "name.*" also finds "name", as on Windows.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" && name.find(u'.') == name.npos)
        return wildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

// FILETIME counts 100-nanosecond ticks from 1601, Unix time seconds from 1970; the added constant
// is the distance in seconds. Half a second past the Unix epoch gives 116444736000000000 + 5000000
// ticks, split into low and high halves.
FILETIME fileTimeOf(const timespec& ts) {
    auto ticks = static_cast<std::uint64_t>(ts.tv_sec + 11644473600LL) * 10000000ULL +
                 static_cast<std::uint64_t>(ts.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Read-only reflects the owner's write bit, not whether this process may write. A writable file
// gives 0x20, a read-only one 0x21, a read-only folder 0x11.
DWORD attributesOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
    // A pipe, a device or a socket (or a link that leads nowhere) is no file.
    if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
    // A file as Windows makes one has the archive mark.
    return FILE_ATTRIBUTE_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
}

// stat, or lstat for a dangling link.
bool statPath(const std::string& path, struct stat* st) {
    return ::stat(path.c_str(), st) == 0 || ::lstat(path.c_str(), st) == 0;
}

void fill(WIN32_FIND_DATAW* out, const std::u16string& name, const struct stat& st) {
    *out = WIN32_FIND_DATAW{};
    out->dwFileAttributes = attributesOf(st);
    out->ftCreationTime = fileTimeOf(st.st_ctim);
    out->ftLastAccessTime = fileTimeOf(st.st_atim);
    out->ftLastWriteTime = fileTimeOf(st.st_mtim);
    // Folders keep size 0. A 5 GiB file (0x140000000) gives high 1 and low 0x40000000.
    if (!S_ISDIR(st.st_mode)) {
        auto size = static_cast<std::uint64_t>(st.st_size);
        out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        out->nFileSizeLow = static_cast<DWORD>(size);
    }
    // There is no bounds check here: the name must be shorter than MAX_PATH to leave room for the
    // terminator. FindFirstFileW skips longer names before calling.
    std::copy(name.begin(), name.end(), out->cFileName);
    out->cFileName[name.size()] = 0;
}

// The terminator takes part in the comparison, so a name sorts before any longer name it begins.
// Names differing only in case count as equal, and their relative order is unspecified.
bool folded_less(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    for (std::size_t i = 0;; ++i) {
        char16_t x = foldLatin1(a.cFileName[i]), y = foldLatin1(b.cFileName[i]);
        if (x != y) return x < y;
        if (!x) return false;
    }
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view full = textView(lpFileName);
    std::size_t slash = full.rfind(u'/');
    std::u16string_view folder = slash == full.npos ? std::u16string_view() : full.substr(0, slash + 1);
    std::u16string_view pattern = slash == full.npos ? full : full.substr(slash + 1);
    std::string nativeFolder;
    if (!pathToNative(folder, &nativeFolder)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // Tested before the folder is opened, so a path ending in a slash gives this error even when
    // the folder does not exist.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::opendir(nativeFolder.empty() ? "." : nativeFolder.c_str());
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new (std::nothrow) Search();
    if (!search) {
        ::closedir(dir);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::u16string name = pathFromNative(entry->d_name);
        // The length is counted in UTF-16 units after conversion, not in bytes on disk.
        if (name.size() >= MAX_PATH || !patternMatches(pattern, name)) continue;
        struct stat st{};
        if (!statPath(nativeFolder + entry->d_name, &st)) continue;  // gone meanwhile
        search->matches.emplace_back();
        fill(&search->matches.back(), name, st);
    }
    ::closedir(dir);
    if (search->matches.empty()) {
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->matches.begin(), search->matches.end(), folded_less);
    *lpFindFileData = search->matches[0];
    search->next = 1;
    // Reading the folder needs no lock, since no other thread knows the search yet. The handle
    // becomes valid with the insert.
    std::lock_guard<std::mutex> lock(searchMutex);
    liveSearches().insert(search);
    return search;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    // Held for the whole call, so FindClose on another thread cannot delete the search between the
    // lookup and its use.
    std::lock_guard<std::mutex> lock(searchMutex);
    auto* search = static_cast<Search*>(hFindFile);
    // The pointer is looked up before it is dereferenced, so INVALID_HANDLE_VALUE or a closed
    // handle is refused without touching its memory.
    if (!liveSearches().count(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->matches.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = search->matches[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    auto* search = static_cast<Search*>(hFindFile);
    {
        std::lock_guard<std::mutex> lock(searchMutex);
        // Of two threads closing the same handle, just one succeeds in erasing it. After that no
        // call can find the search, so it can be deleted outside the lock.
        if (!liveSearches().erase(search)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete search;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string native;
    if (!lpFileName || !pathToNative(textView(lpFileName), &native) || native.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st{};
    if (::stat(native.c_str(), &st) != 0) {
        // Saved at once, because the second stat below may overwrite errno.
        int err = errno;
        if (err == ENOENT) {
            // Windows tells a missing file in an existing folder from a missing folder.
            auto slash = native.rfind('/');
            // The parent of "a.txt" is ".", of "/a.txt" it is "/", and of "x/a.txt" it is "x".
            std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
            struct stat pst{};
            SetLastError(::stat(parent.c_str(), &pst) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        } else {
            SetLastError(err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        }
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(st);
}
