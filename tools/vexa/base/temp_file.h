#pragma once
// vexa's own temporary files. A file that is written before it takes its name is made
// beside that name as ".NAME.vexa-part-XXXXXX" (hidden, with a random part: no user's
// file has such a name), made exclusively (never over a file that was there), readable
// by its owner alone while it is written, and held (locked) for as long as it is open.
// Whatever ends vexa removes it: an error (the destructor), a stop signal (the handlers
// RemoveTemporaryFilesOnSignals installs). What a vexa that was killed outright left is
// removed by the next vexa that writes the same name: each file of the pattern that no
// running vexa holds.
//
// Data on its way that never takes a name (the CSV's rows, while its header is not
// known yet) goes to an anonymous file: made exclusively, private, and gone once closed.

#include <cstdio>
#include <string>

namespace vexa {

class TemporaryFile {
public:
    // Makes the file beside path (in its folder), open for reading and writing; fails
    // naming the folder and the system's reason.
    explicit TemporaryFile(const std::string& path);
    // Removes the file unless it was placed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::FILE* File() const { return file_; }
    const std::string& Path() const { return path_; }
    // Gives the file the name target, replacing the file there, and closes it. It gets the
    // mode of the file it replaces, else the mode a new file gets. The system's reason on
    // failure (the file is then removed), empty on success.
    std::string PlaceAs(const std::string& target);
    // Closes and removes the file.
    void Remove();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int slot_ = -1;  // in the list the signal handlers remove
};

// Removes what vexas that were killed left beside path: its temporary files that no
// running vexa holds.
void RemoveLeftovers(const std::string& path);

// An anonymous file for data on its way, open for reading and writing: beside path, or in
// the system's temporary folder. Fails naming the folder, what the file was for, and the
// system's reason.
std::FILE* AnonymousFileBeside(const std::string& path, const std::string& what);
std::FILE* AnonymousTemporaryFile(const std::string& what);
// The system's temporary folder ($TMPDIR, else /tmp; on Windows the user's).
std::string TemporaryFolder();

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE (unless they are ignored) remove this
// process's temporary files before they end it as they would have.
void RemoveTemporaryFilesOnSignals();

}  // namespace vexa
