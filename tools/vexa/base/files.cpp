// Files named by UTF-8 paths.
#include "tools/vexa/base/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"

#ifdef _WIN32
#include <io.h>

#include "platform/platform.h"
#include "xml/file_stream.h"
#endif

namespace vexa {

namespace fs = std::filesystem;

// A path from UTF-8 text and back (std::filesystem takes narrow text in the ANSI code
// page on Windows).
fs::path PathOf(const std::string& path) {
#ifdef _WIN32
    return fs::path(Utf16(path));
#else
    return fs::path(path);
#endif
}

std::string Utf8Path(const fs::path& path) {
#ifdef _WIN32
    return Utf8(KryText(path.c_str()));
#else
    return path.string();
#endif
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return OpenFileStream(Utf16(path), mode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// On POSIX std::remove also takes away an empty folder, while DeleteFileW refuses folders.
bool RemoveFile(const std::string& path) {
#ifdef _WIN32
    return DeleteFileW(KrySysText(Utf16(path).c_str())) != 0;
#else
    return std::remove(path.c_str()) == 0;
#endif
}

// An empty result means the move worked, otherwise it is the system's reason. Neither call copies
// data, so both names have to be on the same file system or volume.
std::string MoveFileOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename does not replace an existing file there.
    if (MoveFileExW(KrySysText(Utf16(from).c_str()), KrySysText(Utf16(to).c_str()), MOVEFILE_REPLACE_EXISTING))
        return {};
    return std::system_category().message(static_cast<int>(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::strerror(errno);
#endif
}

// Compares each output with the store, the store's two companion files and the outputs before it,
// and returns the first clash as the output and what it collides with. With outputs a, b, a the
// third is reported against the first.
std::optional<std::pair<NamedFile, NamedFile>> SameFile(const NamedFile& store, const std::vector<NamedFile>& outputs) {
    std::vector<NamedFile> files = {store, {"the store's journal", store.path + "-journal"},
                                    {"the store's write-ahead log", store.path + "-wal"}};
    for (const NamedFile& out : outputs) {
        // "-" is no file name here, so it can be given more than once without a clash.
        if (out.path == "-") continue;
        for (const NamedFile& other : files)
            if (SamePath(other.path, out.path)) return std::make_pair(out, other);
        // Added only after its own check, so an output is never compared with itself but later
        // ones are compared with it.
        files.push_back(out);
    }
    return std::nullopt;
}

// Empty means no refusal was found. A path that does not exist gives the system's text for that
// too, as access fails on it. On Windows the answer is always empty, so a refusal shows up only
// when the file is written.
std::string WriteRefused(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return {};
#else
    if (access(path.c_str(), W_OK) == 0) return {};
    return std::strerror(errno);
#endif
}

// Follows links in the last part of the path one hop at a time and returns the first name that is
// not a link. That name need not exist, so a link to a file still to be written gives the place
// where it would go.
std::string LinkTarget(const std::string& path) {
    fs::path p = PathOf(path);
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        auto status = fs::symlink_status(p, ec);
        if (ec || status.type() != fs::file_type::symlink) return Utf8Path(p);
        // Forty links are followed and a forty-first fails, which is also how a loop such as a ->
        // b -> a ends.
        if (hops == 40) Fail(path + ": too many levels of symbolic links");
        fs::path next = fs::read_symlink(p, ec);
        if (ec) Fail(path + ": cannot read the link: " + ec.message());
        // A relative target counts from the link's own folder, not the working one: /data/x
        // pointing to ../s/y becomes /data/../s/y. The ".." is left in for the system to resolve,
        // since folders on the way may be links themselves.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
}

// Creates an empty file under a fresh hidden name in the folder of path and returns that name; the
// caller has to move or remove it. For maps/a.html and tag new the name is maps/.a.html.new- and a
// random part. A path without a folder gives a bare name in the working folder.
std::string MakeFileBeside(const std::string& path, const std::string& tag) {
    fs::path target = PathOf(path);
    std::string folder = Utf8Path(target.parent_path());
    std::string name(".");
    name.append(Utf8Path(target.filename())).append(".").append(tag).append("-");
    std::string prefix = folder.empty() ? name : JoinPath(folder, name);
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char part[16];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        std::string candidate = prefix + part;
        HANDLE h = CreateFileW(KrySysText(Utf16(candidate).c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return candidate;
        }
        // Only a name already taken is worth another try; any other error would come back each
        // time.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            Fail(candidate + ": cannot make a file beside " + path + ": " +
                 std::system_category().message(static_cast<int>(GetLastError())));
    }
    Fail("cannot make a file beside " + path);
#else
    std::string templ = prefix + "XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) Fail(templ + ": cannot make a file beside " + path + ": " + std::strerror(errno));
    // The mode a file made by open gets (mkstemp's is the owner's alone).
    mode_t mask = umask(0);
    // The mask can only be read by setting one, so the old value goes straight back; it holds for
    // the whole process.
    umask(mask);
    // With a mask of 022 this gives 0644.
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return std::string(buffer.data());
#endif
}

// True when the file now stands at to, false when that name was taken, in which case from stays
// where it is for the caller to deal with. Anything else fails.
bool PlaceIfAbsent(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
    if (MoveFileExW(KrySysText(Utf16(from).c_str()), KrySysText(Utf16(to).c_str()), 0)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    Fail(to + ": cannot put " + from + " in its place: " + std::system_category().message(static_cast<int>(error)));
#else
    // The check for a free name and the rename are one step in the kernel, so no other process can
    // slip a file in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        Fail(to + ": cannot put " + from + " in its place: " + std::strerror(errno));
    // A file system without the no-replace rename: a second link, made only when the
    // name is free, then the first one removed.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        Fail(to + ": cannot put " + from + " in its place: " + std::strerror(errno));
    }
    unlink(from.c_str());
    return true;
#endif
}

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(PathOf(path), ec);
}
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(PathOf(path), ec);
}
// Links are followed, so a link whose target is gone does not exist by this test. An error while
// looking also counts as no.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(PathOf(path), ec);
}
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(PathOf(path), ec);
    if (ec) return path;
    // Works on the text alone: /a/b/../c becomes /a/c even when b is a link to somewhere else.
    return Utf8Path(p.lexically_normal());
}
std::string ParentFolder(const std::string& path) { return Utf8Path(PathOf(path).parent_path()); }
// Links are followed, so a link and its target have the same id, as do two hard links to one file.
// The id stays invalid when the path cannot be looked at, so check valid before comparing.
FileId IdOfPath(const std::string& path) {
    FileId id;
#ifdef _WIN32
    // Names in the device namespace (\\.\pipe\x) are not opened: that would connect to a pipe.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return id;
    // No access asked for: the file's attributes only, whoever else has it open.
    HANDLE h = CreateFileW(KrySysText(Utf16(path).c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        id.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.valid = true;
    }
    CloseHandle(h);
#else
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.node = static_cast<std::uint64_t>(st.st_ino);
        id.valid = true;
    }
#endif
    return id;
}

// Fills the id from the same fields as IdOfPath, so an open descriptor can be compared with a
// path.
FileId IdOfDescriptor(int descriptor) {
    FileId id;
    if (descriptor < 0) return id;
#ifdef _WIN32
    intptr_t handle = _get_osfhandle(descriptor);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != -1 && GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.valid = true;
    }
#else
    struct stat st;
    if (fstat(descriptor, &st) == 0) {
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.node = static_cast<std::uint64_t>(st.st_ino);
        id.valid = true;
    }
#endif
    return id;
}

// Ids decide when both paths exist, whatever their spelling. Otherwise the resolved names are
// compared, which also works for files not written yet.
bool SamePath(const std::string& a, const std::string& b) {
    const FileId ia = IdOfPath(a), ib = IdOfPath(b);
    if (ia.valid && ib.valid) return ia == ib;
    // A link of the kernel's own (/dev/fd/3 to a pipe) has no path to resolve to: such
    // paths are compared as they are written.
    std::error_code ea, eb;
    // Resolves the links in the part that exists and keeps the rest as text. The path is made
    // absolute first because a relative one with no existing part could stay relative.
    fs::path pa = fs::weakly_canonical(PathOf(AbsolutePath(a)), ea);
    fs::path pb = fs::weakly_canonical(PathOf(AbsolutePath(b)), eb);
    if (ea || eb) return AbsolutePath(a) == AbsolutePath(b);
    return pa == pb;
}
std::string BaseName(const std::string& path) { return Utf8Path(PathOf(path).filename()); }
std::string StemOf(const std::string& path) { return Utf8Path(PathOf(path).stem()); }
// An absolute name replaces the folder altogether, and an empty folder gives the name alone.
std::string JoinPath(const std::string& folder, const std::string& name) {
    return Utf8Path(PathOf(folder) / PathOf(name));
}

void MakeDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(PathOf(path), ec);
    if (ec || !IsDirectory(path)) Fail(path + ": cannot create folder: " + (ec ? ec.message() : "not a folder"));
}

namespace {
// The kind of file is checked before the open, because opening a pipe can itself wait for a
// writer. A missing file passes that check and gets its reason from the open.
void CheckReadable(const std::string& path) {
    if (IsDirectory(path)) Fail(path + ": cannot read datalog: is a folder");
    // A datalog is a file: a pipe or a device (/dev/zero) would block or never end.
    std::error_code ec;
    auto status = fs::status(PathOf(path), ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status))
        Fail(path + ": cannot read datalog: not a regular file");
    std::FILE* f = OpenFile(path, "rb");
    if (!f) Fail(path + ": cannot read datalog: " + std::strerror(errno));
    std::fclose(f);
}
bool HasAcfExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    // Taken as unsigned char because tolower is undefined for negative values, which bytes of
    // UTF-8 names can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".acf";
}
}  // namespace

// A single file is taken whatever its extension; a folder gives its own .acf entries, without
// those in subfolders, and possibly none. Without unreadable the first bad file fails the whole
// call; with it, bad files are listed there with their reasons and the rest returned.
std::vector<std::string> DatalogsOf(const std::string& medium, std::vector<UnreadableDatalog>* unreadable) {
    std::error_code ec;
    auto status = fs::status(PathOf(medium), ec);
    if (ec || !fs::exists(status)) Fail(medium + ": no such file or folder");
    std::vector<std::string> files;
    if (fs::is_directory(status)) {
        fs::directory_iterator it(PathOf(medium), ec), end;
        if (ec) Fail(medium + ": cannot read folder: " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) Fail(medium + ": cannot read folder: " + ec.message());
            std::string name = Utf8Path(it->path().filename());
            if (HasAcfExtension(name)) files.push_back(Utf8Path(it->path()));
        }
        // Folders are listed in no fixed order, so sorting makes the result repeatable. The order
        // is by bytes: 10.acf comes before 9.acf.
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(medium);
    }
    if (!unreadable) {
        for (const auto& f : files) CheckReadable(f);
        return files;
    }
    std::vector<std::string> readable;
    for (const auto& f : files) {
        try {
            CheckReadable(f);
            readable.push_back(f);
        } catch (const Failure& failure) {
            unreadable->push_back({f, failure.message});
        }
    }
    return readable;
}

std::string ReadFile(const std::string& path) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) Fail(path + ": cannot read: " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 at the end and on an error alike; only the stream can tell them apart, so it
    // is asked before it is closed.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) Fail(path + ": cannot read: read error");
    return text;
}

// 0 stands for an empty file and for a size that cannot be read, so it does not prove that the
// file exists.
std::uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(PathOf(path), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace vexa
