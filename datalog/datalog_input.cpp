/*
 * Serves reads from one block of memory that slides forward over a stream. The inline reads in the
 * header take bytes between `cursor_` and `limit_`, and fall through to the slow paths here when
 * too few are visible; those go through `Fill`, the one place that reads the stream and feeds the
 * tap. `Seek` moves within the block when it can and otherwise empties it, so that the next read
 * refills it from the new place.
 */
#include "datalog/datalog_input.h"

#include <algorithm>

namespace {

// Positions a stream at a 64-bit offset.
bool SeekStream(std::FILE* file, std::int64_t position) {
#if defined(_WIN32)
    // `long` has 32 bits on Windows, so plain `fseek` could not reach offsets past 2 GiB.
    return _fseeki64(file, position, SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

}  // namespace

clsDatalogInput::clsDatalogInput()
    : storage_(kHistory + kChunk + kMaxRequest) {
    data_ = cursor_ = limit_ = storage_.data();
}

// The tap stays set across streams; only its count starts again.
void clsDatalogInput::Attach(std::FILE* file) {
    file_ = file;
    cursor_ = limit_ = data_;
    bufferOffset_ = 0;
    sourceDone_ = false;
    atEnd_ = false;
    tapped_ = 0;
}

void clsDatalogInput::Detach() { Attach(nullptr); }

std::size_t clsDatalogInput::Fill(std::size_t n) {
    // Keep up to kHistory consumed bytes in front of the read position, drop the
    // rest, and move what is kept to the start of the storage.
    unsigned char* keepFrom = cursor_ - std::min<std::size_t>(kHistory, cursor_ - data_);
    if (keepFrom != data_) {
        std::size_t shift = static_cast<std::size_t>(keepFrom - data_);
        std::memmove(data_, keepFrom, static_cast<std::size_t>(limit_ - keepFrom));
        // Offset and pointers shift together, so `Position()` stays the same. With the cursor at
        // index 20000, 11808 bytes are dropped and the cursor lands on 8192.
        bufferOffset_ += static_cast<std::int64_t>(shift);
        cursor_ -= shift;
        limit_ -= shift;
    }
    unsigned char* storageEnd = data_ + storage_.size();
    // The check for room matters: a request for zero bytes returns 0, which would be taken for the
    // end of the stream.
    while (file_ != nullptr && !sourceDone_ && static_cast<std::size_t>(limit_ - cursor_) < n &&
           limit_ < storageEnd) {
        std::size_t got = std::fread(limit_, 1, static_cast<std::size_t>(storageEnd - limit_), file_);
        // Nothing delivered: the end of the stream, or an error of the stream (a
        // folder, an I/O error, a medium pulled out). Both end the input.
        if (got == 0) sourceDone_ = true;
        if (tap_ != nullptr && got > 0) {
            // What the tap has not seen of these bytes, when they follow on what it has.
            const std::int64_t at = bufferOffset_ + (limit_ - data_);
            const std::int64_t end = at + static_cast<std::int64_t>(got);
            // With 1000 bytes tapped, a fetch of 700 from offset 600 passes on only its last 300.
            // A fetch starting past 1000 would leave a gap, so nothing is passed.
            if (at <= tapped_ && tapped_ < end) {
                const auto seen = static_cast<std::size_t>(tapped_ - at);
                tap_(limit_ + seen, got - seen, tapContext_);
                tapped_ = end;
            }
        }
        limit_ += got;
    }
    return static_cast<std::size_t>(limit_ - cursor_);
}

bool clsDatalogInput::ReadSlow(void* destination, std::size_t n) {
    auto* out = static_cast<unsigned char*>(destination);
    while (n > 0) {
        // Requests are capped at `kMaxRequest`, so a long read is copied in pieces. On failure the
        // destination keeps the bytes copied before the end.
        std::size_t have = Fill(std::min(n, kMaxRequest));
        if (have == 0) {
            atEnd_ = true;
            return false;
        }
        std::size_t take = std::min(have, n);
        std::memcpy(out, cursor_, take);
        cursor_ += take;
        out += take;
        n -= take;
    }
    return true;
}

int clsDatalogInput::GetSlow() {
    if (Fill(1) > 0) return *cursor_++;
    atEnd_ = true;
    return -1;
}

bool clsDatalogInput::Seek(std::int64_t position) {
    if (position < 0) return false;
    std::int64_t bufferEnd = bufferOffset_ + (limit_ - data_);
    // The offset just past the last buffered byte counts as inside; the next read then fetches
    // from where the stream stands.
    if (position >= bufferOffset_ && position <= bufferEnd) {
        cursor_ = data_ + (position - bufferOffset_);
        atEnd_ = false;
        return true;
    }
    if (file_ == nullptr) return false;
    // A successful seek resets only the end-of-file indicator, so the error indicator is cleared
    // here.
    std::clearerr(file_);
    if (!SeekStream(file_, position)) return false;
    bufferOffset_ = position;
    cursor_ = limit_ = data_;
    sourceDone_ = false;
    atEnd_ = false;
    return true;
}

clsDatalogInput::TextRead clsDatalogInput::ReadZeroTerminated(std::size_t limit, std::string_view& text) {
    std::size_t have = Ensure(limit);
    // `Ensure` may show more than `limit` bytes, and a zero beyond the limit must not count.
    std::size_t look = std::min(have, limit);
    const void* zero = std::memchr(cursor_, 0, look);
    if (zero != nullptr) {
        const auto* end = static_cast<const unsigned char*>(zero);
        text = std::string_view(reinterpret_cast<const char*>(cursor_), static_cast<std::size_t>(end - cursor_));
        cursor_ += (end - cursor_) + 1;
        return TextRead::terminated;
    }
    if (have >= limit) {
        // The bytes are consumed although `text` is left unset.
        cursor_ += limit;
        return TextRead::limitReached;
    }
    cursor_ += have;
    atEnd_ = true;
    return TextRead::endOfFile;
}

bool clsDatalogInput::ReadLine(std::size_t maxChars, std::string_view& line, bool& cutByEnd) {
    cutByEnd = false;
    std::size_t have = Ensure(maxChars);
    if (have == 0) {
        atEnd_ = true;
        return false;
    }
    std::size_t look = std::min(have, maxChars);
    const void* feed = std::memchr(cursor_, '\n', look);
    std::size_t length;
    if (feed != nullptr) {
        length = static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - cursor_) + 1;
    } else if (have >= maxChars) {
        // With `maxChars` 4, "abcdef\n" comes out as "abcd" and then "ef\n".
        length = maxChars;
    } else {
        // An unfinished last line is still delivered with true; the following call returns false.
        length = have;
        atEnd_ = true;
        cutByEnd = true;
    }
    line = std::string_view(reinterpret_cast<const char*>(cursor_), length);
    cursor_ += length;
    return true;
}
