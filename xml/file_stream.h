#pragma once
// Opening C runtime file streams by a UTF-16 path. This is the one place that
// turns a path into what the C library's open takes: the file name's bytes for fopen, or on
// Windows the wide path itself for _wfopen (fopen there reads the ANSI code page).

#include <cstdio>
#include <string>
#include <string_view>

// The path as the file system's bytes in out, through the platform's lossless mapping
// (the escapes U+DC80..U+DCFF give back the bytes they stand for). Returns false (out is
// then of no use) when the path cannot name a file: it is empty, holds a zero code unit
// (which would cut the path short) or a lone surrogate that is no escape.
bool PathToNative(std::u16string_view path, std::string& out);

// fopen (_wfopen on Windows) with a UTF-16 path; nullptr when the path is unusable
// (errno EINVAL) or the open fails (errno says why).
std::FILE* OpenFileStream(std::u16string_view path, const char* mode);

// Closes the stream it holds when it goes out of scope.
class FileStreamCloser {
public:
    explicit FileStreamCloser(std::FILE* file) : file_(file) {}
    FileStreamCloser(const FileStreamCloser&) = delete;
    FileStreamCloser& operator=(const FileStreamCloser&) = delete;
    ~FileStreamCloser() {
        if (file_) std::fclose(file_);
    }
    std::FILE* get() const { return file_; }
    // Closes now; false when the close reports an error (data not written).
    bool Close() {
        std::FILE* file = file_;
        file_ = nullptr;
        return file == nullptr || std::fclose(file) == 0;
    }

private:
    std::FILE* file_;
};
