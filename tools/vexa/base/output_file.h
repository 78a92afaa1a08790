#pragma once
// An output file of a command, the way command-line users expect one: "-" is standard
// output, and so is any other name of the file standard output is (/dev/stdout, a link
// to it, /proc/self/fd/1); a name of another of vexa's own descriptors (/dev/fd/3,
// /dev/stderr) writes to that descriptor; a symbolic link is followed; a named pipe or a
// device is written in place, as the bytes come; an existing regular file is refused
// unless overwriting was asked for. Only a regular file is written to a temporary file of
// vexa's own beside it (see temp_file.h) and renamed over it once everything was written,
// so that a failure leaves the old file (or none) behind; the new file gets the old one's
// mode, or the mode of a new file.
//
// A failed write is told at Close (or Flush) with the system's reason of the first write
// that failed ("No space left on device").

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tools/vexa/base/temp_file.h"

namespace vexa {

class OutputFile {
public:
    // Checks the path (fails with a message naming the option before anything is
    // written); Open writes nothing yet either.
    OutputFile(std::string path, std::string option, bool overwrite);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return path_; }
    // The file the bytes end up in (the link's target for a link).
    const std::string& Target() const { return target_; }
    bool IsStandardOutput() const { return kind_ == Kind::Stdout; }
    // Whether the bytes go straight to their destination (standard output, a pipe, a
    // device): what is written cannot be taken back.
    bool IsStream() const { return kind_ != Kind::Regular; }
    // The file a regular file's bytes are written to before it is put in place (empty
    // before Open, and for a stream).
    std::string Temporary() const { return temp_ ? temp_->Path() : std::string(); }

    // Opens the output. A regular file's temporary file is made (what killed vexas left
    // beside the file is removed first). A named pipe without a reader is waited for, and
    // never in a call that cannot be ended: every tenth of a second keepWaiting (when
    // given) is asked, and when it says no Open fails.
    void Open(const std::function<bool()>& keepWaiting = {});
    std::FILE* File() const { return file_; }
    void Put(const char* data, std::size_t size);
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    // Writes out what is buffered; fails naming the file and the reason of the first
    // write that failed.
    void Flush();
    // Flushes and closes as Flush does (a regular file's temporary file is then removed).
    // A regular file's temporary file stays held until Place or Abandon.
    void Close();
    // Puts a regular file in place (over the old one, keeping its mode).
    void Place();
    // Removes what a regular file's write left (nothing is put in place).
    void Abandon();

private:
    enum class Kind { Stdout, Stream, Regular };
    [[noreturn]] void FailWrite();

    std::string path_, option_, target_;
    Kind kind_ = Kind::Regular;
    int descriptor_ = -1;  // one of vexa's own that the path names, for a stream
    bool closed_ = false;
    int error_ = 0;  // the errno of the first write that failed
    std::FILE* file_ = nullptr;
    std::unique_ptr<TemporaryFile> temp_;
};

}  // namespace vexa
