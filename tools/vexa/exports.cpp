// The records of one import batch as CSV and GeoJSON.
#include "tools/vexa/exports.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "tools/vexa/cli.h"

namespace vexa {

namespace {

struct Columns {
    std::vector<std::string> names;
    std::map<std::string, std::size_t> index;
};

// The channel names of the batch's tasks (those of their machines), in order of creation.
Columns ChannelColumns(Store& store, std::int64_t batch) {
    Statement s(store.Handle(),
                "SELECT channel.name FROM channel JOIN element ON element.id = channel.element_id "
                "WHERE element.machine_id IN (SELECT task_machine.machine_id FROM task_machine "
                "JOIN task ON task.id = task_machine.task_id WHERE task.batch_id = ?) "
                "OR channel.id IN (SELECT record_value.channel_id FROM record_value JOIN record ON "
                "record.id = record_value.record_id JOIN task ON task.id = record.task_id WHERE task.batch_id = ?1) "
                "ORDER BY channel.id");
    s.Bind(1, batch);
    Columns c;
    while (s.Step()) {
        std::string name = s.Text(0);
        if (c.index.emplace(name, c.names.size()).second) c.names.push_back(name);
    }
    return c;
}

struct Record {
    std::int64_t id;
    std::string task;
    double time, x, y, elapsed, distance, width;
    std::int64_t status, inOperation;
    std::vector<std::optional<double>> values;
};

void ForEachRecord(Store& store, std::int64_t batch, const Columns& columns, const std::function<void(const Record&)>& f) {
    Statement records(store.Handle(),
                      "SELECT record.id, task.key, record.time, record.x, record.y, record.status, "
                      "record.in_operation, record.elapsed, record.distance, record.width FROM record "
                      "JOIN task ON task.id = record.task_id WHERE task.batch_id = ? ORDER BY task.id, record.seq");
    Statement values(store.Handle(),
                     "SELECT channel.name, record_value.value FROM record_value JOIN channel ON "
                     "channel.id = record_value.channel_id WHERE record_value.record_id = ?");
    records.Bind(1, batch);
    Record r;
    while (records.Step()) {
        r.id = records.Int(0);
        r.task = records.Text(1);
        r.time = records.Real(2);
        r.x = records.Real(3);
        r.y = records.Real(4);
        r.status = records.Int(5);
        r.inOperation = records.Int(6);
        r.elapsed = records.Real(7);
        r.distance = records.Real(8);
        r.width = records.Real(9);
        r.values.assign(columns.names.size(), std::nullopt);
        values.Bind(1, r.id);
        while (values.Step()) {
            auto it = columns.index.find(values.Text(0));
            if (it != columns.index.end()) r.values[it->second] = values.Real(1);
        }
        values.Reset();
        f(r);
    }
}

class OutputFile {
public:
    explicit OutputFile(const std::string& path) : path_(path), temp_(path + ".part") {
        file_ = OpenFile(temp_, "wb");
        if (!file_) Fail(path + ": cannot write: " + std::strerror(errno));
    }
    ~OutputFile() {
        if (file_) {
            std::fclose(file_);
            RemoveFile(temp_);
        }
    }
    void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }
    // Replaces the target only when everything was written.
    void Finish() {
        bool ok = std::ferror(file_) == 0;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        std::string why = ok ? MoveFileOver(temp_, path_) : std::strerror(errno);
        if (!why.empty()) {
            RemoveFile(temp_);
            Fail(path_ + ": cannot write: " + why);
        }
    }

private:
    std::string path_, temp_;
    std::FILE* file_ = nullptr;
};

std::string JsonNumber(double v) { return std::isfinite(v) ? FormatDouble(v) : "null"; }

}  // namespace

void WriteRecordsCsv(Store& store, std::int64_t batch, const std::string& path) {
    Columns columns = ChannelColumns(store, batch);
    OutputFile out(path);
    std::string header = "task,batch,time,x,y,status,in_operation,elapsed,distance,width";
    for (const auto& name : columns.names) (header += ',') += CsvField(name);
    out.Put(header + "\n");
    const std::string batchText = std::to_string(batch);
    ForEachRecord(store, batch, columns, [&](const Record& r) {
        std::string line = CsvField(r.task) + "," + batchText + "," + FormatDouble(r.time) + "," + FormatDouble(r.x) +
                           "," + FormatDouble(r.y) + "," + std::to_string(r.status) + "," +
                           std::to_string(r.inOperation) + "," + FormatDouble(r.elapsed) + "," +
                           FormatDouble(r.distance) + "," + FormatDouble(r.width);
        for (const auto& v : r.values) {
            line += ',';
            if (v) line += FormatDouble(*v);
        }
        out.Put(line + "\n");
    });
    out.Finish();
}

void WriteRecordsGeoJson(Store& store, std::int64_t batch, const std::string& path) {
    Columns columns = ChannelColumns(store, batch);
    OutputFile out(path);
    out.Put("{\"type\": \"FeatureCollection\", \"features\": [");
    bool first = true;
    ForEachRecord(store, batch, columns, [&](const Record& r) {
        std::string f = first ? "\n" : ",\n";
        first = false;
        f += "{\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [" + JsonNumber(r.x) + ", " +
             JsonNumber(r.y) + "]}, \"properties\": {\"task\": " + JsonString(r.task) + ", \"time\": " +
             JsonString(IsoTime(r.time));
        for (std::size_t i = 0; i < columns.names.size(); ++i)
            if (r.values[i]) ((((f += ", ") += JsonString(columns.names[i])) += ": ") += JsonNumber(*r.values[i]));
        out.Put(f + "}}");
    });
    out.Put(first ? "]}\n" : "\n]}\n");
    out.Finish();
}

}  // namespace vexa
