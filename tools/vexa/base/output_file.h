#pragma once
// An output file of a command, the way command-line users expect one: "-" is standard
// output; a symbolic link is followed; a named pipe or a device is written in place, as
// the bytes come; an existing regular file is refused unless overwriting was asked for,
// and a replaced file keeps its mode. Only a regular file is written to a temporary file
// beside it and renamed over it once everything was written, so that a failure leaves
// the old file (or none) behind.

#include <cstdio>
#include <string>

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
    // The file a regular file's bytes are written to before it is put in place.
    const std::string& Temporary() const { return temp_; }

    void Open();
    std::FILE* File() const { return file_; }
    void Put(const char* data, std::size_t size);
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    // Flushes and closes; fails naming the file (a regular file's temporary file is
    // then removed).
    void Close();
    // Puts a regular file in place (over the old one, keeping its mode).
    void Place();
    // Removes what a regular file's write left (nothing is put in place).
    void Abandon();

private:
    enum class Kind { Stdout, Stream, Regular };
    std::string path_, option_, target_, temp_;
    Kind kind_ = Kind::Regular;
    bool existed_ = false;
    bool closed_ = false;
    std::FILE* file_ = nullptr;
};

}  // namespace vexa
