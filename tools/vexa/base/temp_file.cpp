// vexa's own temporary files.
#include "tools/vexa/base/temp_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// ---- names --------------------------------------------------------------------------------

constexpr char kRandomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;  // as mkstemp's XXXXXX
// The most of the output's own name that a temporary file's name takes, so that it stays
// within the 255 bytes a name may have.
constexpr std::size_t kNameRoom = 200;

std::string FolderOf(const std::string& path) {
    std::string folder = Utf8Path(PathOf(path).parent_path());
    return folder.empty() ? "." : folder;
}

// ".NAME.vexa-": how the names of the temporary files beside path begin.
std::string LeadOf(const std::string& path) {
    std::string name = Utf8Path(PathOf(path).filename());
    if (name.size() > kNameRoom) {
        std::size_t n = kNameRoom;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // not inside a character
        name.resize(n);
    }
    return "." + name + ".vexa-";
}

// Whether name is one of the temporary files whose names begin with lead.
bool IsTemporaryName(const std::string& name, const std::string& lead) {
    if (name.size() != lead.size() + 5 + kRandomLength || name.compare(0, lead.size(), lead) != 0) return false;
    const std::string tag = name.substr(lead.size(), 5);
    if (tag != "part-" && tag != "rows-") return false;
    for (std::size_t i = lead.size() + 5; i < name.size(); ++i)
        if (!std::strchr(kRandomLetters, name[i]) || name[i] == '\0') return false;
    return true;
}

#ifdef _WIN32
std::string RandomPart() {
    static std::random_device random;
    std::string part;
    for (std::size_t i = 0; i < kRandomLength; ++i) part += kRandomLetters[random() % (sizeof kRandomLetters - 1)];
    return part;
}

std::string SystemReason(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// A new file under prefix and a random part, made exclusively: its handle, or
// INVALID_HANDLE_VALUE with the reason.
HANDLE CreateExclusive(const std::string& prefix, DWORD share, DWORD flags, std::string& path, std::string& why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + RandomPart();
        HANDLE h = CreateFileW(KrySysText(Utf16(path).c_str()), GENERIC_READ | GENERIC_WRITE | DELETE, share, nullptr,
                               CREATE_NEW, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            why = SystemReason(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    why = "no free name";
    return INVALID_HANDLE_VALUE;
}

std::FILE* StreamOfHandle(HANDLE h) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "w+b");
    if (!file) _close(descriptor);
    return file;
}
#else
// A new file under prefix and a random part, made exclusively with mode 0600 (mkstemp):
// its descriptor, or -1 with errno.
int CreateExclusive(const std::string& prefix, std::string& path) {
    std::string pattern = prefix + std::string(kRandomLength, 'X');
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    path = buffer.data();
    return fd;
}

// Whether the name still leads to the file open on fd.
bool NameLeadsTo(const std::string& path, int fd) {
    struct stat named, held;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// The mode a new file gets: what open(2) gives 0666 under the umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
#endif

// ---- the files a signal removes --------------------------------------------------------------

// The temporary files of this process, as the system names them, for a signal's handler
// to remove: fixed slots, each free (0), being filled (1) or holding a name (2).
#ifdef _WIN32
using NativeChar = wchar_t;
constexpr std::size_t kSlotRoom = 1024;
#else
using NativeChar = char;
constexpr std::size_t kSlotRoom = 4096;
#endif
constexpr int kSlotCount = 16;
struct Slot {
    std::atomic<int> state{0};
    NativeChar path[kSlotRoom];
};
Slot gSlots[kSlotCount];

int Hold(const std::string& path) {
#ifdef _WIN32
    const std::u16string text = Utf16(path);
    std::wstring native(text.begin(), text.end());
#else
    const std::string& native = path;
#endif
    if (native.size() >= kSlotRoom) return -1;
    for (int i = 0; i < kSlotCount; ++i) {
        int free = 0;
        if (!gSlots[i].state.compare_exchange_strong(free, 1)) continue;
        std::copy(native.begin(), native.end(), gSlots[i].path);
        gSlots[i].path[native.size()] = 0;
        gSlots[i].state.store(2);
        return i;
    }
    return -1;
}

void Release(int& slot) {
    if (slot >= 0) gSlots[slot].state.store(0);
    slot = -1;
}

constexpr int kEndingSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGPIPE
    SIGPIPE,
#endif
};

extern "C" void OnEndingSignal(int signal) {
    // Only calls a handler may make.
    for (Slot& slot : gSlots) {
        if (slot.state.load() != 2) continue;
#ifdef _WIN32
        DeleteFileW(slot.path);
#else
        unlink(slot.path);
#endif
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

// ---- TemporaryFile ------------------------------------------------------------------------------

TemporaryFile::TemporaryFile(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string prefix = JoinPath(folder, LeadOf(path) + "part-");
#ifdef _WIN32
    // Shared for deleting only: no other process opens it meanwhile (which is how the
    // next vexa tells it is in use), and it can be renamed while it is open.
    std::string why;
    HANDLE h = CreateExclusive(prefix, FILE_SHARE_DELETE, FILE_ATTRIBUTE_HIDDEN, path_, why);
    if (h == INVALID_HANDLE_VALUE) Fail(folder + ": cannot make a temporary file for " + path + " there: " + why);
    slot_ = Hold(path_);
    file_ = StreamOfHandle(h);
    if (!file_) {
        Remove();
        Fail(folder + ": cannot make a temporary file for " + path + " there: " + std::strerror(errno));
    }
#else
    // Locked as soon as it is made. The next vexa removes only what it can lock; should one
    // have taken this file in the moment before the lock, it is left to it and another made.
    for (int attempt = 0;; ++attempt) {
        const int fd = CreateExclusive(prefix, path_);
        if (fd < 0) Fail(folder + ": cannot make a temporary file for " + path + " there: " + std::strerror(errno));
        // A file system without locks (flock fails otherwise than by a holder) has its
        // files written unlocked: the next vexa then leaves them, as it cannot lock them.
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && NameLeadsTo(path_, fd)) {
            slot_ = Hold(path_);
            file_ = fdopen(fd, "w+b");
            if (!file_) {
                const int error = errno;
                close(fd);
                Remove();
                Fail(folder + ": cannot make a temporary file for " + path + " there: " + std::strerror(error));
            }
            return;
        }
        close(fd);
        if (attempt == 10) Fail(folder + ": cannot make a temporary file for " + path + " there: others remove them");
    }
#endif
}

TemporaryFile::~TemporaryFile() { Remove(); }

std::string TemporaryFile::PlaceAs(const std::string& target) {
    if (!file_) return "the file is closed";
    if (std::fflush(file_) != 0) {
        std::string why = std::strerror(errno);
        Remove();
        return why;
    }
#ifdef _WIN32
    const std::u16string from = Utf16(path_), to = Utf16(target);
    // Not hidden any more, and read-only when the file it replaces was (which keeps that
    // from being replaced, as it keeps the user from it).
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    const DWORD old = GetFileAttributesW(KrySysText(to.c_str()));
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) attributes = FILE_ATTRIBUTE_READONLY;
    SetFileAttributesW(KrySysText(from.c_str()), attributes);
    if (!MoveFileExW(KrySysText(from.c_str()), KrySysText(to.c_str()), MOVEFILE_REPLACE_EXISTING)) {
        std::string why = SystemReason(GetLastError());
        Remove();
        return why;
    }
#else
    struct stat old;
    const mode_t mode = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : NewFileMode();
    fchmod(fileno(file_), mode);
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
        std::string why = std::strerror(errno);
        Remove();
        return why;
    }
#endif
    Release(slot_);
    std::fclose(file_);
    file_ = nullptr;
    path_.clear();
    return {};
}

void TemporaryFile::Remove() {
    if (path_.empty()) return;
#ifdef _WIN32
    if (file_) std::fclose(file_);
    DeleteFileW(KrySysText(Utf16(path_).c_str()));
#else
    // Removed while still locked, so that no other vexa takes it for a leftover meanwhile.
    unlink(path_.c_str());
    if (file_) std::fclose(file_);
#endif
    file_ = nullptr;
    Release(slot_);
    path_.clear();
}

// ---- leftovers ----------------------------------------------------------------------------------

namespace {

// Removes a temporary file that no running vexa holds: a regular file of this user that
// can be locked (on Windows: opened with no sharing at all).
void RemoveIfUnheld(const std::string& path) {
#ifdef _WIN32
    HANDLE h = CreateFileW(KrySysText(Utf16(path).c_str()), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;  // in use, or not to be opened
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        FILE_DISPOSITION_INFO gone{TRUE};
        if (SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
            Detail("removed %s, which a vexa that was stopped left", path.c_str());
    }
    CloseHandle(h);
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(path, fd) && unlink(path.c_str()) == 0)
        Detail("removed %s, which a vexa that was stopped left", path.c_str());
    close(fd);
#endif
}

}  // namespace

void RemoveLeftovers(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string lead = LeadOf(path);
    std::error_code ec;
    fs::directory_iterator it(PathOf(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Path(it->path().filename());
        if (IsTemporaryName(name, lead)) RemoveIfUnheld(JoinPath(folder, name));
    }
}

// ---- anonymous files ------------------------------------------------------------------------------

namespace {

std::FILE* AnonymousFile(const std::string& folder, const std::string& prefix, const std::string& what) {
    const std::string failed = folder + ": cannot make a temporary file for " + what + " there: ";
#ifdef _WIN32
    std::string path, why;
    HANDLE h = CreateExclusive(JoinPath(folder, prefix), 0,
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, path, why);
    if (h == INVALID_HANDLE_VALUE) Fail(failed + why);
    std::FILE* file = StreamOfHandle(h);
    if (!file) Fail(failed + std::strerror(errno));
    return file;
#else
    int fd = -1;
#ifdef O_TMPFILE
    // A file that never has a name.
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) Fail(failed + std::strerror(errno));
#endif
    if (fd < 0) {
        // Where the file system has no such files: a private one, its name removed at once.
        std::string path;
        fd = CreateExclusive(JoinPath(folder, prefix), path);
        if (fd < 0) Fail(failed + std::strerror(errno));
        unlink(path.c_str());
    }
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        const int error = errno;
        close(fd);
        Fail(failed + std::strerror(error));
    }
    return file;
#endif
}

}  // namespace

std::FILE* AnonymousFileBeside(const std::string& path, const std::string& what) {
    return AnonymousFile(FolderOf(path), LeadOf(path) + "rows-", what);
}

std::FILE* AnonymousTemporaryFile(const std::string& what) {
    return AnonymousFile(TemporaryFolder(), "vexa-rows-", what);
}

std::string TemporaryFolder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec || folder.empty()) {
#ifdef _WIN32
        return ".";
#else
        // The variable names a folder that is not there: said when the file is made in it.
        const char* named = std::getenv("TMPDIR");
        return named && *named ? named : "/tmp";
#endif
    }
    return Utf8Path(folder);
}

// ---- signals ----------------------------------------------------------------------------------

void RemoveTemporaryFilesOnSignals() {
    for (int signal : kEndingSignals) {
        auto previous = std::signal(signal, OnEndingSignal);
        // A signal the caller ignores stays ignored.
        if (previous == SIG_IGN) std::signal(signal, SIG_IGN);
    }
}

}  // namespace vexa
