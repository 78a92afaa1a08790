#pragma once
// Files named by UTF-8 paths: paths to std::filesystem and back, the file system
// helpers, the datalogs of a medium and whole files read.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

// Paths between UTF-8 text and std::filesystem (which takes narrow text in the ANSI
// code page on Windows).
std::filesystem::path PathOf(const std::string& path);
std::string Utf8Path(const std::filesystem::path& path);

// File system helpers (paths in UTF-8; on Windows they reach the system as wide text,
// since its narrow calls read the ANSI code page).
// fopen by path.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
// Moves a file over another, replacing it; the reason on failure, empty on success.
std::string MoveFileOver(const std::string& from, const std::string& to);
// Why this process may not write the file or folder (the system's reason), empty when
// it may (or when the system cannot tell before trying).
std::string WriteRefused(const std::string& path);
// The path a chain of symbolic links ends at (path itself when it is no link); the end
// need not exist yet.
std::string LinkTarget(const std::string& path);
// A new empty file beside path, in the same folder, named after it with tag and a
// random part; made exclusively, so no file of that name existed before. Its path.
std::string MakeFileBeside(const std::string& path, const std::string& tag);
// Gives the file from the name to, only when nothing has that name yet: done at once,
// so a file another process puts there first is never replaced. False (from left as
// it is) when to exists; a Failure for any other reason.
bool PlaceIfAbsent(const std::string& from, const std::string& to);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool Exists(const std::string& path);
std::string AbsolutePath(const std::string& path);
// The folder part of a path.
std::string ParentFolder(const std::string& path);
// The identity of a file: its device and inode, on Windows its volume's serial number
// and its file index. Not valid where the file cannot be reached (or, on Windows, for a
// console or a pipe).
struct FileId {
    std::uint64_t device = 0, node = 0;
    bool valid = false;
    bool operator==(const FileId& o) const { return valid && o.valid && device == o.device && node == o.node; }
};
// The file a path ends at, links followed.
FileId IdOfPath(const std::string& path);
// The file an open descriptor stands for.
FileId IdOfDescriptor(int descriptor);
// Whether two paths name the same file: for two files that exist, whether they are one
// file (whatever their names: a hard link, a link, another spelling); else whether the
// names are the same once made absolute and their links resolved as far as they exist.
bool SamePath(const std::string& a, const std::string& b);
// A file a command names, with how it was named ("-o", "--csv", "the store").
struct NamedFile {
    std::string label, path;
};
// The first output that is the same file as the store, the store's journal or
// write-ahead log, or an output before it, under whatever names (outputs named "-",
// standard output, are left out): that output and the file it is.
std::optional<std::pair<NamedFile, NamedFile>> SameFile(const NamedFile& store, const std::vector<NamedFile>& outputs);
std::string BaseName(const std::string& path);
std::string StemOf(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
// Creates the folder and its parents; fails with a message naming it.
void MakeDirectories(const std::string& path);
// The datalogs of a medium: a folder's "*.acf" files (any case), sorted, or the one
// file named. Fails when the medium is missing or a datalog cannot be read; with
// unreadable given, a datalog that cannot be read is left out and put there instead,
// with the message that says why.
struct UnreadableDatalog {
    std::string path, message;
};
std::vector<std::string> DatalogsOf(const std::string& medium, std::vector<UnreadableDatalog>* unreadable = nullptr);
// Reads a whole file; fails with a message naming it.
std::string ReadFile(const std::string& path);
std::uint64_t FileSize(const std::string& path);

}  // namespace vexa
