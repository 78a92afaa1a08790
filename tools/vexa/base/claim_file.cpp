// Claims: files a process holds for as long as it works on something.
#include "tools/vexa/base/claim_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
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

// The maker and the finder of claims share this length: ClaimsBeside takes a name for a claim by
// the count of characters after its prefix, so a changed value hides claims already on disk.
constexpr std::size_t kRandomPart = 6;
// What a claim's passing name has after its random part (POSIX only).
constexpr const char* kPassing = ".new";

// The generator is seeded once per process, from the random device mixed with the clock. Nothing
// here makes a part unique; the constructor of Claim deals with a name already taken.
std::string RandomPart() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 random{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::string part;
    // The size less one leaves out the closing NUL of the literal, which must not get into a file
    // name.
    for (std::size_t i = 0; i < kRandomPart; ++i) part += kLetters[random() % (sizeof kLetters - 1)];
    return part;
}

// ".NAME.TAG-" beside path, with its folder.
std::string Prefix(const std::string& path, const std::string& tag) {
    fs::path p = PathOf(path);
    std::string name(".");
    // For the path r.csv and the tag part this gives .r.csv.part- and the random part follows the
    // dash.
    name.append(Utf8Path(p.filename())).append(".").append(tag).append("-");
    std::string folder = Utf8Path(p.parent_path());
    return folder.empty() ? name : JoinPath(folder, name);
}

// Gives the finished lines without their newlines: "a\nb" gives just "a", "\n" gives one empty
// line, and empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A line without its newline was cut by the end of its writer: it is not one.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

#ifdef _WIN32
std::string SystemMessage(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Opened so that no other process may write it while the handle lives: the claim's
// maker asks for writing, so a second open that denies writers fails while it lives.
HANDLE OpenClaim(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileW(KrySysText(Utf16(path).c_str()), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadAllOf(HANDLE h) {
    std::string text;
    LARGE_INTEGER start{};
    // Note leaves the file pointer at the end, so each reading first goes back to the start.
    SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}
#else
std::string ReadAllOf(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        // pread takes its own offset and leaves the descriptor's position alone. An interrupted
        // read is repeated; another error ends the loop with the text read so far.
        ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return text;
}

// Returns 0 when the lock is had. With LOCK_NB a conflicting lock fails at once instead of
// blocking, and just an interrupted call is repeated. flock ties the lock to the open file, so a
// second open in the same process conflicts too.
int LockWithoutWaiting(int fd, int how) {
    int rc;
    do rc = flock(fd, how | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc;
}
#endif

}  // namespace

Claim::Claim(const std::string& path, const std::string& tag) {
    const std::string prefix = Prefix(path, tag);
    // A name that is taken costs one attempt and a new random part; any other error goes to Fail
    // at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + RandomPart();
        if (Exists(candidate)) continue;
#ifdef _WIN32
        // CREATE_NEW fails when the file exists, so of two processes that pick the same name one
        // gets it and the other tries again.
        HANDLE h = OpenClaim(candidate, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            Fail(candidate + ": cannot make a file beside " + path + ": " + SystemMessage(error));
        }
        handle_ = h;
#else
        // Made and locked under its passing name, then renamed: under its own name it is
        // held from the first moment.
        const std::string passing = candidate + kPassing;
        // O_EXCL refuses a passing name already in use. O_CLOEXEC keeps the descriptor out of
        // programs started later, which would otherwise keep the lock alive after this process
        // closed it.
        int fd = open(passing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            Fail(passing + ": cannot make a file beside " + path + ": " + std::strerror(errno));
        }
        // The order matters: the lock comes before the rename, and the name is looked for once
        // more because rename would silently replace a file there.
        if (LockWithoutWaiting(fd, LOCK_EX) != 0 || Exists(candidate) ||
            std::rename(passing.c_str(), candidate.c_str()) != 0) {
            // Kept now, since the calls below may overwrite errno before the message is built.
            const int error = errno;
            unlink(passing.c_str());
            close(fd);
            if (Exists(candidate)) continue;
            Fail(candidate + ": cannot make a file beside " + path + ": " + std::strerror(error));
        }
        fd_ = fd;
#endif
        path_ = candidate;
        return;
    }
    Fail("cannot make a file beside " + path);
}

// Takes hold of a claim that exists, or returns null when it can't be opened or is held. The file
// isn't emptied, so Lines gives what the earlier holder noted and Note adds after it.
std::unique_ptr<Claim> Claim::TakeOver(const std::string& path) {
    std::unique_ptr<Claim> claim(new Claim());
#ifdef _WIN32
    HANDLE h = OpenClaim(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    claim->handle_ = h;
#else
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (LockWithoutWaiting(fd, LOCK_EX) != 0) {
        close(fd);
        return nullptr;
    }
    claim->fd_ = fd;
#endif
    claim->path_ = path;
    return claim;
}

// Closing gives up the hold but leaves the file and its lines on disk, where LookAtClaim can find
// it free. Remove is the call that deletes it.
Claim::~Claim() {
#ifdef _WIN32
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#else
    if (fd_ >= 0) close(fd_);
#endif
}

std::vector<std::string> Claim::Lines() const {
#ifdef _WIN32
    return handle_ ? SplitLines(ReadAllOf(static_cast<HANDLE>(handle_))) : std::vector<std::string>();
#else
    return fd_ >= 0 ? SplitLines(ReadAllOf(fd_)) : std::vector<std::string>();
#endif
}

// The newline goes last, so a note cut short is not taken for a line by SplitLines. After Remove
// this does nothing.
void Claim::Note(const std::string& line) {
    const std::string text = line + "\n";
#ifdef _WIN32
    HANDLE h = static_cast<HANDLE>(handle_);
    if (!h) return;
    LARGE_INTEGER none{};
    SetFilePointerEx(h, none, nullptr, FILE_END);
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
        Fail(path_ + ": cannot write: " + SystemMessage(GetLastError()));
#else
    if (fd_ < 0) return;
    const off_t end = lseek(fd_, 0, SEEK_END);
    std::size_t done = 0;
    while (done < text.size()) {
        // A short write goes on where it stopped: if 4 of 10 bytes were written, the next call
        // puts the other 6 at end + 4.
        ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, end + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is told as EIO.
        if (n <= 0) Fail(path_ + ": cannot write: " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
#endif
}

void Claim::Remove() {
#ifdef _WIN32
    // The file cannot go while it is open.
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    RemoveFile(path_);
#else
    // Removed while it is still held, so that nobody takes over a claim on its way out.
    RemoveFile(path_);
    if (fd_ >= 0) close(fd_);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // file.
    fd_ = -1;
#endif
}

// Tells the state at the moment of looking and keeps no hold. While it reads, a TakeOver of the
// same claim gets null.
ClaimLook LookAtClaim(const std::string& path) {
    ClaimLook look;
#ifdef _WIN32
    HANDLE h = OpenClaim(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        look.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ClaimLook::State::Missing
                                                                                    : ClaimLook::State::Held;
        return look;
    }
    look.state = ClaimLook::State::Free;
    look.lines = SplitLines(ReadAllOf(h));
    CloseHandle(h);
#else
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // An error other than a missing file counts as held, so a claim that can't be opened isn't
        // taken for an abandoned one.
        look.state = errno == ENOENT ? ClaimLook::State::Missing : ClaimLook::State::Held;
        return look;
    }
    // A shared lock lets several processes look at once without seeing each other as holders, yet
    // fails against the exclusive lock of a holder.
    if (LockWithoutWaiting(fd, LOCK_SH) != 0) {
        look.state = ClaimLook::State::Held;
    } else {
        look.state = ClaimLook::State::Free;
        look.lines = SplitLines(ReadAllOf(fd));
    }
    close(fd);
#endif
    return look;
}

// Finds claims by name alone, held or free; LookAtClaim tells which. A folder that can't be read
// ends the search with what was found so far.
std::vector<std::string> ClaimsBeside(const std::string& path, const std::string& tag) {
    const std::string prefix = Prefix(path, tag);
    const std::string namePrefix = Utf8Path(PathOf(prefix).filename());
    fs::path folder = PathOf(prefix).parent_path();
    // A bare file name has no parent path, and an empty path can't be listed.
    if (folder.empty()) folder = ".";
    std::vector<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Path(it->path().filename());
        if (name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
        // With the 12 characters of .r.csv.part- a name of 18 leaves 6 and is a claim; one of 22
        // ending in .new leaves 10 and is a passing name.
        const std::size_t rest = name.size() - namePrefix.size();
        const std::string file = Utf8Path(it->path());
        if (rest == kRandomPart) {
            found.push_back(file);
        } else if (rest == kRandomPart + std::strlen(kPassing) &&
                   name.compare(name.size() - std::strlen(kPassing), std::string::npos, kPassing) == 0) {
            std::error_code age;
            auto written = fs::last_write_time(it->path(), age);
            // A fresh passing name may belong to a maker about to rename it, so it is listed only
            // when last written over a minute ago. If its age can't be read, it is left out.
            if (!age && fs::file_time_type::clock::now() - written > std::chrono::minutes(1)) found.push_back(file);
        }
    }
    return found;
}

}  // namespace vexa
