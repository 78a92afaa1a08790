// The records of one import as CSV and GeoJSON, from the record stream.
#include "tools/vexa/export/exports.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/temp_file.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/export/number_text.h"
#include "tools/vexa/store/gpkg.h"

namespace vexa {

// The record column is the channel's name, with a number after it where the name was
// taken; the CSV's own task, batch, x and y are taken too.
std::string ExportName(const StreamChannel& c) {
    std::string name = c.column.empty() ? c.name : c.column;
    if (!c.unit.empty()) return name + " [" + c.unit + "]";
    for (const char* own : {"task", "batch", "x", "y"})
        if (name == own) return name + "_2";
    return name;
}

namespace {

// Writes a literal without measuring it.
template <std::size_t N>
char* Put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + (N - 1);
}
char* Put(char* out, const std::string& text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* PutInt(char* out, std::int64_t v) { return std::to_chars(out, out + 24, v).ptr; }

// The room a number takes in a row at most (its text is copied whole, in one piece).
constexpr std::size_t kNumberRoom = kShortestTextMax;

// Where a block's bytes go: an output file or the CSV's spool, each keeping the
// reason of its first failed write.
using BlockSink = std::function<void(const char*, std::size_t)>;

// Bytes on their way to a file, in blocks of 1 MiB: a row is written straight into the
// block, and the block goes to the file when a row no longer fits.
class Block {
public:
    explicit Block(BlockSink sink) : sink_(std::move(sink)), data_(new char[kSize]), size_(kSize) {}

    // Room for n more bytes; Done gives the end of what was written there.
    char* Room(std::size_t n) {
        if (size_ - used_ < n) Drain(n);
        return data_.get() + used_;
    }
    void Done(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
    // Writes what the block holds (a failed write is told when its file is flushed).
    void Drain(std::size_t room = 0) {
        if (used_) sink_(data_.get(), used_);
        used_ = 0;
        if (room > size_) {
            data_.reset(new char[room]);
            size_ = room;
        }
    }
    void To(BlockSink sink) {
        Drain();
        sink_ = std::move(sink);
    }

private:
    static constexpr std::size_t kSize = 1 << 20;
    BlockSink sink_;
    std::unique_ptr<char[]> data_;
    std::size_t size_, used_ = 0;
};

BlockSink To(OutputFile& out) {
    return [&out](const char* data, std::size_t size) { out.Put(data, size); };
}

}  // namespace

// The texts of a record's numbers and time, made once between the exports: each slot
// holds the text of the value last written there, and the other export, or the next
// record (readings are held from one record to the next), finds it made.
class ExportText {
public:
    static constexpr std::size_t kChannelSlot = 6;

    // A finite number by its place in the record: 0 to 5 for x, y, elapsed, distance,
    // task_distance and width, kChannelSlot + k for the task's k-th channel. Needs
    // kNumberRoom bytes at out.
    char* Finite(char* out, std::size_t slot, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        if (slot >= slots_.size() || slots_[slot].bits != bits || slots_[slot].size == 0) Make(slot, v, bits);
        const Slot& s = slots_[slot];
        std::memcpy(out, s.text, sizeof s.text);
        return out + s.size;
    }
    // A number the module passed as NaN (a reading that is none) is null.
    char* Json(char* out, std::size_t slot, double v) {
        return std::isfinite(v) ? Finite(out, slot, v) : Put(out, "null");
    }
    // ... and an empty cell, which pandas and GDAL read as missing.
    char* Csv(char* out, std::size_t slot, double v) {
        if (std::isnan(v)) return out;
        if (std::isinf(v)) return v > 0 ? Put(out, "inf") : Put(out, "-inf");
        return Finite(out, slot, v);
    }
    // ISO 8601 UTC; the text lives until another time is asked for.
    const std::string& Time(double t) {
        std::uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        if (bits != timeBits_ || !haveTime_) {
            time_ = times_.Iso(t);
            timeBits_ = bits;
            haveTime_ = true;
        }
        return time_;
    }

private:
    [[gnu::noinline]] void Make(std::size_t slot, double v, std::uint64_t bits) {
        if (slot >= slots_.size()) slots_.resize(slot + 1);
        Slot& s = slots_[slot];
        s.size = static_cast<std::size_t>(ShortestText(s.text, v) - s.text);
        s.bits = bits;
    }

    struct Slot {
        std::uint64_t bits = 0;
        std::size_t size = 0;
        char text[kNumberRoom];
    };
    std::vector<Slot> slots_;
    TimeText times_;
    std::string time_;
    std::uint64_t timeBits_ = 0;
    bool haveTime_ = false;
};

std::shared_ptr<ExportText> MakeExportText() { return std::make_shared<ExportText>(); }

namespace {

// A file the CSV rows wait in: an anonymous file of vexa's own (see temp_file.h), beside
// the output for a regular file, else in the system's temporary folder. It is gone once
// closed.
class Spool {
public:
    explicit Spool(const OutputFile& out) : where_(out.IsStream() ? TemporaryFolder() : ParentFolder(out.Target())) {
        if (where_.empty()) where_.push_back('.');
        std::string what = "the CSV rows of ";
        what.append(out.Path());
        file_ = out.IsStream() ? AnonymousTemporaryFile(what) : AnonymousFileBeside(out.Target(), what);
        what_ = "a temporary file for ";
        what_.append(what);
    }
    ~Spool() {
        if (file_) std::fclose(file_);
    }
    std::FILE* File() const { return file_; }
    void Put(const char* data, std::size_t size) {
        if (error_ || !size) return;
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) error_ = errno ? errno : EIO;
    }
    // Writes out what is buffered and goes back to the first row; fails naming the folder
    // and the reason of the first write that failed.
    void Rewind() {
        errno = 0;
        if (!error_ && (std::fflush(file_) != 0 || std::ferror(file_))) error_ = errno ? errno : EIO;
        if (error_) Fail(where_ + ": cannot write " + what_ + " there: " + std::strerror(error_));
        std::rewind(file_);
    }
    [[noreturn]] void FailRead() const {
        std::string message = where_ + ": cannot read back " + what_ + " there";
        if (errno) message.append(": ").append(std::strerror(errno));
        Fail(message);
    }

private:
    std::string where_, what_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

class CsvSink final : public RecordSink {
public:
    // A regular file gets the rows straight after a header of the columns known at the
    // first record; only when a later task brings more columns are they read back and
    // written again with the wider header. Any other output has its rows spooled.
    CsvSink(OutputFile& out, std::shared_ptr<ExportText> text)
        : out_(out), direct_(!out.IsStream()), text_(text ? std::move(text) : MakeExportText()), block_(To(out)) {
        if (!direct_) {
            spool_ = std::make_unique<Spool>(out);
            Spool* spool = spool_.get();
            block_.To([spool](const char* data, std::size_t size) { spool->Put(data, size); });
        }
    }

    void BeginTask(const StreamTask& task) override {
        prefix_ = CsvField(task.key) + "," + std::to_string(task.batch) + ",";
        Columns(task);
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (slots_.size() != task.channels.size()) Columns(task);
        if (segments_.empty() || segments_.back().width != width_) segments_.push_back({rowEnds_.size(), width_});
        if (direct_ && headerColumns_ == kNoHeader) {
            headerColumns_ = names_.size();
            const std::string header = Header();
            char* p = block_.Room(header.size());
            block_.Done(Put(p, header));
        }
        const std::string& time = text_->Time(r.time);
        ExportText& t = *text_;
        char* const start = block_.Room(room_ + time.size());
        char* p = Put(start, prefix_);
        p = Put(p, time);
        *p++ = ',';
        p = t.Csv(p, 0, r.x);
        *p++ = ',';
        p = t.Csv(p, 1, r.y);
        *p++ = ',';
        p = PutInt(p, r.status);
        *p++ = ',';
        *p++ = r.inOperation ? '1' : '0';
        *p++ = ',';
        p = t.Csv(p, 2, r.elapsed);
        *p++ = ',';
        p = t.Csv(p, 3, r.distance);
        *p++ = ',';
        p = t.Csv(p, 4, r.taskDistance);
        *p++ = ',';
        p = t.Csv(p, 5, r.width);
        const std::size_t values = r.values.size();
        for (std::size_t column = 0; column < width_; ++column) {
            *p++ = ',';
            const std::size_t slot = slotOfColumn_[column];
            if (slot < values) p = t.Csv(p, ExportText::kChannelSlot + slot, r.values[slot]);
        }
        *p++ = '\n';
        block_.Done(p);
        written_ += static_cast<std::uint64_t>(p - start);
        rowEnds_.push_back(written_);
    }

    void Finish() override {
        block_.Drain();
        if (direct_) {
            if (headerColumns_ == kNoHeader) out_.Put(Header());
            if (headerColumns_ == kNoHeader || headerColumns_ == names_.size()) return;
            // The rows go aside and come back after the wider header (which, with the
            // cells added, is never shorter than what it overwrites).
            // A write that failed is told before the rows are read back.
            out_.Flush();
            std::FILE* f = out_.File();
            spool_ = std::make_unique<Spool>(out_);
            std::vector<char> buffer(1 << 20);
            if (std::fseek(f, static_cast<long>(headerBytes_), SEEK_SET) != 0)
                Fail(out_.Path() + ": cannot read the CSV rows back: " + std::strerror(errno));
            for (std::uint64_t left = written_; left > 0;) {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                errno = 0;
                std::size_t got = std::fread(buffer.data(), 1, want, f);
                if (got == 0)
                    Fail(out_.Path() + ": cannot read the CSV rows back" +
                         (errno ? std::string(": ") + std::strerror(errno) : std::string()));
                spool_->Put(buffer.data(), got);
                left -= got;
            }
            if (std::fseek(f, 0, SEEK_SET) != 0) Fail(out_.Path() + ": cannot write: " + std::strerror(errno));
        }
        out_.Put(Header());
        spool_->Rewind();
        std::FILE* f = spool_->File();
        // Rows written before a later task brought more columns get empty cells.
        const std::size_t total = names_.size();
        std::vector<char> buffer(1 << 20);
        std::uint64_t at = 0;
        for (std::size_t s = 0; s < segments_.size(); ++s) {
            std::size_t firstRow = segments_[s].firstRow;
            std::size_t endRow = s + 1 < segments_.size() ? segments_[s + 1].firstRow : rowEnds_.size();
            std::uint64_t end = endRow ? rowEnds_[endRow - 1] : 0;
            if (segments_[s].width == total) {
                Copy(f, end - at, buffer);
                at = end;
                continue;
            }
            const std::string pad = std::string(total - segments_[s].width, ',') + "\n";
            for (std::size_t row = firstRow; row < endRow; ++row) {
                Copy(f, rowEnds_[row] - 1 - at, buffer);
                std::fgetc(f);  // the row's newline
                out_.Put(pad);
                at = rowEnds_[row];
            }
        }
    }

private:
    struct Segment {
        std::size_t firstRow;
        std::size_t width;
    };
    static constexpr std::size_t kNoHeader = SIZE_MAX;

    std::string Header() {
        std::string header = "task,batch,time,x,y,status,in_operation,elapsed,distance,task_distance,width";
        for (const auto& name : names_) (header += ',') += CsvField(name);
        header += '\n';
        headerBytes_ = header.size();
        return header;
    }

    void Columns(const StreamTask& task) {
        slots_.clear();
        for (const auto& c : task.channels) {
            std::string key = c.column + '\x1f' + c.unit;
            auto [it, added] = index_.emplace(key, names_.size());
            if (added) names_.push_back(ExportName(c));
            slots_.push_back(it->second);
        }
        width_ = 0;
        for (std::size_t s : slots_) width_ = std::max(width_, s + 1);
        slotOfColumn_.assign(width_, SIZE_MAX);
        for (std::size_t k = 0; k < slots_.size(); ++k) slotOfColumn_[slots_[k]] = k;
        // The prefix, the status and a number a field, each after its comma, and the newline.
        room_ = prefix_.size() + 24 + (7 + width_) * (kNumberRoom + 1) + 1;
    }

    void Copy(std::FILE* f, std::uint64_t bytes, std::vector<char>& buffer) {
        while (bytes > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
            errno = 0;
            std::size_t got = std::fread(buffer.data(), 1, want, f);
            if (got == 0) spool_->FailRead();
            out_.Put(buffer.data(), got);
            bytes -= got;
        }
    }

    OutputFile& out_;
    const bool direct_;
    std::shared_ptr<ExportText> text_;
    std::unique_ptr<Spool> spool_;
    Block block_;
    std::size_t headerColumns_ = kNoHeader;
    std::size_t headerBytes_ = 0;
    std::vector<std::string> names_;
    std::map<std::string, std::size_t> index_;
    std::vector<std::size_t> slots_, slotOfColumn_;
    std::size_t width_ = 0;
    std::size_t room_ = 0;  // the most a row takes, besides its time
    std::string prefix_;
    std::vector<Segment> segments_;
    std::vector<std::uint64_t> rowEnds_;
    std::uint64_t written_ = 0;
};

class GeoJsonSink final : public RecordSink {
public:
    GeoJsonSink(OutputFile& out, std::shared_ptr<ExportText> text)
        : text_(text ? std::move(text) : MakeExportText()), block_(To(out)) {
        char* p = block_.Room(64);
        block_.Done(Put(p, "{\"type\": \"FeatureCollection\", \"features\": ["));
    }

    void BeginTask(const StreamTask& task) override {
        const std::string rest = JsonString(task.key) + ", \"batch\": " + std::to_string(task.batch) + ", \"time\": \"";
        pointTail_ = "]}, \"properties\": {\"task\": " + rest;
        unplaced_ = "{\"type\": \"Feature\", \"geometry\": null, \"properties\": {\"task\": " + rest;
        Names(task);
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (names_.size() != task.channels.size()) Names(task);
        const std::string& time = text_->Time(r.time);
        ExportText& t = *text_;
        char* p = block_.Room(room_ + time.size());
        p = first_ ? Put(p, "\n") : Put(p, ",\n");
        first_ = false;
        if (std::isfinite(r.x) && std::isfinite(r.y)) {
            p = Put(p, "{\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [");
            p = t.Finite(p, 0, r.x);
            p = Put(p, ", ");
            p = t.Finite(p, 1, r.y);
            p = Put(p, pointTail_);
        } else {
            // A record without a position (the store's empty point) is a feature without
            // geometry: a point of null coordinates is no GeoJSON.
            p = Put(p, unplaced_);
        }
        p = Put(p, time);
        p = Put(p, "\", \"status\": ");
        p = PutInt(p, r.status);
        p = r.inOperation ? Put(p, ", \"in_operation\": true") : Put(p, ", \"in_operation\": false");
        p = t.Json(Put(p, ", \"elapsed\": "), 2, r.elapsed);
        p = t.Json(Put(p, ", \"distance\": "), 3, r.distance);
        p = t.Json(Put(p, ", \"task_distance\": "), 4, r.taskDistance);
        p = t.Json(Put(p, ", \"width\": "), 5, r.width);
        const std::size_t values = r.values.size();
        for (std::size_t i = 0; i < names_.size(); ++i)
            p = t.Json(Put(p, names_[i]), ExportText::kChannelSlot + i, i < values ? r.values[i] : NAN);
        block_.Done(Put(p, "}}"));
    }

    void Finish() override {
        char* p = block_.Room(8);
        block_.Done(first_ ? Put(p, "]}\n") : Put(p, "\n]}\n"));
        block_.Drain();
    }

private:
    void Names(const StreamTask& task) {
        names_.clear();
        std::size_t bytes = 0;
        for (const auto& c : task.channels) {
            names_.push_back(", " + JsonString(ExportName(c)) + ": ");
            bytes += names_.back().size();
        }
        // Everything but the time: the text around the fields, the longer of the two
        // heads, the names and a number each.
        room_ = 256 + std::max(pointTail_.size(), unplaced_.size()) + bytes + (6 + names_.size()) * kNumberRoom;
    }

    std::shared_ptr<ExportText> text_;
    Block block_;
    bool first_ = true;
    std::string pointTail_, unplaced_;  // from the task's properties to the time's text
    std::vector<std::string> names_;    // ", \"name\": " a channel
    std::size_t room_ = 0;
};

}  // namespace

std::unique_ptr<RecordSink> MakeCsvSink(OutputFile& out, std::shared_ptr<ExportText> text) {
    return std::make_unique<CsvSink>(out, std::move(text));
}
std::unique_ptr<RecordSink> MakeGeoJsonSink(OutputFile& out, std::shared_ptr<ExportText> text) {
    return std::make_unique<GeoJsonSink>(out, std::move(text));
}

}  // namespace vexa
