// Output files of the commands.
#include "tools/vexa/base/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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

// The names of standard output itself. vexa keeps its data on a descriptor of its own
// and points descriptor 1 at stderr (for the module's diagnostics), so these must not be
// opened as the files they name.
bool NamesStandardOutput(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
#endif
}

}  // namespace

OutputFile::OutputFile(std::string path, std::string option, bool overwrite)
    : path_(std::move(path)), option_(std::move(option)) {
    if (path_ == "-" || NamesStandardOutput(path_)) {
        kind_ = Kind::Stdout;
        target_ = path_;
        return;
    }
    // What the path ends at, the system following every link (a link of the kernel's
    // own, /dev/fd/3 say, too).
    std::error_code ec;
    auto status = fs::status(PathOf(path_), ec);
    fs::path target;
    if (!ec && fs::exists(status)) {
        switch (status.type()) {
        case fs::file_type::regular:
            if (!overwrite) Fail(path_ + ": exists; give --overwrite to replace it (" + option_ + ")");
            existed_ = true;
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
    temp_ = target_ + ".part";
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Open() {
    if (kind_ == Kind::Stdout) {
        file_ = Out();
        return;
    }
    // A regular file's temporary file can be read back (the CSV's rows may be).
    file_ = kind_ == Kind::Stream ? OpenFile(target_, "wb") : OpenFile(temp_, "w+b");
    if (!file_) Fail(path_ + ": cannot write: " + std::strerror(errno));
}

void OutputFile::Put(const char* data, std::size_t size) {
    if (file_ && size) std::fwrite(data, 1, size, file_);
}

void OutputFile::Close() {
    if (!file_) return;
    std::FILE* f = file_;
    file_ = nullptr;
    if (kind_ == Kind::Stdout) {
        if (std::fflush(f) != 0 || std::ferror(f)) Fail(path_ + ": cannot write to standard output: " + std::strerror(errno));
        return;
    }
    errno = 0;
    bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
    int error = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        if (kind_ == Kind::Regular) RemoveFile(temp_);
        Fail(path_ + ": cannot write: " + std::strerror(error ? error : errno ? errno : EIO));
    }
    closed_ = kind_ == Kind::Regular;
}

void OutputFile::Place() {
    if (!closed_) return;
    closed_ = false;
    std::error_code ec;
    if (existed_) {
        // The replaced file keeps its mode.
        auto perms = fs::status(PathOf(target_), ec).permissions();
        if (!ec) fs::permissions(PathOf(temp_), perms, fs::perm_options::replace, ec);
    }
    std::string why = MoveFileOver(temp_, target_);
    if (!why.empty()) {
        RemoveFile(temp_);
        Fail(path_ + ": cannot write: " + why);
    }
}

void OutputFile::Abandon() {
    if (closed_) {
        RemoveFile(temp_);
        closed_ = false;
    }
    if (!file_) return;
    if (kind_ != Kind::Stdout) std::fclose(file_);
    if (kind_ == Kind::Regular) RemoveFile(temp_);
    file_ = nullptr;
}

}  // namespace vexa
