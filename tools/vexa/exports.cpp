// The records of one import as CSV and GeoJSON, from the record stream.
#include "tools/vexa/exports.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "tools/vexa/cli.h"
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

std::string JsonNumber(double v) { return std::isfinite(v) ? FormatDouble(v) : "null"; }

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
    explicit CsvSink(OutputFile& out) : out_(out), spool_(out) {}

    void BeginTask(const StreamTask& task) override {
        prefix_ = CsvField(task.key) + "," + std::to_string(task.batch) + ",";
        Columns(task);
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (slots_.size() != task.channels.size()) Columns(task);
        line_ = prefix_;
        line_ += IsoTime(r.time);
        for (double v : {r.x, r.y}) (line_ += ',') += FormatDouble(v);
        (line_ += ',') += std::to_string(r.status);
        (line_ += ',') += r.inOperation ? '1' : '0';
        for (double v : {r.elapsed, r.distance, r.width}) (line_ += ',') += FormatDouble(v);
        cells_.assign(width_, std::string());
        for (std::size_t i = 0; i < slots_.size() && i < r.values.size(); ++i)
            if (!std::isnan(r.values[i])) cells_[slots_[i]] = FormatDouble(r.values[i]);
        for (const auto& c : cells_) (line_ += ',') += c;
        line_ += '\n';
        if (segments_.empty() || segments_.back().width != width_) segments_.push_back({rowEnds_.size(), width_});
        std::fwrite(line_.data(), 1, line_.size(), spool_.File());
        written_ += line_.size();
        rowEnds_.push_back(written_);
    }

    void Finish() override {
        std::string header = "task,batch,time,x,y,status,in_operation,elapsed,distance,width";
        for (const auto& name : names_) (header += ',') += CsvField(name);
        header += '\n';
        out_.Put(header);
        std::FILE* f = spool_.File();
        if (std::fflush(f) != 0 || std::ferror(f)) Fail(spool_.Path() + ": cannot write the CSV rows: " + std::strerror(errno));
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
    }

    void Copy(std::FILE* f, std::uint64_t bytes, std::vector<char>& buffer) {
        while (bytes > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
            std::size_t got = std::fread(buffer.data(), 1, want, f);
            if (got == 0) Fail(spool_.Path() + ": cannot read the CSV rows back");
            out_.Put(buffer.data(), got);
            bytes -= got;
        }
    }

    OutputFile& out_;
    Spool spool_;
    std::vector<std::string> names_;
    std::map<std::string, std::size_t> index_;
    std::vector<std::size_t> slots_;
    std::size_t width_ = 0;
    std::string prefix_, line_;
    std::vector<std::string> cells_;
    std::vector<Segment> segments_;
    std::vector<std::uint64_t> rowEnds_;
    std::uint64_t written_ = 0;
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
        f += "{\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [";
        f += JsonNumber(r.x) + ", " + JsonNumber(r.y) + "]}, \"properties\": {\"task\": " + taskText_ +
             ", \"batch\": " + batchText_ + ", \"time\": " + JsonString(IsoTime(r.time)) +
             ", \"status\": " + std::to_string(r.status) + ", \"in_operation\": " + (r.inOperation ? "true" : "false") +
             ", \"elapsed\": " + JsonNumber(r.elapsed) + ", \"distance\": " + JsonNumber(r.distance) +
             ", \"width\": " + JsonNumber(r.width);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            f += ", ";
            f += names_[i];
            f += ": ";
            f += JsonNumber(i < r.values.size() ? r.values[i] : NAN);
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
    std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeCsvSink(OutputFile& out) { return std::make_unique<CsvSink>(out); }
std::unique_ptr<RecordSink> MakeGeoJsonSink(OutputFile& out) { return std::make_unique<GeoJsonSink>(out); }

}  // namespace vexa
