#pragma once
// Sequential input of a datalog: a C runtime stream read through a large buffer of
// our own, so that decoding a sample costs no library call. The buffer keeps the
// file position of every byte it holds (64-bit offsets), keeps a stretch of bytes
// already consumed so that the reader can step back to the last good sample
// without asking the stream, and tells end of file the way a C stream does: the
// end is reached once a read has asked for a byte that was not there. A stream
// that reports an error delivers no more bytes and so ends like the end of file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

class clsDatalogInput {
public:
    // Bytes fetched from the stream per call.
    static constexpr std::size_t kChunk = std::size_t(1) << 18;
    // Bytes already consumed that stay in the buffer when it is refilled.
    static constexpr std::size_t kHistory = 8192;
    // The longest stretch one request may ask to see at once.
    static constexpr std::size_t kMaxRequest = 4096;

    clsDatalogInput();
    clsDatalogInput(const clsDatalogInput&) = delete;
    clsDatalogInput& operator=(const clsDatalogInput&) = delete;

    // Starts reading `file` from its current position, which is taken as offset 0
    // of a freshly opened stream. The stream stays owned by the caller.
    void Attach(std::FILE* file);
    // Someone who takes in the stream's bytes along with the reading (a hash of the
    // file's contents, say): each byte is passed once, in file order, as the input
    // fetches it; bytes fetched again after a seek back are not passed again.
    using Tap = void (*)(const unsigned char* data, std::size_t size, void* context);
    // Sets the tap (null: none). It sees the stream from its first byte when set
    // before the first fetch; set later, it is passed nothing.
    void SetTap(Tap tap, void* context) {
        tap_ = tap;
        tapContext_ = context;
    }
    // How many bytes from the start of the stream the tap has been passed. A seek past
    // the bytes fetched so far (which reading does not do) stops the tap there, so
    // that it has always seen a whole first stretch of the stream.
    std::int64_t Tapped() const { return tapped_; }
    void Detach();
    bool IsAttached() const { return file_ != nullptr; }

    // File offset of the next byte to be read.
    std::int64_t Position() const { return bufferOffset_ + (cursor_ - data_); }

    // True once a read met the end of the stream (or an error of the stream).
    bool AtEnd() const { return atEnd_; }

    // Takes n bytes. When fewer are left, takes what is there, marks the end and
    // returns false.
    bool Read(void* destination, std::size_t n) {
        if (n <= static_cast<std::size_t>(limit_ - cursor_)) {
            std::memcpy(destination, cursor_, n);
            cursor_ += n;
            return true;
        }
        return ReadSlow(destination, n);
    }

    // The next byte, or -1 (and the end marked) when there is none.
    int Get() {
        if (cursor_ < limit_) return *cursor_++;
        return GetSlow();
    }

    // Makes at least n bytes (n <= kMaxRequest) visible from the read position, as
    // far as the stream has them; returns how many are visible.
    std::size_t Ensure(std::size_t n) {
        std::size_t have = static_cast<std::size_t>(limit_ - cursor_);
        return have >= n ? have : Fill(n);
    }
    const unsigned char* Data() const { return cursor_; }
    std::size_t Available() const { return static_cast<std::size_t>(limit_ - cursor_); }
    // Consumes n visible bytes.
    void Skip(std::size_t n) { cursor_ += n; }
    // Consumes the visible bytes before `next`, a pointer from Data() onwards.
    void MoveTo(const unsigned char* next) { cursor_ = data_ + (next - data_); }
    // Marks the end, as a read that found nothing more does.
    void MarkEnd() { atEnd_ = true; }

    // Moves the read position; clears the end mark. Within the buffer this costs
    // nothing; elsewhere the stream itself is positioned. Returns false when the
    // stream cannot be positioned there.
    bool Seek(std::int64_t position);

    // Outcome of reading a zero-terminated text.
    enum class TextRead { terminated, limitReached, endOfFile };
    // Takes bytes up to and including a zero byte, at most `limit` bytes
    // (limit <= kMaxRequest). On `terminated` the text's bytes (without the zero)
    // are in `text`, valid until the next read.
    TextRead ReadZeroTerminated(std::size_t limit, std::string_view& text);

    // Reads one line of at most maxChars bytes (maxChars <= kMaxRequest), its line
    // feed included when it has one within that length; the rest of a longer line
    // is left for the next call. Returns false when no byte was left. `cutByEnd`
    // tells a line that the end of the stream cut before its line feed.
    bool ReadLine(std::size_t maxChars, std::string_view& line, bool& cutByEnd);

private:
    bool ReadSlow(void* destination, std::size_t n);
    int GetSlow();
    std::size_t Fill(std::size_t n);

    std::FILE* file_ = nullptr;
    std::vector<unsigned char> storage_;
    unsigned char* data_ = nullptr;    // start of the buffered bytes
    unsigned char* cursor_ = nullptr;  // next byte to read
    unsigned char* limit_ = nullptr;   // end of the buffered bytes
    std::int64_t bufferOffset_ = 0;    // file offset of data_[0]
    bool sourceDone_ = false;          // the stream has delivered its last byte
    bool atEnd_ = false;
    Tap tap_ = nullptr;
    void* tapContext_ = nullptr;
    std::int64_t tapped_ = 0;
};

// The comma-separated fields of one text line, taken one by one. The comma is the
// only separator; the last field keeps the line feed that ends the line.
class clsTextFields {
public:
    explicit clsTextFields(std::string_view line) : rest_(line), done_(line.empty()) {}

    // The next field; false when the line has no further field.
    bool Next(std::string_view& field) {
        if (done_) return false;
        std::size_t comma = rest_.find(',');
        if (comma == std::string_view::npos) {
            field = rest_;
            rest_ = {};
            done_ = true;
        } else {
            field = rest_.substr(0, comma);
            rest_.remove_prefix(comma + 1);
        }
        return true;
    }

private:
    std::string_view rest_;
    bool done_;
};
