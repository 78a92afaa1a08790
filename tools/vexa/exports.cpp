// The records of one import as CSV and GeoJSON, from the record stream.
#include "tools/vexa/exports.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "tools/vexa/cli.h"
#include "tools/vexa/gpkg.h"
#include "tools/vexa/paths.h"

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

// Numbers are appended in place, in the form FormatDouble gives them (the rows are built
// without temporaries: they are most of the exports' time).
void AppendFinite(std::string& out, double v) {
    // A whole number below 100 000 reads the same in the shortest form as an integer
    // (fixed notation wins there), and is much quicker to write as one.
    if (v > -100000.0 && v < 100000.0 && v == std::trunc(v) && !(v == 0.0 && std::signbit(v))) {
        char buffer[8];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(v));
        out.append(buffer, result.ptr);
        return;
    }
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr);
}

// Readings are held from one record to the next: each column keeps the text of its last
// value.
class Numbers {
public:
    void Finite(std::string& out, std::size_t column, double v) {
        if (slots_.size() <= column) slots_.resize(column + 1);
        Slot& s = slots_[column];
        if (s.size && std::memcmp(&s.value, &v, sizeof v) == 0) {
            out.append(s.text, s.size);
            return;
        }
        std::size_t before = out.size();
        AppendFinite(out, v);
        s.size = std::min(out.size() - before, sizeof s.text);
        std::memcpy(s.text, out.data() + before, s.size);
        s.value = v;
    }
    void Json(std::string& out, std::size_t column, double v) {
        if (std::isfinite(v))
            Finite(out, column, v);
        else
            out += "null";
    }
    // A number the module passed as NaN (a reading that is none) is an empty cell,
    // which pandas and GDAL read as missing.
    void Csv(std::string& out, std::size_t column, double v) {
        if (std::isnan(v)) return;
        if (std::isinf(v))
            out += v > 0 ? "inf" : "-inf";
        else
            Finite(out, column, v);
    }

private:
    struct Slot {
        double value = 0.0;
        char text[32];
        std::size_t size = 0;
    };
    std::vector<Slot> slots_;
};

void AppendInt(std::string& out, std::int64_t v) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr);
}

// A file the CSV rows wait in: beside the output for a regular file, else in the
// system's temporary folder. It is removed when done.
class Spool {
public:
    explicit Spool(const OutputFile& out) {
        namespace fs = std::filesystem;
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string name = "vexa-" + std::to_string(stamp) + ".rows";
        std::error_code ec;
        if (out.IsStream()) {
            fs::path folder = fs::temp_directory_path(ec);
            path_ = ec ? name : Utf8Path(folder / PathOf(name));
        } else {
            path_ = out.Target() + ".rows";
        }
        file_ = OpenFile(path_, "w+b");
        if (!file_) Fail(path_ + ": cannot write the CSV rows: " + std::strerror(errno));
    }
    ~Spool() {
        if (file_) std::fclose(file_);
        RemoveFile(path_);
    }
    std::FILE* File() const { return file_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

class CsvSink final : public RecordSink {
public:
    // A regular file gets the rows straight after a header of the columns known at the
    // first record; only when a later task brings more columns are they read back and
    // written again with the wider header. Any other output has its rows spooled.
    explicit CsvSink(OutputFile& out) : out_(out), direct_(!out.IsStream()) {
        if (!direct_) spool_ = std::make_unique<Spool>(out);
    }

    void BeginTask(const StreamTask& task) override {
        prefix_ = CsvField(task.key) + "," + std::to_string(task.batch) + ",";
        Columns(task);
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (slots_.size() != task.channels.size()) Columns(task);
        line_ = prefix_;
        line_ += times_.Iso(r.time);
        numbers_.Csv(line_ += ',', 0, r.x);
        numbers_.Csv(line_ += ',', 1, r.y);
        AppendInt(line_ += ',', r.status);
        (line_ += ',') += r.inOperation ? '1' : '0';
        numbers_.Csv(line_ += ',', 2, r.elapsed);
        numbers_.Csv(line_ += ',', 3, r.distance);
        numbers_.Csv(line_ += ',', 4, r.width);
        for (std::size_t column = 0; column < width_; ++column) {
            line_ += ',';
            std::size_t slot = slotOfColumn_[column];
            if (slot < r.values.size()) numbers_.Csv(line_, 5 + column, r.values[slot]);
        }
        line_ += '\n';
        if (segments_.empty() || segments_.back().width != width_) segments_.push_back({rowEnds_.size(), width_});
        if (direct_ && headerColumns_ == kNoHeader) {
            headerColumns_ = names_.size();
            out_.Put(Header());
        }
        std::fwrite(line_.data(), 1, line_.size(), direct_ ? out_.File() : spool_->File());
        written_ += line_.size();
        rowEnds_.push_back(written_);
    }

    void Finish() override {
        if (direct_) {
            if (headerColumns_ == kNoHeader) out_.Put(Header());
            if (headerColumns_ == kNoHeader || headerColumns_ == names_.size()) return;
            // The rows go aside and come back after the wider header (which, with the
            // cells added, is never shorter than what it overwrites).
            std::FILE* f = out_.File();
            spool_ = std::make_unique<Spool>(out_);
            std::vector<char> buffer(1 << 20);
            if (std::fflush(f) != 0 || std::fseek(f, static_cast<long>(headerBytes_), SEEK_SET) != 0)
                Fail(out_.Path() + ": cannot read the CSV rows back: " + std::strerror(errno));
            for (std::uint64_t left = written_; left > 0;) {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                std::size_t got = std::fread(buffer.data(), 1, want, f);
                if (got == 0) Fail(out_.Path() + ": cannot read the CSV rows back");
                std::fwrite(buffer.data(), 1, got, spool_->File());
                left -= got;
            }
            if (std::fseek(f, 0, SEEK_SET) != 0) Fail(out_.Path() + ": cannot write: " + std::strerror(errno));
        }
        out_.Put(Header());
        std::FILE* f = spool_->File();
        if (std::fflush(f) != 0 || std::ferror(f)) Fail(spool_->Path() + ": cannot write the CSV rows: " + std::strerror(errno));
        std::rewind(f);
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
            const std::string pad(total - segments_[s].width, ',');
            for (std::size_t row = firstRow; row < endRow; ++row) {
                Copy(f, rowEnds_[row] - 1 - at, buffer);
                std::fgetc(f);  // the row's newline
                out_.Put(pad + "\n");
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
        std::string header = "task,batch,time,x,y,status,in_operation,elapsed,distance,width";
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
    }

    void Copy(std::FILE* f, std::uint64_t bytes, std::vector<char>& buffer) {
        while (bytes > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
            std::size_t got = std::fread(buffer.data(), 1, want, f);
            if (got == 0) Fail(spool_->Path() + ": cannot read the CSV rows back");
            out_.Put(buffer.data(), got);
            bytes -= got;
        }
    }

    OutputFile& out_;
    const bool direct_;
    std::unique_ptr<Spool> spool_;
    std::size_t headerColumns_ = kNoHeader;
    std::size_t headerBytes_ = 0;
    std::vector<std::string> names_;
    std::map<std::string, std::size_t> index_;
    std::vector<std::size_t> slots_, slotOfColumn_;
    std::size_t width_ = 0;
    std::string prefix_, line_;
    std::vector<Segment> segments_;
    std::vector<std::uint64_t> rowEnds_;
    std::uint64_t written_ = 0;
    TimeText times_;
    Numbers numbers_;
};

class GeoJsonSink final : public RecordSink {
public:
    explicit GeoJsonSink(OutputFile& out) : out_(out) { out_.Put("{\"type\": \"FeatureCollection\", \"features\": ["); }

    void BeginTask(const StreamTask& task) override {
        taskText_ = JsonString(task.key);
        batchText_ = std::to_string(task.batch);
        Names(task);
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (names_.size() != task.channels.size()) Names(task);
        std::string& f = text_;
        f = first_ ? "\n" : ",\n";
        first_ = false;
        if (std::isfinite(r.x) && std::isfinite(r.y)) {
            f += "{\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [";
            numbers_.Json(f, 0, r.x);
            f += ", ";
            numbers_.Json(f, 1, r.y);
            f += "]}, \"properties\": {\"task\": ";
        } else {
            // A record without a position (the store's empty point) is a feature without
            // geometry: a point of null coordinates is no GeoJSON.
            f += "{\"type\": \"Feature\", \"geometry\": null, \"properties\": {\"task\": ";
        }
        f += taskText_;
        f += ", \"batch\": ";
        f += batchText_;
        f += ", \"time\": \"";
        f += times_.Iso(r.time);
        f += "\", \"status\": ";
        AppendInt(f, r.status);
        f += r.inOperation ? ", \"in_operation\": true" : ", \"in_operation\": false";
        numbers_.Json(f += ", \"elapsed\": ", 2, r.elapsed);
        numbers_.Json(f += ", \"distance\": ", 3, r.distance);
        numbers_.Json(f += ", \"width\": ", 4, r.width);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            f += ", ";
            f += names_[i];
            f += ": ";
            numbers_.Json(f, 5 + i, i < r.values.size() ? r.values[i] : NAN);
        }
        f += "}}";
        out_.Put(f);
    }

    void Finish() override { out_.Put(first_ ? "]}\n" : "\n]}\n"); }

private:
    void Names(const StreamTask& task) {
        names_.clear();
        for (const auto& c : task.channels) names_.push_back(JsonString(ExportName(c)));
    }

    OutputFile& out_;
    bool first_ = true;
    std::string taskText_, batchText_, text_;
    TimeText times_;
    Numbers numbers_;
    std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeCsvSink(OutputFile& out) { return std::make_unique<CsvSink>(out); }
std::unique_ptr<RecordSink> MakeGeoJsonSink(OutputFile& out) { return std::make_unique<GeoJsonSink>(out); }

}  // namespace vexa
