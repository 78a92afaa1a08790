// Stored tasks as a task data set.
#include "tools/vexa/export/isoxml.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>

#if defined(__linux__)
#include <fcntl.h>
#ifndef _WIN32
#include <sys/file.h>
#include <unistd.h>
#endif
#include <stdio.h>
#endif

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/export/isoxml_ddi.h"
#include "tools/vexa/store/record_stream.h"

namespace vexa {

namespace {

namespace fs = std::filesystem;

// Designators and names hold at most 32 characters.
constexpr std::size_t kNameLength = 32;
// A time log's records count their values in one byte.
constexpr std::size_t kMostValues = 255;
constexpr std::int64_t kMostTasks = 99999;
// Days from 1970-01-01 to 1980-01-01, where the time log's dates begin.
constexpr std::int64_t kDays1970To1980 = 3652;
constexpr std::int64_t kCheckEvery = 4096;

// The next code point of UTF-8 text at i (advancing i); U+FFFD for a byte that begins none.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 1) {
        ++i;
        return b;
    }
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond Unicode are no characters.
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A number as xs:decimal writes it: fixed, without exponent, trailing zeros dropped.
std::string Decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// An xs:dateTime in UTC.
std::string DateTime(double seconds) { return IsoTime(seconds); }

std::string Id(const char* prefix, std::int64_t n) { return prefix + std::to_string(n); }

// The system's reason for the last failure.
std::string Reason() { return std::strerror(errno); }

// A folder of vexa's own beside the set's place, removed unless placed.
class PartFolder {
public:
    explicit PartFolder(const std::string& outdir) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char tail[16];
            std::snprintf(tail, sizeof tail, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
            const std::string path = JoinPath(outdir, std::string(".TASKDATA.vexa-part-") + tail);
            std::error_code ec;
            if (fs::create_directory(PathOf(path), ec)) {
                path_ = path;
#ifndef _WIN32
                // Held while this export writes: what an export killed outright left has
                // no holder, and the next export removes it.
                lock_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (lock_ >= 0) flock(lock_, LOCK_EX | LOCK_NB);
#endif
                return;
            }
            if (ec) Fail(outdir + ": cannot make a folder for the task data: " + ec.message());
        }
        Fail(outdir + ": cannot make a folder for the task data");
    }
    ~PartFolder() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(PathOf(path_), ec);
        }
#ifndef _WIN32
        if (lock_ >= 0) close(lock_);
#endif
    }
    // Removes the part folders of exports into outdir that were killed outright: those
    // no running export holds.
    static void RemoveLeftovers(const std::string& outdir) {
#ifndef _WIN32
        std::error_code ec;
        for (fs::directory_iterator it(PathOf(outdir), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(".TASKDATA.vexa-part-", 0) != 0) continue;
            const int fd = open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                std::error_code gone;
                fs::remove_all(it->path(), gone);
                if (!gone) Detail("removed %s, left by an export that was stopped", it->path().string().c_str());
            }
            close(fd);
        }
#else
        (void)outdir;
#endif
    }
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;
    const std::string& Path() const { return path_; }
    // The folder has been renamed: nothing is left to remove (or what is, is the old set).
    void Moved(const std::string& leftover) { path_ = leftover; }

private:
    std::string path_;
    int lock_ = -1;
};

// A file of the set, written whole or failing with the system's reason.
class SetFile {
public:
    explicit SetFile(std::string path) : path_(std::move(path)) {
        file_ = OpenFile(path_, "wb");
        if (!file_) Fail(path_ + ": cannot write: " + Reason());
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~SetFile() {
        if (file_) std::fclose(file_);
    }
    SetFile(const SetFile&) = delete;
    SetFile& operator=(const SetFile&) = delete;
    void Put(const std::string& bytes) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() && !error_)
            error_ = errno ? errno : EIO;
    }
    void Close() {
        const bool failed = std::fflush(file_) != 0 || std::ferror(file_);
        if (failed && !error_) error_ = errno ? errno : EIO;
        std::fclose(file_);
        file_ = nullptr;
        if (error_) Fail(path_ + ": cannot write: " + std::strerror(error_));
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

// Little-endian integers of the binary records.
void PutU8(std::string& b, unsigned v) { b += static_cast<char>(v & 0xFF); }
void PutU16(std::string& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& b, std::uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// A value as the identifier's integer; false when it is none or beyond 32 bits.
bool ToInteger(double value, double factor, std::int32_t& out) {
    const double scaled = std::round(value * factor);
    if (!std::isfinite(scaled) || scaled > 2147483647.0 || scaled < -2147483648.0) return false;
    out = static_cast<std::int32_t>(scaled);
    return true;
}

// One value of a time log: a reading of the record or a channel's column, mapped to its
// identifier.
struct LoggedValue {
    enum class Source { workState, width, groundSpeed, channel };
    Source source = Source::channel;
    std::size_t slot = 0;  // a channel's place among the columns read
    std::string designator, unit, column;
    std::uint16_t ddi = 0;
    double factor = 1.0;
    int decimals = 0;
    bool presented = true;  // with a value presentation in the store's unit
    std::int64_t outOfRange = 0;
};

// One total of a task, written as a value of its time (DLV) with a process data entry
// of its own in the device.
struct TotalValue {
    std::string designator, unit;
    std::uint16_t ddi = 0;
    double factor = 1.0;
    int decimals = 0;
    std::int32_t value = 0;
};

// A name as SQL quotes it: the record columns are named after their channels.
std::string Quoted(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

// The decimals a presentation in the store's unit shows for an identifier's step.
int DecimalsOf(double factor) { return std::clamp(static_cast<int>(std::ceil(std::log10(factor) - 1e-9)), 0, 7); }

struct Node {
    std::string id, name, parent;
};

// The ground speed at a record, m/s: the advance of the console's distance counter over
// the record's elapsed time, else (the counter stood or the datalog has none) the step
// from the record before when both have a position; none at a task's first record, over
// a gap, or without either.
class GroundSpeed {
public:
    double At(const StreamRecord& r, bool positioned) {
        double speed = std::numeric_limits<double>::quiet_NaN();
        if (havePrevious_ && std::isfinite(r.elapsed) && r.elapsed > 0 && r.elapsed <= kRecordGapSeconds) {
            const double advance = r.distance - previous_.distance;
            if (std::isfinite(advance) && advance > 0) {
                speed = advance / r.elapsed;
            } else if (positioned && previousPositioned_) {
                // The step between the two positions, as the track's length takes it.
                TrackLength step;
                step.Add(previous_.x, previous_.y);
                speed = step.Add(r.x, r.y) / r.elapsed;
            }
        }
        havePrevious_ = true;
        previousPositioned_ = positioned;
        previous_.x = r.x;
        previous_.y = r.y;
        previous_.distance = r.distance;
        return speed;
    }

private:
    bool havePrevious_ = false, previousPositioned_ = false;
    struct {
        double x = 0, y = 0, distance = 0;
    } previous_;
};

class SetWriter {
public:
    SetWriter(StoreEngine& store, const IsoxmlOptions& options, std::string folder)
        : store_(store), options_(options), folder_(std::move(folder)) {
        for (const StoredTaskKey& t : store_.TaskKeys()) batchOf_[t.id] = t.batch;
    }

    void Task(std::int64_t taskId);
    void Finish(IsoxmlWritten& written);

private:
    std::string Text(std::string_view text, std::size_t max, const std::string& what) {
        bool cut = false;
        std::string shown = IsoxmlText(text, max, &cut);
        if (cut) {
            std::string w = what;
            w.append(" \"").append(Shown(text)).append("\" has more than ").append(std::to_string(max));
            w.append(" characters, the most the task data holds: cut to its first ").append(std::to_string(max));
            warnings_.push_back(w);
        }
        return shown;
    }
    struct Table {
        std::map<std::string, Node> nodes;
        std::vector<std::string> order;
    };
    std::string Ref(Table& table, const std::string& key, const std::string& name, const char* prefix,
                    const std::string& what, const std::string& parent = {});
    std::uint16_t ProprietaryDdi(const std::string& name, const std::string& unit);
    const TaskSummary& Summary(std::int64_t taskId);
    std::vector<TotalValue> Totals(std::int64_t taskId, const TaskSummary& task, std::set<std::uint16_t>& used,
                                   const std::string& what);

    StoreEngine& store_;
    const IsoxmlOptions& options_;
    std::string folder_;
    std::vector<std::string> warnings_;
    // The batch of every task, and the summaries of the batches read so far by task id.
    std::map<std::int64_t, std::int64_t> batchOf_;
    std::set<std::int64_t> batchesRead_;
    std::map<std::int64_t, TaskSummary> summaries_;
    // Customers, farms and fields by their key in the store ("n<node id>", or "t<name>"
    // for a name the store keeps no node for), workers by operator id.
    Table customers_, farms_, fields_;
    std::map<std::int64_t, std::pair<std::string, std::string>> workers_;  // id -> (WKR id, name)
    std::int64_t workerCount_ = 0;
    std::map<std::string, std::uint16_t> proprietary_;
    std::string devicesXml_, tasksXml_;
    std::int64_t tasks_ = 0, records_ = 0;
};

std::string SetWriter::Ref(Table& table, const std::string& key, const std::string& name, const char* prefix,
                           const std::string& what, const std::string& parent) {
    auto found = table.nodes.find(key);
    if (found != table.nodes.end()) return found->second.id;
    Node node{Id(prefix, static_cast<std::int64_t>(table.order.size()) + 1), Text(name, kNameLength, what), parent};
    table.nodes.emplace(key, node);
    table.order.push_back(key);
    return node.id;
}

std::uint16_t SetWriter::ProprietaryDdi(const std::string& name, const std::string& unit) {
    const std::string key = FoldCase(name) + '\n' + FoldCase(unit);
    auto found = proprietary_.find(key);
    if (found != proprietary_.end()) return found->second;
    const std::size_t n = proprietary_.size();
    if (n > static_cast<std::size_t>(ddi::kLastProprietary - ddi::kFirstProprietary))
        Fail("the task data set has room for " + std::to_string(ddi::kLastProprietary - ddi::kFirstProprietary + 1) +
             " channels of no data dictionary identifier; these tasks have more");
    const auto value = static_cast<std::uint16_t>(ddi::kFirstProprietary + n);
    proprietary_.emplace(key, value);
    return value;
}

const TaskSummary& SetWriter::Summary(std::int64_t taskId) {
    const auto batch = batchOf_.find(taskId);
    if (batch == batchOf_.end()) Fail("no task " + std::to_string(taskId) + " in the store");
    // A batch's summaries at once: the tasks come batch by batch.
    if (batchesRead_.insert(batch->second).second)
        for (TaskSummary& s : store_.TaskSummaries(batch->second)) summaries_[s.id] = std::move(s);
    const auto found = summaries_.find(taskId);
    if (found == summaries_.end()) Fail("no task " + std::to_string(taskId) + " in the store");
    return found->second;
}

// The task's totals: the area worked, then what each flow came to over the time in
// operation, each under the identifier of its quantity (one a device: a second of one
// identifier gets one of the makers' range).
std::vector<TotalValue> SetWriter::Totals(std::int64_t taskId, const TaskSummary& task, std::set<std::uint16_t>& used,
                                          const std::string& what) {
    struct Quantity {
        std::string designator, unit;
        double value;
        DdiMapping map;
    };
    std::vector<Quantity> quantities;
    quantities.push_back({"Worked area", task.workedAreaUnit, task.workedArea, MapArea(task.workedAreaUnit)});
    for (const AppliedTotal& t : store_.TaskTotals(taskId))
        quantities.push_back({t.name + " total", t.unit, t.total, MapTotal(t.name, t.unit, TotalSpan::inOperation)});
    // The console's own counters (Fuel in l, say), counted over the whole task: those of a
    // unit the map named; the module's text read as a number.
    for (const TaskPropertyRow& p : store_.TaskPropertyRows(taskId)) {
        if (p.unit.symbol.empty()) continue;
        char* end = nullptr;
        const double value = std::strtod(p.value.c_str(), &end);
        if (end == p.value.c_str() || *end != '\0') continue;
        quantities.push_back({p.name, p.unit.symbol, value, MapTotal(p.name, p.unit.symbol, TotalSpan::wholeTask)});
    }
    std::vector<TotalValue> totals;
    for (const Quantity& q : quantities) {
        if (!q.map.ddi || std::isnan(q.value)) continue;
        TotalValue v;
        v.designator = q.designator;
        v.unit = q.unit;
        v.factor = q.map.factor;
        v.decimals = DecimalsOf(q.map.factor);
        v.ddi = used.insert(q.map.ddi).second ? q.map.ddi : ProprietaryDdi(q.designator, q.unit);
        if (!ToInteger(q.value, v.factor, v.value)) {
            warnings_.push_back(what + " its " + Shown(q.designator) + " (" + Decimal(q.value) + " " + Shown(q.unit) +
                                ") is beyond what identifier " + DdiHex(v.ddi) + " holds and is left out");
            continue;
        }
        totals.push_back(std::move(v));
    }
    return totals;
}

void SetWriter::Task(std::int64_t taskId) {
    const std::int64_t number = ++tasks_;
    if (number > kMostTasks)
        Fail("a task data set holds at most " + std::to_string(kMostTasks) + " tasks (time logs TLG00001 to TLG99999); name fewer with --batch or --task");
    const TaskSummary& t = Summary(taskId);
    const std::string id = std::to_string(taskId);
    const std::string key = t.key, name = t.name.empty() ? t.key : t.name;
    const std::string what = "task " + id + " (" + key + "):";
    double start = t.start, end = t.end;

    // Customer, farm and field: the task's nodes, by their names in the store; a farm's
    // customer is the node above it, else one of the farm's own name.
    std::int64_t farmNode = 0, fieldNode = 0;
    {
        const auto rows = store_.Select("SELECT farm_id, field_id FROM task WHERE id = ?", {id});
        if (!rows.empty()) {
            if (rows[0][0]) farmNode = std::stoll(*rows[0][0]);
            if (rows[0][1]) fieldNode = std::stoll(*rows[0][1]);
        }
    }
    auto nodeName = [&](std::int64_t node, std::int64_t& parent) {
        parent = store_.NodeParent(node).value_or(0);
        return store_.NodeName(node);
    };
    std::string farmRef, fieldRef, customerRef;
    std::int64_t farmParent = 0, fieldParent = 0;
    std::string farmName = farmNode ? nodeName(farmNode, farmParent) : std::string();
    if (farmName.empty()) farmName = t.farm;
    std::string fieldName = fieldNode ? nodeName(fieldNode, fieldParent) : std::string();
    if (fieldName.empty()) fieldName = t.field;
    const std::string farmKey = farmNode ? "n" + std::to_string(farmNode) : "t" + farmName;
    if (!farmName.empty()) {
        std::int64_t above = 0;
        const std::string customerName = farmParent ? nodeName(farmParent, above) : std::string();
        customerRef = customerName.empty() ? Ref(customers_, "f" + farmKey, farmName, "CTR", what + " customer")
                                           : Ref(customers_, "n" + std::to_string(farmParent), customerName, "CTR", what + " customer");
        farmRef = Ref(farms_, farmKey, farmName, "FRM", what + " farm", customerRef);
    }
    if (!fieldName.empty())
        fieldRef = Ref(fields_, fieldNode ? "n" + std::to_string(fieldNode) : "t" + farmKey + "\n" + fieldName, fieldName,
                       "PFD", what + " field", farmRef);

    // Workers: the task's operators.
    std::vector<std::string> workerRefs;
    for (const auto& [operatorId, operatorName] : store_.TaskOperators(taskId)) {
        auto found = workers_.find(operatorId);
        if (found == workers_.end())
            found = workers_.emplace(operatorId, std::make_pair(Id("WKR", ++workerCount_), Text(operatorName, kNameLength, what + " operator"))).first;
        if (std::find(workerRefs.begin(), workerRefs.end(), found->second.first) == workerRefs.end())
            workerRefs.push_back(found->second.first);
    }

    // The machine: the task's machine of the catalog, with its serial number.
    std::string machine, serial;
    {
        const auto rows = store_.Select("SELECT machine.name FROM task_machine JOIN machine ON machine.id = "
                                        "task_machine.machine_id WHERE task_machine.task_id = ? AND machine.batch_id IS "
                                        "NULL ORDER BY task_machine.seq LIMIT 1",
                                        {id});
        if (!rows.empty() && rows[0][0]) machine = *rows[0][0];
        for (const TaskPropertyRow& p : store_.TaskPropertyRows(taskId))
            if (p.name == "MachineSerial") {
                serial = p.value;
                break;
            }
    }

    // The totals take their identifiers first, then the logged values: the record's work
    // state and width, the channels (a column once, as the record table holds it), and
    // where no channel is a speed of known unit, the ground speed.
    std::set<std::uint16_t> used = {ddi::kActualWorkState, ddi::kActualWorkingWidth};
    const std::vector<TotalValue> totals = Totals(taskId, t, used, what);
    std::vector<LoggedValue> values;
    {
        LoggedValue state{LoggedValue::Source::workState, 0, "in operation", "", "", ddi::kActualWorkState, 1.0, 0, false};
        LoggedValue width{LoggedValue::Source::width, 0, "working width", "m", "", ddi::kActualWorkingWidth, 1e3, 3, true};
        values.push_back(state);
        values.push_back(width);
    }
    std::vector<TaskChannel> channels;
    {
        const std::set<std::string> present = store_.RecordColumns();
        std::set<std::string> columns;
        for (TaskChannel& c : store_.TaskChannels(taskId)) {
            std::string lower = c.column;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (present.count(lower) && columns.insert(lower).second) channels.push_back(std::move(c));
        }
    }
    bool speedOfChannel = false;
    for (const TaskChannel& c : channels) speedOfChannel = speedOfChannel || MapChannel(c.name, c.unit).ddi == ddi::kActualSpeed;
    if (!speedOfChannel && used.insert(ddi::kActualSpeed).second) {
        const DdiMapping speed = GroundSpeedMapping();
        values.push_back({LoggedValue::Source::groundSpeed, 0, "ground speed", "m/s", "", speed.ddi, speed.factor,
                          DecimalsOf(speed.factor), true});
    }
    std::vector<std::size_t> proprietaryValues;
    std::vector<std::string> columns;
    for (const TaskChannel& c : channels) {
        LoggedValue v;
        v.slot = columns.size();
        v.designator = c.name;
        v.unit = c.unit;
        v.column = c.column;
        columns.push_back(c.column);
        const DdiMapping map = MapChannel(v.designator, v.unit);
        if (map.ddi && used.insert(map.ddi).second) {
            v.ddi = map.ddi;
            v.factor = map.factor;
            v.decimals = DecimalsOf(map.factor);
        } else {
            // No identifier fits (or the one that does is taken by another value of the
            // task): one of the makers' range, in a step fit for its values.
            v.ddi = ProprietaryDdi(v.designator, v.unit);
            proprietaryValues.push_back(values.size());
        }
        values.push_back(std::move(v));
    }
    const std::size_t fixedValues = values.size() - channels.size();
    if (values.size() > kMostValues) {
        warnings_.push_back(what + " has " + std::to_string(channels.size()) + " channels; a time log holds " +
                            std::to_string(kMostValues - fixedValues) + ": the channels after \"" +
                            values[kMostValues - 1].designator + "\" are left out");
        values.resize(kMostValues);
        proprietaryValues.erase(std::remove_if(proprietaryValues.begin(), proprietaryValues.end(),
                                               [](std::size_t k) { return k >= kMostValues; }),
                                proprietaryValues.end());
    }
    if (!proprietaryValues.empty()) {
        // The finest step of a thousandth and coarser that holds the task's largest value.
        std::string sql = "SELECT ";
        for (std::size_t k = 0; k < proprietaryValues.size(); ++k)
            sql.append(k ? ", " : "").append("max(abs(").append(Quoted(values[proprietaryValues[k]].column)).append("))");
        sql.append(" FROM record WHERE task_id = ?");
        const auto rows = store_.Select(sql, {id});
        for (std::size_t k = 0; k < proprietaryValues.size(); ++k) {
            LoggedValue& v = values[proprietaryValues[k]];
            const auto& cell = rows.empty() ? std::optional<std::string>() : rows[0][k];
            const double largest = cell ? std::strtod(cell->c_str(), nullptr) : std::numeric_limits<double>::quiet_NaN();
            int decimals = 3;
            while (decimals > -9 && std::isfinite(largest) && largest * std::pow(10.0, decimals) > 2147483647.0) --decimals;
            v.decimals = std::max(decimals, 0);
            v.factor = std::pow(10.0, decimals);
        }
    }

    // The device: the machine with its element and a process data entry per value and
    // per total.
    const std::string device = Id("DVC", number), element = Id("DET", number);
    char clientName[40];
    std::snprintf(clientName, sizeof clientName, "A0000000%08llX", static_cast<unsigned long long>(number));
    char structure[40];
    std::snprintf(structure, sizeof structure, "%014lld", static_cast<long long>(number));
    std::string dvc = "<DVC A=\"" + device + "\"";
    if (!machine.empty()) dvc.append(" B=\"").append(Text(machine, kNameLength, what + " machine")).append("\"");
    dvc.append(" D=\"").append(clientName).append("\"");
    if (!serial.empty()) dvc.append(" E=\"").append(Text(serial, kNameLength, what + " machine serial number")).append("\"");
    dvc.append(" F=\"").append(structure).append("\" G=\"FF000000006E65\">\n");
    dvc.append("<DET A=\"").append(element).append("\" B=\"1\" C=\"1\"");
    if (!machine.empty()) dvc.append(" D=\"").append(IsoxmlText(machine, kNameLength, nullptr)).append("\"");
    dvc.append(" E=\"0\" F=\"0\">\n");
    for (std::size_t k = 0; k < values.size() + totals.size(); ++k)
        dvc.append("<DOR A=\"").append(std::to_string(k + 2)).append("\"/>\n");
    dvc.append("</DET>\n");
    std::string presentations;
    int presentation = 0;
    // A process data entry: its identifier, trigger (8 on change, 16 total) and designator,
    // with a presentation in the store's unit where it has one.
    auto entry = [&](std::size_t object, std::uint16_t ddi, const char* trigger, const std::string& designator,
                     bool presented, double factor, int decimals, const std::string& unit) {
        dvc.append("<DPD A=\"").append(std::to_string(object)).append("\" B=\"").append(DdiHex(ddi));
        dvc.append("\" C=\"1\" D=\"").append(trigger).append("\" E=\"").append(Text(designator, kNameLength, what + " channel")).append("\"");
        if (presented) {
            ++presentation;
            const std::string shown = std::to_string(1000 + presentation);
            dvc.append(" F=\"").append(shown).append("\"");
            presentations.append("<DVP A=\"").append(shown).append("\" B=\"0\" C=\"").append(Decimal(1.0 / factor));
            presentations.append("\" D=\"").append(std::to_string(decimals)).append("\"");
            if (!unit.empty()) presentations.append(" E=\"").append(IsoxmlText(unit, kNameLength, nullptr)).append("\"");
            presentations.append("/>\n");
        }
        dvc.append("/>\n");
    };
    for (std::size_t k = 0; k < values.size(); ++k) {
        const LoggedValue& v = values[k];
        entry(k + 2, v.ddi, "8", v.designator, v.presented, v.factor, v.decimals, v.unit);
    }
    for (std::size_t k = 0; k < totals.size(); ++k) {
        const TotalValue& v = totals[k];
        entry(values.size() + k + 2, v.ddi, "16", v.designator, true, v.factor, v.decimals, v.unit);
    }
    dvc.append(presentations).append("</DVC>\n");
    devicesXml_.append(dvc);

    // The time log: its layout, then one binary record per stored record.
    char logName[32];
    std::snprintf(logName, sizeof logName, "TLG%05lld", static_cast<long long>(number));
    {
        std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TIM A=\"\" D=\"4\">\n<PTN A=\"\" B=\"\" D=\"\"/>\n";
        for (const LoggedValue& v : values)
            header.append("<DLV A=\"").append(DdiHex(v.ddi)).append("\" B=\"\" C=\"").append(element).append("\"/>\n");
        header.append("</TIM>\n");
        SetFile xml(JoinPath(folder_, std::string(logName) + ".XML"));
        xml.Put(header);
        xml.Close();
    }
    double first = NAN, last = NAN;
    std::int64_t beyondDates = 0;
    {
        SetFile bin(JoinPath(folder_, std::string(logName) + ".BIN"));
        std::string buffer;
        std::int64_t count = 0;
        GroundSpeed groundSpeed;
        store_.ReadRecords(taskId, columns, [&](const StreamRecord& r) {
            if (++count % kCheckEvery == 0) {
                if (options_.checkpoint) options_.checkpoint();
                bin.Put(buffer);
                buffer.clear();
            }
            // A record without a position (or at 0, 0: a datalog without position sensor)
            // has none in the log either: 0, 0 without a fix.
            std::int32_t north = 0, east = 0;
            const bool positioned = std::isfinite(r.x) && std::isfinite(r.y) && !(r.x == 0.0 && r.y == 0.0) &&
                                    ToInteger(r.y, 1e7, north) && ToInteger(r.x, 1e7, east);
            if (!positioned) north = east = 0;
            const double speed = groundSpeed.At(r, positioned);
            std::int64_t days = 0;
            int seconds = 0, milliseconds = 0;
            if (!SplitTime(r.time, days, seconds, milliseconds) || days < kDays1970To1980 || days - kDays1970To1980 > 0xFFFE) {
                ++beyondDates;
                return;
            }
            if (std::isnan(first)) first = r.time;
            last = r.time;
            PutU32(buffer, static_cast<std::uint32_t>(seconds) * 1000u + static_cast<std::uint32_t>(milliseconds));
            PutU16(buffer, static_cast<std::uint32_t>(days - kDays1970To1980));
            PutU32(buffer, static_cast<std::uint32_t>(north));
            PutU32(buffer, static_cast<std::uint32_t>(east));
            PutU8(buffer, positioned ? 1 : 0);
            const std::size_t countAt = buffer.size();
            PutU8(buffer, 0);
            unsigned present = 0;
            for (std::size_t k = 0; k < values.size(); ++k) {
                LoggedValue& v = values[k];
                double value = 0;
                switch (v.source) {
                    case LoggedValue::Source::workState: value = r.inOperation ? 1.0 : 0.0; break;
                    case LoggedValue::Source::width: value = r.width; break;
                    case LoggedValue::Source::groundSpeed: value = speed; break;
                    case LoggedValue::Source::channel: value = r.values[v.slot]; break;
                }
                if (std::isnan(value)) continue;
                std::int32_t integer = 0;
                if (!ToInteger(value, v.factor, integer)) {
                    ++v.outOfRange;
                    continue;
                }
                PutU8(buffer, static_cast<unsigned>(k));
                PutU32(buffer, static_cast<std::uint32_t>(integer));
                ++present;
            }
            buffer[countAt] = static_cast<char>(present);
            ++records_;
        });
        bin.Put(buffer);
        bin.Close();
    }
    if (beyondDates)
        warnings_.push_back(what + " " + std::to_string(beyondDates) + " records of times before 1980 or after 2159 are left out: a time log cannot date them");
    for (const LoggedValue& v : values)
        if (v.outOfRange)
            warnings_.push_back(what + " " + std::to_string(v.outOfRange) + " values of \"" + Shown(v.designator) +
                                "\" are beyond what identifier " + DdiHex(v.ddi) + " holds and are left out");

    // The task: its time, with its totals, its workers, its device and its log.
    if (std::isnan(start)) start = first;
    if (std::isnan(end)) end = last;
    std::string tsk = "<TSK A=\"" + Id("TSK", number) + "\" B=\"" + Text(name, kNameLength, what + " name") + "\"";
    if (!customerRef.empty()) tsk.append(" C=\"").append(customerRef).append("\"");
    if (!farmRef.empty()) tsk.append(" D=\"").append(farmRef).append("\"");
    if (!fieldRef.empty()) tsk.append(" E=\"").append(fieldRef).append("\"");
    if (!workerRefs.empty()) tsk.append(" F=\"").append(workerRefs.front()).append("\"");
    tsk.append(" G=\"4\">\n");
    std::int64_t d = 0;
    int s = 0, ms = 0;
    if (SplitTime(start, d, s, ms)) {
        tsk.append("<TIM A=\"").append(DateTime(start)).append("\"");
        if (SplitTime(end, d, s, ms)) tsk.append(" B=\"").append(DateTime(end)).append("\"");
        tsk.append(" D=\"4\"");
        if (totals.empty()) {
            tsk.append("/>\n");
        } else {
            tsk.append(">\n");
            for (const TotalValue& v : totals)
                tsk.append("<DLV A=\"").append(DdiHex(v.ddi)).append("\" B=\"").append(std::to_string(v.value)).append("\" C=\"").append(element).append("\"/>\n");
            tsk.append("</TIM>\n");
        }
    } else if (!totals.empty()) {
        warnings_.push_back(what + " has no time: its totals are left out");
    }
    for (const std::string& w : workerRefs) tsk.append("<WAN A=\"").append(w).append("\"/>\n");
    tsk.append("<DAN A=\"").append(clientName).append("\" C=\"").append(device).append("\"/>\n");
    tsk.append("<TLG A=\"").append(logName).append("\" C=\"1\"/>\n</TSK>\n");
    tasksXml_.append(tsk);
}

void SetWriter::Finish(IsoxmlWritten& written) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ISO11783_TaskData VersionMajor=\"4\" VersionMinor=\"3\" "
                      "ManagementSoftwareManufacturer=\"vexa\" ManagementSoftwareVersion=\"";
    xml.append(IsoxmlText(options_.version, kNameLength, nullptr)).append("\" DataTransferOrigin=\"1\">\n");
    for (const std::string& key : customers_.order) {
        const Node& n = customers_.nodes.at(key);
        xml.append("<CTR A=\"").append(n.id).append("\" B=\"").append(n.name).append("\"/>\n");
    }
    xml.append(devicesXml_);
    for (const std::string& key : farms_.order) {
        const Node& n = farms_.nodes.at(key);
        xml.append("<FRM A=\"").append(n.id).append("\" B=\"").append(n.name).append("\"");
        if (!n.parent.empty()) xml.append(" I=\"").append(n.parent).append("\"");
        xml.append("/>\n");
    }
    for (const std::string& key : fields_.order) {
        const Node& n = fields_.nodes.at(key);
        // The store keeps no field's area: 0, as for a field whose area is not known.
        xml.append("<PFD A=\"").append(n.id).append("\" C=\"").append(n.name).append("\" D=\"0\"");
        if (!n.parent.empty()) {
            const auto farm = std::find_if(farms_.nodes.begin(), farms_.nodes.end(),
                                           [&](const auto& f) { return f.second.id == n.parent; });
            if (farm != farms_.nodes.end() && !farm->second.parent.empty()) xml.append(" E=\"").append(farm->second.parent).append("\"");
            xml.append(" F=\"").append(n.parent).append("\"");
        }
        xml.append("/>\n");
    }
    xml.append(tasksXml_);
    std::vector<std::pair<std::string, std::string>> workers;
    for (const auto& [id, worker] : workers_) workers.push_back(worker);
    std::sort(workers.begin(), workers.end(), [](const auto& a, const auto& b) {
        return std::stoll(a.first.substr(3)) < std::stoll(b.first.substr(3));
    });
    for (const auto& [id, nameText] : workers) xml.append("<WKR A=\"").append(id).append("\" B=\"").append(nameText).append("\"/>\n");
    xml.append("</ISO11783_TaskData>\n");
    SetFile file(JoinPath(folder_, "TASKDATA.XML"));
    file.Put(xml);
    file.Close();
    written.tasks = tasks_;
    written.records = records_;
    written.warnings = std::move(warnings_);
}

// Gives the finished folder its place: over the old set when there is one (swapped in
// at once where the system can), else where nothing is. What was there before is left
// in the part folder's place, to be removed with it.
void Place(PartFolder& part, const std::string& target, bool overwrite) {
    const bool there = Exists(target) || fs::is_symlink(PathOf(target));
    if (there && !overwrite) Fail(target + ": is there already (--overwrite replaces it)");
    if (there) {
#if defined(__linux__)
        if (renameat2(AT_FDCWD, part.Path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            Fail(target + ": cannot replace: " + Reason());
#endif
        // Without an exchange: the old set goes aside first, and comes back on a failure.
        const std::string aside = part.Path() + "-old";
        std::error_code ec;
        fs::rename(PathOf(target), PathOf(aside), ec);
        if (ec) Fail(target + ": cannot replace: " + ec.message());
        fs::rename(PathOf(part.Path()), PathOf(target), ec);
        if (ec) {
            std::error_code back;
            fs::rename(PathOf(aside), PathOf(target), back);
            Fail(target + ": cannot replace: " + ec.message());
        }
        part.Moved(aside);
        return;
    }
    std::error_code ec;
    fs::rename(PathOf(part.Path()), PathOf(target), ec);
    if (ec) Fail(target + ": cannot write: " + ec.message());
    part.Moved({});
}

}  // namespace

std::string IsoxmlText(std::string_view text, std::size_t maxCharacters, bool* cut) {
    std::string out;
    std::size_t characters = 0, i = 0;
    if (cut) *cut = false;
    while (i < text.size()) {
        char32_t c = NextCodePoint(text, i);
        if (characters == maxCharacters) {
            if (cut) *cut = true;
            break;
        }
        ++characters;
        // XML holds no control characters but tab, line feed and carriage return, and
        // an attribute reads those as blanks too; nor U+FFFE, U+FFFF.
        if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) c = ' ';
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: AppendUtf8(out, c);
        }
    }
    return out;
}

std::string TaskDataFolder(const std::string& outdir, bool overwrite) {
    if (Exists(outdir) && !IsDirectory(outdir)) Fail(outdir + ": not a folder (the task data set is written into OUTDIR/TASKDATA)");
    const std::string target = JoinPath(outdir, "TASKDATA");
    if (!overwrite && (Exists(target) || fs::is_symlink(PathOf(target))))
        Fail(target + ": is there already (--overwrite replaces it)");
    if (Exists(outdir)) {
        const std::string refused = WriteRefused(outdir);
        if (!refused.empty()) Fail(outdir + ": cannot write: " + refused);
    }
    return target;
}

IsoxmlWritten WriteTaskDataSet(StoreEngine& store, const std::vector<std::int64_t>& tasks, const std::string& outdir,
                               bool overwrite, const IsoxmlOptions& options) {
    const std::string target = TaskDataFolder(outdir, overwrite);
    if (!Exists(outdir)) MakeDirectories(outdir);
    PartFolder::RemoveLeftovers(outdir);
    PartFolder part(outdir);
    SetWriter writer(store, options, part.Path());
    for (std::int64_t task : tasks) writer.Task(task);
    IsoxmlWritten written;
    writer.Finish(written);
    if (options.checkpoint) options.checkpoint();
    Place(part, target, overwrite);
    written.folder = target;
    return written;
}

}  // namespace vexa
