// vexa export-isoxml, read back by a task data reader of the tests' own, written from the
// format's description (the task file's elements, the time log's header and binary
// records, the data dictionary's units) and compared with the store through SQLite.
#include "tests/vexa/vexa_test_util.h"

#include <expat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vexa_test {
namespace {

// ---- the reader ----

struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<Element> children;
    std::string Get(const std::string& key) const {
        auto found = attributes.find(key);
        return found == attributes.end() ? std::string("<none>") : found->second;
    }
    bool Has(const std::string& key) const { return attributes.count(key) != 0; }
    std::vector<const Element*> All(const std::string& child) const {
        std::vector<const Element*> out;
        for (const Element& e : children)
            if (e.name == child) out.push_back(&e);
        return out;
    }
};

// expat's characters (UTF-16 in this build) as UTF-8.
std::string Utf8Of(const XML_Char* text) {
    std::string out;
    for (std::size_t i = 0; text[i]; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1]) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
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
    return out;
}

// An XML file as a tree of elements; the error, when it is not well-formed, in error.
Element ParseXml(const std::string& bytes, std::string& error) {
    Element root;
    std::vector<Element*> open{&root};
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &open);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& stack = *static_cast<std::vector<Element*>*>(data);
            Element e;
            e.name = Utf8Of(name);
            for (int i = 0; attributes[i]; i += 2) e.attributes[Utf8Of(attributes[i])] = Utf8Of(attributes[i + 1]);
            stack.back()->children.push_back(std::move(e));
            stack.push_back(&stack.back()->children.back());
        },
        [](void* data, const XML_Char*) { static_cast<std::vector<Element*>*>(data)->pop_back(); });
    if (XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_ERROR)
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + std::string(XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    return root.children.empty() ? Element{} : root.children.front();
}

// One record of a binary time log: its time, the position fields the header leaves to
// the records, and the values by their place in the header's list.
struct LogRecord {
    std::uint32_t milliseconds = 0;
    std::uint16_t days = 0;
    std::map<std::string, std::int64_t> position;
    std::map<int, std::int32_t> values;
};

struct TimeLog {
    Element header;
    std::vector<std::string> positionFields;  // the PTN attributes given empty, in order
    std::vector<std::pair<int, std::string>> values;  // (DDI, DET reference) in the header's order
    std::vector<LogRecord> records;
    std::string error;
};

// The binary records after the header: time (ms of the day, days since 1980-01-01), then
// per PTN attribute left empty its field (north, east, up: int32; status: uint8; PDOP,
// HDOP: uint16; satellites: uint8; GPS time: uint32; GPS date: uint16), then the number
// of values (uint8) and each as its place in the header's DLV list (uint8) and int32.
TimeLog ReadTimeLog(const fs::path& xml, const fs::path& bin) {
    TimeLog log;
    log.header = ParseXml(ReadAll(xml), log.error);
    if (!log.error.empty()) return log;
    if (log.header.name != "TIM") {
        log.error = "the header's root is " + log.header.name;
        return log;
    }
    const std::map<std::string, int> sizes = {{"A", 4}, {"B", 4}, {"C", 4}, {"D", 1}, {"E", 2},
                                              {"F", 2}, {"G", 1}, {"H", 4}, {"I", 2}};
    for (const Element& e : log.header.children) {
        if (e.name == "PTN") {
            for (const auto& [key, size] : sizes)
                if (e.Has(key) && e.Get(key).empty()) log.positionFields.push_back(key);
        } else if (e.name == "DLV") {
            log.values.emplace_back(std::stoi(e.Get("A"), nullptr, 16), e.Get("C"));
        }
    }
    const std::string data = ReadAll(bin);
    std::size_t at = 0;
    auto take = [&](int size, bool isSigned) -> std::int64_t {
        if (at + size > data.size()) throw std::runtime_error("record cut at byte " + std::to_string(at));
        std::uint64_t v = 0;
        for (int k = 0; k < size; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + k])) << (8 * k);
        at += size;
        if (isSigned && size == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return static_cast<std::int64_t>(v);
    };
    try {
        while (at < data.size()) {
            LogRecord r;
            r.milliseconds = static_cast<std::uint32_t>(take(4, false));
            r.days = static_cast<std::uint16_t>(take(2, false));
            for (const std::string& f : log.positionFields) r.position[f] = take(sizes.at(f), f <= "C");
            const int n = static_cast<int>(take(1, false));
            for (int k = 0; k < n; ++k) {
                const int index = static_cast<int>(take(1, false));
                if (index >= static_cast<int>(log.values.size())) throw std::runtime_error("value index beyond the header's list");
                r.values[index] = static_cast<std::int32_t>(take(4, true));
            }
            log.records.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        log.error = e.what();
    }
    return log;
}

// ---- what the store holds ----

// "2024-05-15T06:30:03.250Z" as seconds since 1970.
double Seconds(const std::string& iso) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &s) != 6) return NAN;
    // Days from the civil date (the proleptic Gregorian calendar).
    y -= mo <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const double days = era * 146097.0 + doe - 719468;
    return days * 86400.0 + h * 3600.0 + mi * 60.0 + s;
}

// The mapped identifiers the tests expect: DDI -> factor from the store's unit (the
// data dictionary's resolution), by the channel's unit and name.
struct Expected {
    int ddi;
    double factor;
};
std::optional<Expected> ExpectedFor(const std::string& name, const std::string& unit) {
    const bool fuel = name.find("Fuel") != std::string::npos || name.find("fuel") != std::string::npos;
    if (unit == "l/hr") return Expected{fuel ? 149 : 37, 1e6 / 3600.0};  // mm³/s
    if (unit == "l/ha") return Expected{2, 1e4};                         // 0.01 mm³/m²
    if (unit == "kg/ha") return Expected{7, 100.0};                      // mg/m²
    if (unit == "km/h") return Expected{397, 1e3 / 3.6};                 // mm/s
    return std::nullopt;
}

// The identifier a task's total takes in the tests' reading of the data dictionary: a
// volume of fuel counted over the time in operation is the effective total fuel
// consumption (316, ml), another volume the application total volume (351, ml), a mass
// the application total mass (352, g); other units have none.
// A counter of the console, counted over the whole task: a volume of fuel is the total
// fuel consumption (148, ml).
std::optional<Expected> ExpectedTotalFor(const std::string& name, const std::string& unit, bool wholeTask = false) {
    const bool fuel = name.find("Fuel") != std::string::npos || name.find("fuel") != std::string::npos;
    if (unit == "l") return Expected{fuel ? (wholeTask ? 148 : 316) : 351, 1000.0};
    if (unit == "kg") return Expected{352, 1000.0};
    return std::nullopt;
}

// The distance between two positions on a sphere of the mean earth radius, metres.
double Haversine(double lon1, double lat1, double lon2, double lat2) {
    const double k = 3.14159265358979323846 / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * k / 2), 2) +
                     std::cos(lat1 * k) * std::cos(lat2 * k) * std::pow(std::sin((lon2 - lon1) * k / 2), 2);
    return 2 * 6371008.8 * std::asin(std::sqrt(std::min(1.0, a)));
}

class Store {
public:
    explicit Store(const fs::path& path, bool write = false) {
        sqlite3_open_v2(path.c_str(), &db_, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
        // The spatial index's triggers name these; the tests change no geometry.
        for (const char* f : {"ST_IsEmpty", "ST_MinX", "ST_MaxX", "ST_MinY", "ST_MaxY"})
            sqlite3_create_function(db_, f, 1, SQLITE_UTF8, nullptr,
                                    [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int(c, 0); }, nullptr, nullptr);
    }
    ~Store() { sqlite3_close(db_); }
    // Every row of a query, NULL as nullopt.
    std::vector<std::vector<std::optional<std::string>>> Rows(const std::string& sql) const {
        std::vector<std::vector<std::optional<std::string>>> rows;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::optional<std::string>> row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                if (sqlite3_column_type(s, c) == SQLITE_NULL) row.emplace_back();
                else row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        return rows;
    }
    void Run(const std::string& sql) const {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
    }

private:
    sqlite3* db_ = nullptr;
};

std::string Hex4(int ddi) {
    char t[8];
    std::snprintf(t, sizeof t, "%04X", ddi);
    return t;
}

// Reads OUTDIR/TASKDATA back and compares every task, time, record, position and value
// with the store (the tasks the filter keeps); counts the records compared.
void Compare(const fs::path& storePath, const fs::path& folder, const std::string& taskFilter, std::int64_t& compared) {
    const Store store(storePath);
    std::string error;
    const Element root = ParseXml(ReadAll(folder / "TASKDATA.XML"), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(root.name, "ISO11783_TaskData");
    EXPECT_EQ(root.Get("VersionMajor"), "4");
    std::map<std::string, const Element*> byId;
    std::set<std::string> ids;
    for (const Element& e : root.children) {
        EXPECT_TRUE(ids.insert(e.Get("A")).second) << "the id " << e.Get("A") << " is given twice";
        byId[e.Get("A")] = &e;
        for (const Element& d : e.children)
            if (d.name == "DET") byId[d.Get("A")] = &d;
    }
    // Names hold at most 32 characters (UTF-8 has them as lead bytes).
    auto characters = [](const std::string& s) {
        return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    auto cut = [](const std::string& s) {
        std::string out;
        int n = 0;
        for (char c : s) {
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > 32) break;
            out += c;
        }
        return out;
    };

    const auto tasks = store.Rows("SELECT id, name, farm, field, start_time, end_time, worked_area, worked_area_unit, "
                                  "(SELECT group_concat(name, ';') FROM (SELECT operator.name AS name FROM task_operator "
                                  "JOIN operator ON operator.id = task_operator.operator_id WHERE task_id = task.id "
                                  "ORDER BY task_operator.rowid)) FROM task WHERE " + taskFilter + " ORDER BY batch_id, id");
    const auto tsks = root.All("TSK");
    EXPECT_EQ(tsks.size(), tasks.size());
    for (std::size_t t = 0; t < std::min(tasks.size(), tsks.size()); ++t) {
        const auto& row = tasks[t];
        const Element& tsk = *tsks[t];
        const std::string taskId = *row[0];
        SCOPED_TRACE("task " + taskId);
        EXPECT_EQ(tsk.Get("B"), cut(*row[1]));
        EXPECT_LE(characters(tsk.Get("B")), 32);
        EXPECT_EQ(tsk.Get("G"), "4");  // completed
        if (!row[2]->empty()) {
            ASSERT_TRUE(byId.count(tsk.Get("D")));
            EXPECT_EQ(byId[tsk.Get("D")]->name, "FRM");
            EXPECT_EQ(byId[tsk.Get("D")]->Get("B"), cut(*row[2]));
            EXPECT_EQ(byId[byId[tsk.Get("D")]->Get("I")]->name, "CTR");
        }
        if (!row[3]->empty()) {
            ASSERT_TRUE(byId.count(tsk.Get("E")));
            EXPECT_EQ(byId[tsk.Get("E")]->Get("C"), cut(*row[3]));
            EXPECT_EQ(byId[tsk.Get("E")]->Get("F"), tsk.Get("D"));
        }
        std::vector<std::string> workers;
        for (const Element* wan : tsk.All("WAN")) workers.push_back(byId[wan->Get("A")]->Get("B"));
        std::string joined;
        for (const std::string& w : workers) joined.append(joined.empty() ? "" : ";").append(w);
        std::string stored;
        if (row[8]) {
            std::stringstream s(*row[8]);
            for (std::string w; std::getline(s, w, ';');) stored.append(stored.empty() ? "" : ";").append(cut(w));
        }
        EXPECT_EQ(joined, stored);
        if (!workers.empty()) {
            EXPECT_EQ(tsk.Get("F"), tsk.All("WAN").front()->Get("A"));
        }
        // Its time, with the area worked in m².
        const auto tims = tsk.All("TIM");
        ASSERT_EQ(tims.size(), 1u);
        EXPECT_EQ(Seconds(tims[0]->Get("A")), Seconds(*row[4]));
        EXPECT_EQ(Seconds(tims[0]->Get("B")), Seconds(*row[5]));
        EXPECT_EQ(tims[0]->Get("D"), "4");
        // Its device and its time log.
        ASSERT_EQ(tsk.All("DAN").size(), 1u);
        const Element* dvc = byId[tsk.All("DAN")[0]->Get("C")];
        ASSERT_TRUE(dvc && dvc->name == "DVC");
        std::map<int, const Element*> dpdByDdi;
        std::map<std::string, const Element*> dvpById;
        for (const Element* d : dvc->All("DPD")) dpdByDdi[std::stoi(d->Get("B"), nullptr, 16)] = d;
        for (const Element* d : dvc->All("DVP")) dvpById[d->Get("A")] = d;
        // Its totals as values of its time: the area worked in m², then what each flow
        // came to, in the order of their channels; an identifier once (a second total of
        // one goes to the makers' range, its step given by its presentation).
        {
            struct Total {
                std::string what;
                double value;
                std::optional<Expected> expected;
            };
            std::vector<Total> expected;
            if (row[6] && *row[7] == "ha") expected.push_back({"worked area", std::stod(*row[6]), Expected{116, 1e4}});
            std::set<int> takenTotals = {116};
            for (const auto& total : store.Rows("SELECT name, unit, total FROM task_total WHERE task_id = " + taskId +
                                                " ORDER BY channel_id")) {
                auto e = ExpectedTotalFor(*total[0], *total[1]);
                if (!e) continue;
                if (!takenTotals.insert(e->ddi).second) e.reset();
                expected.push_back({*total[0], std::stod(*total[2]), e});
            }
            // Then the console's counters of a known unit, in their order.
            for (const auto& total : store.Rows("SELECT name, unit, value FROM task_property WHERE task_id = " + taskId +
                                                " AND unit IS NOT NULL AND unit <> '' ORDER BY seq")) {
                auto e = ExpectedTotalFor(*total[0], *total[1], true);
                if (!e) continue;
                if (!takenTotals.insert(e->ddi).second) e.reset();
                expected.push_back({*total[0], std::stod(*total[2]), e});
            }
            const auto dlvs = tims[0]->All("DLV");
            ASSERT_EQ(dlvs.size(), expected.size());
            for (std::size_t k = 0; k < dlvs.size(); ++k) {
                SCOPED_TRACE(expected[k].what);
                const int ddi = std::stoi(dlvs[k]->Get("A"), nullptr, 16);
                EXPECT_EQ(dlvs[k]->Get("C"), dvc->All("DET").front()->Get("A"));
                ASSERT_TRUE(dpdByDdi.count(ddi)) << Hex4(ddi);
                EXPECT_EQ(dpdByDdi[ddi]->Get("D"), "16");  // a total
                double factor = 0;
                if (expected[k].expected) {
                    EXPECT_EQ(ddi, expected[k].expected->ddi);
                    factor = expected[k].expected->factor;
                } else {
                    EXPECT_GE(ddi, 0xE000);
                    ASSERT_TRUE(dvpById.count(dpdByDdi[ddi]->Get("F")));
                    factor = 1.0 / std::stod(dvpById[dpdByDdi[ddi]->Get("F")]->Get("C"));
                }
                EXPECT_EQ(std::stoll(dlvs[k]->Get("B")), std::llround(expected[k].value * factor));
            }
        }
        const auto tlg = tsk.All("TLG");
        ASSERT_EQ(tlg.size(), 1u);
        const std::string name = tlg[0]->Get("A");
        TimeLog log = ReadTimeLog(folder / (name + ".XML"), folder / (name + ".BIN"));
        EXPECT_EQ(log.error, "");
        EXPECT_EQ(log.positionFields, (std::vector<std::string>{"A", "B", "D"}));

        // The channels and what the store's records give for each value of the log.
        const auto channels = store.Rows("SELECT DISTINCT channel, unit, record_column, channel_id FROM task_channel "
                                         "WHERE task_id = " + taskId + " ORDER BY channel_id");
        struct Column {
            std::string sql;
            double factor = 0;
            bool groundSpeed = false;
        };
        std::vector<Column> columns(log.values.size());
        std::set<int> taken;
        // Without a channel of a speed's unit, the actual speed is the ground speed.
        const bool speedChannel = std::any_of(channels.begin(), channels.end(), [](const auto& c) { return *c[1] == "km/h"; });
        for (std::size_t k = 0; k < log.values.size(); ++k) {
            const int ddi = log.values[k].first;
            EXPECT_EQ(byId.count(log.values[k].second) ? byId[log.values[k].second]->name : "", "DET");
            ASSERT_TRUE(dpdByDdi.count(ddi)) << Hex4(ddi);
            const std::string designator = dpdByDdi[ddi]->Get("E");
            if (ddi == 141) {
                columns[k] = {"in_operation", 1.0};
                continue;
            }
            if (ddi == 67) {
                columns[k] = {"width", 1000.0};
                continue;
            }
            if (ddi == 397 && !speedChannel) {
                columns[k] = {"NULL", 1000.0, true};
                taken.insert(397);
                continue;
            }
            const auto channel = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return cut(*c[0]) == designator; });
            ASSERT_NE(channel, channels.end()) << designator;
            columns[k].sql = "\"" + *(*channel)[2] + "\"";
            // An identifier goes to the first channel of the task it fits; a second that
            // would take it (Fuel Rate per area beside Flow per area) gets one of the makers'.
            auto expected = ExpectedFor(*(*channel)[0], *(*channel)[1]);
            if (expected && !taken.insert(expected->ddi).second) expected.reset();
            if (expected) {
                EXPECT_EQ(ddi, expected->ddi) << designator;
                columns[k].factor = expected->factor;
            } else {
                // No identifier fits: the makers' range, the step given by its presentation.
                EXPECT_GE(ddi, 0xE000) << designator;
                EXPECT_LE(ddi, 0xFFFE) << designator;
                ASSERT_TRUE(dvpById.count(dpdByDdi[ddi]->Get("F"))) << designator;
                columns[k].factor = 1.0 / std::stod(dvpById[dpdByDdi[ddi]->Get("F")]->Get("C"));
            }
        }
        std::string sql = "SELECT time, longitude, latitude, elapsed, distance";
        for (const Column& c : columns) sql.append(", ").append(c.sql);
        sql.append(" FROM record WHERE task_id = " + taskId + " ORDER BY seq");
        const auto records = store.Rows(sql);
        EXPECT_EQ(log.records.size(), records.size());
        // The ground speed at each record (m/s, NaN for none): the advance of the distance
        // counter over the elapsed time, else the step from the record before when both
        // have a position; none at the first record or over a gap of more than 30 s.
        std::vector<double> groundSpeed(records.size(), NAN);
        auto positioned = [](const auto& r) { return r[1] && r[2] && !(std::stod(*r[1]) == 0 && std::stod(*r[2]) == 0); };
        for (std::size_t r = 1; r < records.size(); ++r) {
            const auto &now = records[r], &before = records[r - 1];
            if (!now[3]) continue;
            const double elapsed = std::stod(*now[3]);
            if (!(elapsed > 0 && elapsed <= 30)) continue;
            const double advance = now[4] && before[4] ? std::stod(*now[4]) - std::stod(*before[4]) : NAN;
            if (advance > 0)
                groundSpeed[r] = advance / elapsed;
            else if (positioned(now) && positioned(before))
                groundSpeed[r] = Haversine(std::stod(*before[1]), std::stod(*before[2]), std::stod(*now[1]), std::stod(*now[2])) / elapsed;
        }
        for (std::size_t r = 0; r < std::min(records.size(), log.records.size()); ++r) {
            const auto& stored = records[r];
            const LogRecord& got = log.records[r];
            SCOPED_TRACE("record " + std::to_string(r));
            const double seconds = (got.days + 3652.0) * 86400.0 + got.milliseconds / 1000.0;
            ASSERT_NEAR(seconds, Seconds(*stored[0]), 0.0005);
            if (stored[1] && stored[2]) {
                ASSERT_EQ(got.position.at("D"), 1);
                ASSERT_NEAR(got.position.at("A") * 1e-7, std::stod(*stored[2]), 0.51e-7);
                ASSERT_NEAR(got.position.at("B") * 1e-7, std::stod(*stored[1]), 0.51e-7);
            } else {
                ASSERT_EQ(got.position.at("D"), 0);
                ASSERT_EQ(got.position.at("A"), 0);
                ASSERT_EQ(got.position.at("B"), 0);
            }
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (columns[k].groundSpeed) {
                    if (std::isnan(groundSpeed[r])) {
                        ASSERT_EQ(got.values.count(static_cast<int>(k)), 0u) << "ground speed";
                    } else {
                        ASSERT_EQ(got.values.count(static_cast<int>(k)), 1u) << "ground speed";
                        ASSERT_NEAR(got.values.at(static_cast<int>(k)) / 1000.0, groundSpeed[r], 0.5001 / 1000.0);
                    }
                    continue;
                }
                const auto& value = stored[5 + k];
                if (!value) {
                    ASSERT_EQ(got.values.count(static_cast<int>(k)), 0u) << columns[k].sql;
                    continue;
                }
                ASSERT_EQ(got.values.count(static_cast<int>(k)), 1u) << columns[k].sql;
                ASSERT_NEAR(got.values.at(static_cast<int>(k)) / columns[k].factor, std::stod(*value), 0.5001 / columns[k].factor)
                    << columns[k].sql;
            }
            ++compared;
        }
    }
}

std::int64_t CompareWithStore(const fs::path& storePath, const fs::path& folder, const std::string& taskFilter = "1") {
    std::int64_t compared = 0;
    Compare(storePath, folder, taskFilter, compared);
    return compared;
}

void ExpectWellFormed(const Sandbox& box, const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".XML") continue;
        Result r = box.Shell("xmllint --noout " + Quote(entry.path().string()));
        EXPECT_EQ(r.code, 0) << entry.path() << r.err;
    }
}

// No part folder of vexa's own is left beside the set.
void ExpectNoLeftovers(const fs::path& outdir) {
    for (const auto& entry : fs::directory_iterator(outdir))
        EXPECT_EQ(entry.path().filename().string().find(".TASKDATA"), std::string::npos) << entry.path();
}

// ---- the tests ----

TEST(Isoxml, SamplesReadBackEqualToTheStore) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
    Result r = box.Vexa({"export-isoxml", "s.gpkg", "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "exported 4 tasks, 856 records of s.gpkg to out/TASKDATA\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(CompareWithStore(box.Path("s.gpkg"), box.Path("out/TASKDATA")), 856);
    ExpectWellFormed(box, box.Path("out/TASKDATA"));
    ExpectNoLeftovers(box.Path("out"));
    // The flow and the fuel rate have identifiers of the dictionary; the speed, whose unit
    // the store does not know, one of the makers' range.
    const std::string set = ReadAll(box.Path("out/TASKDATA/TASKDATA.XML"));
    EXPECT_NE(set.find("B=\"0025\" C=\"1\" D=\"8\" E=\"Flow\""), std::string::npos);
    EXPECT_NE(set.find("B=\"0095\" C=\"1\" D=\"8\" E=\"Fuel Rate\""), std::string::npos);
    EXPECT_NE(set.find("B=\"E000\" C=\"1\" D=\"8\" E=\"Speed\""), std::string::npos);
    // The actual speed is the ground speed of the distance counter; the totals are the
    // area worked, the flow's volume and the fuel used in operation.
    EXPECT_NE(set.find("B=\"018D\" C=\"1\" D=\"8\" E=\"ground speed\""), std::string::npos);
    EXPECT_NE(set.find("<DLV A=\"0074\" B=\"6688\" C=\"DET1\"/>\n<DLV A=\"015F\" B=\"10224\" C=\"DET1\"/>\n"
                       "<DLV A=\"013C\" B=\"768\" C=\"DET1\"/>"),
              std::string::npos);
}

// Totals of other units: a mass, a unit the store names by its codes (left out), two
// volumes of product in one task (the second in the makers' range), a task without its
// area worked.
TEST(Isoxml, TotalsOfEveryUnit) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
    {
        Store store(box.Path("s.gpkg"), true);
        store.Run("UPDATE task SET worked_area = NULL WHERE id = 1");
        store.Run("UPDATE task_total SET unit = 'kg' WHERE task_id = 2 AND name = 'Flow'");
        store.Run("UPDATE task_total SET unit = 'code 200/0' WHERE task_id = 3 AND name = 'Fuel Rate'");
        store.Run("UPDATE task_total SET name = 'Water' WHERE task_id = 4 AND name = 'Fuel Rate'");
    }
    Result r = box.Vexa({"export-isoxml", "s.gpkg", "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CompareWithStore(box.Path("s.gpkg"), box.Path("out/TASKDATA")), 856);
    ExpectWellFormed(box, box.Path("out/TASKDATA"));
    const std::string set = ReadAll(box.Path("out/TASKDATA/TASKDATA.XML"));
    EXPECT_NE(set.find("<TIM A=\"2024-05-15T06:30:02Z\" B=\"2024-05-15T06:33:36Z\" D=\"4\">\n<DLV A=\"015F\""),
              std::string::npos);
    EXPECT_NE(set.find("B=\"0160\" C=\"1\" D=\"16\" E=\"Flow total\""), std::string::npos);
    EXPECT_NE(set.find("C=\"1\" D=\"16\" E=\"Water total\""), std::string::npos);
}

// Values that are none, positions missing, names beyond 32 characters and of other
// scripts, markup characters, and the channels of other units (a rate per area, a speed).
TEST(Isoxml, MissingValuesPositionsAndOddNames) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
    {
        Store store(box.Path("s.gpkg"), true);
        store.Run("UPDATE record SET \"Flow\" = NULL WHERE seq % 3 = 0");
        store.Run("UPDATE record SET \"Fuel Rate\" = NULL WHERE task_id = 2");
        store.Run("UPDATE record SET longitude = NULL, latitude = NULL WHERE task_id = 1 AND seq BETWEEN 10 AND 40");
        store.Run("UPDATE record SET width = NULL WHERE task_id = 3 AND seq < 5");
        // A datalog without a distance reading: the ground speed of the positions, none
        // where one is missing or over a gap.
        store.Run("UPDATE record SET distance = 1 WHERE task_id = 2");
        store.Run("UPDATE record SET longitude = NULL, latitude = NULL WHERE task_id = 2 AND seq BETWEEN 50 AND 60");
        store.Run("UPDATE record SET elapsed = 45 WHERE task_id = 2 AND seq = 80");
        store.Run("UPDATE task SET name = 'Düngung Große Wiese am Bach — Südhang Ost 3' WHERE id = 1");
        store.Run("UPDATE node SET name = 'Meyer & Söhne <\"GbR\">' WHERE name = 'Meyer Farm'");
        store.Run("UPDATE task SET farm = 'Meyer & Söhne <\"GbR\">' WHERE farm = 'Meyer Farm'");
        store.Run("UPDATE operator SET name = 'Łukasz Żółć' WHERE name = 'Becker'");
        // A rate per area and a speed with a unit, as channels of task 4.
        store.Run("UPDATE channel SET unit = 'l/ha' WHERE id = 26");
        store.Run("UPDATE channel SET unit = 'km/h' WHERE id = 25");
    }
    Result r = box.Vexa({"export-isoxml", "s.gpkg", "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("vexa: warning: task 1 (T17_LOG0001_Spray Am Bach): name \"Düngung Große Wiese am Bach — "
                         "Südhang Ost 3\" has more than 32 characters, the most the task data holds: cut to its first 32\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(CompareWithStore(box.Path("s.gpkg"), box.Path("out/TASKDATA")), 856);
    ExpectWellFormed(box, box.Path("out/TASKDATA"));
    const std::string set = ReadAll(box.Path("out/TASKDATA/TASKDATA.XML"));
    EXPECT_NE(set.find("B=\"Düngung Große Wiese am Bach — Sü\""), std::string::npos);
    EXPECT_NE(set.find("B=\"Meyer &amp; Söhne &lt;&quot;GbR&quot;&gt;\""), std::string::npos);
    EXPECT_NE(set.find("<WKR A=\"WKR1\" B=\"Łukasz Żółć\"/>"), std::string::npos);
}

// A task of over 100 000 records from a generated medium.
TEST(Isoxml, GeneratedTaskOfAHundredThousandRecords) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "g", "--files", "1", "--minutes", "3800", "--hz", "1"}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "g/config"}).code, 0);
    ASSERT_EQ(box.Vexa({"import", "g/medium", "-o", "g.gpkg"}).code, 0);
    ASSERT_GE(StoreReader(box.Path("g.gpkg")).Count("SELECT max(record_count) FROM task"), 100000);
    Result r = box.Vexa({"export-isoxml", "g.gpkg", "out", "--task", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GE(CompareWithStore(box.Path("g.gpkg"), box.Path("out/TASKDATA"), "id = 1"), 100000);
    ExpectWellFormed(box, box.Path("out/TASKDATA"));
}

// Where the set goes: an old set only with --overwrite, nothing left on a refusal, the
// tasks named by number or id, and clear words for what is not there.
TEST(Isoxml, TargetAndSelection) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
    fs::create_directories(box.Path("out/TASKDATA"));
    std::ofstream(box.Path("out/TASKDATA/OLD.TXT")) << "old";
    Result refused = box.Vexa({"export-isoxml", "s.gpkg", "out"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "vexa: out/TASKDATA: is there already (--overwrite replaces it)\n");
    EXPECT_TRUE(fs::exists(box.Path("out/TASKDATA/OLD.TXT")));

    // What an export killed outright left beside the set is removed by the next export.
    fs::create_directories(box.Path("out/.TASKDATA.vexa-part-0c0ffe"));
    std::ofstream(box.Path("out/.TASKDATA.vexa-part-0c0ffe/TASKDATA.XML")) << "<cut";
    Result two = box.Vexa({"export-isoxml", "s.gpkg", "out", "-O", "--task", "T18_LOG0002_Fert Suedhang", "--task", "2"});
    ASSERT_EQ(two.code, 0) << two.err;
    EXPECT_FALSE(fs::exists(box.Path("out/TASKDATA/OLD.TXT")));
    EXPECT_EQ(CompareWithStore(box.Path("s.gpkg"), box.Path("out/TASKDATA"), "id IN (2, 4)"), 428);
    ExpectNoLeftovers(box.Path("out"));

    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--task", "9"}, "vexa: export-isoxml: --task 9: no task of number 9 in s.gpkg\n"},
             {{"--task", "nope"}, "vexa: export-isoxml: --task nope: no such task in s.gpkg\n"},
             {{"--batch", "7"}, "vexa: s.gpkg: no batch 7 (see vexa batches)\n"}}) {
        std::vector<std::string> command = {"export-isoxml", "s.gpkg", "new"};
        command.insert(command.end(), args.begin(), args.end());
        Result r = box.Vexa(command);
        EXPECT_EQ(r.code, 1) << args[1];
        EXPECT_EQ(r.err, message);
        EXPECT_FALSE(fs::exists(box.Path("new/TASKDATA"))) << args[1];
        if (fs::exists(box.Path("new"))) ExpectNoLeftovers(box.Path("new"));
    }
    std::ofstream(box.Path("file")) << "x";
    Result notFolder = box.Vexa({"export-isoxml", "s.gpkg", "file"});
    EXPECT_EQ(notFolder.code, 1);
    EXPECT_EQ(notFolder.err, "vexa: file: not a folder (the task data set is written into OUTDIR/TASKDATA)\n");
    Result usage = box.Vexa({"export-isoxml", "s.gpkg"});
    EXPECT_EQ(usage.code, 2);
}

}  // namespace
}  // namespace vexa_test
