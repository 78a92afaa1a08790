// Output files of the commands.
#include "tools/vexa/base/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// Follows a chain of links to the path they end at (which need not exist yet).
fs::path FollowLinks(const fs::path& start, const std::string& shown) {
    fs::path p = start;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        auto status = fs::symlink_status(p, ec);
        if (ec || status.type() != fs::file_type::symlink) return p;
        if (hops == 40) Fail(shown + ": too many levels of symbolic links");
        fs::path next = fs::read_symlink(p, ec);
        if (ec) Fail(shown + ": cannot read the link: " + ec.message());
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
}

#ifndef _WIN32
// Whether a path names /proc's entry for one of this process's descriptors:
// /proc/PID/fd/N or /proc/PID/task/TID/fd/N with vexa's own PID. N, else -1.
int DescriptorOfProcEntry(const std::string& path, const std::string& pid) {
    const std::string head = "/proc/" + pid + "/";
    if (path.rfind(head, 0) != 0) return -1;
    std::string rest = path.substr(head.size());
    if (rest.rfind("task/", 0) == 0) {
        const std::size_t slash = rest.find('/', 5);
        if (slash == std::string::npos || slash == 5) return -1;
        for (std::size_t i = 5; i < slash; ++i)
            if (rest[i] < '0' || rest[i] > '9') return -1;
        rest = rest.substr(slash + 1);
    }
    if (rest.rfind("fd/", 0) != 0 || rest.size() == 3 || rest.size() > 12) return -1;
    int n = 0;
    for (std::size_t i = 3; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') return -1;
        n = n * 10 + (rest[i] - '0');
    }
    return n;
}

// The number of vexa's own descriptor that a path names through the system's names for
// a process's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N), its
// links followed one by one; -1 when it names none. Opening such a name would open what
// the descriptor is now, and vexa's descriptor 1 is not standard output any more.
int OwnDescriptorNamed(const std::string& path) {
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> rest;  // the parts still to walk, the next one last
    auto push = [&rest](const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t slash = text.find('/', at);
            if (slash == std::string::npos) slash = text.size();
            if (slash > at) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    std::string at;  // the walked part, links resolved: "" is the root
    if (path.empty() || path[0] != '/') {
        std::error_code ec;
        at = fs::current_path(ec).string();
        if (ec) return -1;
        if (at == "/") at.clear();
    }
    push(path);
    for (int hops = 0; !rest.empty();) {
        const std::string part = rest.back();
        rest.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            at.resize(at.rfind('/') == std::string::npos ? 0 : at.rfind('/'));
            continue;
        }
        const std::string next = at + "/" + part;
        const int n = DescriptorOfProcEntry(next, pid);
        if (n >= 0) return rest.empty() ? n : -1;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) return -1;
        if (!S_ISLNK(st.st_mode)) {
            // Systems whose /dev/fd/N and /dev/stdout are devices of their own.
            if (rest.empty() && S_ISCHR(st.st_mode)) {
                if (next == "/dev/stdout") return 1;
                if (next == "/dev/stderr") return 2;
                if (next.rfind("/dev/fd/", 0) == 0 && next.size() > 8 && next.size() < 16 &&
                    next.find_first_not_of("0123456789", 8) == std::string::npos)
                    return std::stoi(next.substr(8));
            }
            at = next;
            continue;
        }
        if (++hops > 40) return -1;
        // The size lstat gives a link of /proc's is no guide to its text.
        std::vector<char> target(4096);
        const ssize_t got = readlink(next.c_str(), target.data(), target.size());
        if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return -1;
        const std::string link(target.data(), static_cast<std::size_t>(got));
        if (link[0] == '/') at.clear();
        push(link);
    }
    return -1;
}
#endif

// Whether a path names the file standard output is (vexa writes its data there on a
// descriptor of its own, descriptor 1 pointing at stderr).
bool NamesStandardOutput(const std::string& path) {
#ifndef _WIN32
    if (OwnDescriptorNamed(path) == 1) return true;
#endif
    const FileId out = IdOfDescriptor(DataDescriptor());
    return out.valid && IdOfPath(path) == out;
}

#ifndef _WIN32
bool IsFifo(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
#endif

}  // namespace

OutputFile::OutputFile(std::string path, std::string option, bool overwrite)
    : path_(std::move(path)), option_(std::move(option)) {
    if (path_ == "-" || NamesStandardOutput(path_)) {
        kind_ = Kind::Stdout;
        target_ = path_;
        return;
    }
#ifndef _WIN32
    // Another of vexa's own descriptors (stderr, one the shell opened): written through
    // it, at its offset, as the shell's redirection meant.
    const int own = OwnDescriptorNamed(path_);
    if (own >= 0 && fcntl(own, F_GETFD) != -1) {
        kind_ = Kind::Stream;
        descriptor_ = own;
        target_ = path_;
        return;
    }
#endif
    // What the path ends at, the system following every link (a link of the kernel's
    // own, /dev/fd/3 say, too).
    std::error_code ec;
    auto status = fs::status(PathOf(path_), ec);
    fs::path target;
    if (!ec && fs::exists(status)) {
        switch (status.type()) {
        case fs::file_type::regular:
            if (!overwrite) Fail(path_ + ": exists; give --overwrite to replace it (" + option_ + ")");
            // The file itself, to put the new one beside and over it.
            target = fs::canonical(PathOf(path_), ec);
            if (ec) target = FollowLinks(PathOf(path_), path_);
            break;
        case fs::file_type::directory:
            Fail(path_ + ": is a folder (" + option_ + ")");
        case fs::file_type::fifo:
        case fs::file_type::character:
        case fs::file_type::block:
        case fs::file_type::socket:
            // Written in place, through the path as given.
            kind_ = Kind::Stream;
            target_ = path_;
            return;
        default:
            Fail(path_ + ": not a file vexa can write (" + option_ + ")");
        }
    } else {
        // A new file, or a link to one that does not exist yet.
        target = FollowLinks(PathOf(path_), path_);
    }
    target_ = Utf8Path(target);
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) Fail(path_ + ": no such folder " + Utf8Path(folder) + " (" + option_ + ")");
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Open(const std::function<bool()>& keepWaiting) {
    if (file_ || closed_) return;
    error_ = 0;
    if (kind_ == Kind::Stdout) {
        file_ = Out();
        return;
    }
    if (kind_ == Kind::Regular) {
        RemoveLeftovers(target_);
        temp_ = std::make_unique<TemporaryFile>(target_);
        file_ = temp_->File();
        return;
    }
#ifdef _WIN32
    (void)keepWaiting;
    file_ = OpenFile(target_, "wb");
    if (!file_) Fail(path_ + ": cannot write: " + std::strerror(errno));
#else
    int fd = -1;
    if (descriptor_ >= 0) {
        fd = fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
    } else {
        // Opened without blocking: a pipe without a reader fails (ENXIO) instead of
        // waiting in open(), where no signal would end the wait.
        for (int tries = 0;; ++tries) {
            fd = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO || !IsFifo(target_)) break;
            if (tries == 10) Status("waiting for a reader of the pipe %s (%s)\n", path_.c_str(), option_.c_str());
            if (keepWaiting && !keepWaiting()) Fail(path_ + ": no reader came to the pipe (" + option_ + ")");
            const struct timespec tenth = {0, 100 * 1000 * 1000};
            nanosleep(&tenth, nullptr);
        }
        // The writes themselves wait for the reader as usual.
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    if (fd < 0) Fail(path_ + ": cannot write: " + std::strerror(errno));
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        close(fd);
        Fail(path_ + ": cannot write: " + std::strerror(error));
    }
#endif
}

void OutputFile::Put(const char* data, std::size_t size) {
    // After a failed write nothing more is written: the first failure is the one told.
    if (!file_ || !size || error_) return;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) error_ = errno ? errno : EIO;
}

void OutputFile::Flush() {
    if (file_ && !error_) {
        errno = 0;
        if (std::fflush(file_) != 0 || std::ferror(file_)) error_ = errno ? errno : EIO;
    }
    if (error_) FailWrite();
}

void OutputFile::FailWrite() {
    const int error = error_;
    Abandon();
    if (kind_ == Kind::Stdout) Fail(path_ + ": cannot write to standard output: " + std::strerror(error));
    Fail(path_ + ": cannot write: " + std::strerror(error));
}

void OutputFile::Close() {
    if (!file_) return;
    Flush();
    if (kind_ == Kind::Stream) {
        std::FILE* f = std::exchange(file_, nullptr);
        errno = 0;
        if (std::fclose(f) != 0) {
            error_ = errno ? errno : EIO;
            FailWrite();
        }
        return;
    }
    file_ = nullptr;
    // A regular file's temporary file stays open, and so held, until it is placed.
    closed_ = kind_ == Kind::Regular;
}

void OutputFile::Place() {
    if (!closed_) return;
    closed_ = false;
    std::string why = temp_->PlaceAs(target_);
    temp_.reset();
    if (!why.empty()) Fail(path_ + ": cannot write: " + why);
}

void OutputFile::Abandon() {
    closed_ = false;
    if (file_ && kind_ == Kind::Stream) std::fclose(file_);
    file_ = nullptr;
    temp_.reset();
}

}  // namespace vexa
