// What the store and the scan say of each task beside its records: its times in UTC in
// any time zone of the importing computer, and the farm and field the task itself names.
#include <algorithm>
#include <functional>
#include <utility>

#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

// Text quoted as an SQL literal.
std::string SqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

TEST(TaskTimes, AreUtcLikeTheRecordsAndTheScanInEveryTimeZone) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    // East and west of UTC, whole, half and three-quarter hours.
    for (const char* zone : {"UTC", "Europe/Berlin", "Pacific/Chatham", "America/St_Johns", "America/Los_Angeles",
                             "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        const std::string env = std::string("TZ=") + zone;
        std::string store = zone;
        std::replace(store.begin(), store.end(), '/', '_');
        store += ".gpkg";
        Result r = box.Vexa({"import", medium, "-o", store}, env);
        ASSERT_EQ(r.code, 0) << r.err;
        StoreReader db(box.Path(store));
        // The zone reached the module (an unknown zone would be UTC).
        EXPECT_EQ(db.Count("SELECT count(*) FROM task WHERE time_zone_hours " +
                           std::string(std::string(zone) == "UTC" ? "= 0" : "!= 0")),
                  4);
        // A task starts a second before its first record and ends with its last.
        EXPECT_EQ(db.Column("SELECT key || ': ' || start_time || ' to ' || end_time FROM task WHERE start_time IS NULL "
                            "OR abs(julianday(start_time) - (SELECT julianday(min(time)) FROM record WHERE task_id = "
                            "task.id)) * 86400 > 2 OR abs(julianday(end_time) - (SELECT julianday(max(time)) FROM "
                            "record WHERE task_id = task.id)) * 86400 > 2"),
                  std::vector<std::string>{});
        // The times added to a task are its start and end.
        EXPECT_EQ(db.Count("SELECT count(*) FROM task WHERE start_time = (SELECT time FROM task_time WHERE task_id = "
                           "task.id AND seq = 0) AND end_time = (SELECT time FROM task_time WHERE task_id = task.id "
                           "AND seq = 1)"),
                  4);

        // The scan's UTC times are the store's.
        Result scan = box.Vexa({"scan", medium, "--format", "csv"}, env);
        ASSERT_EQ(scan.code, 0) << scan.err;
        std::vector<std::string> lines = Lines(scan.out);
        ASSERT_EQ(lines.size(), 5u) << scan.out;
        std::vector<std::string> header = Fields(lines[0]);
        auto column = [&](const std::string& name) {
            return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
        };
        const std::size_t id = column("id"), start = column("StartTimeUTC"), end = column("EndTimeUTC");
        ASSERT_LT(std::max({id, start, end}), header.size()) << lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::vector<std::string> row = Fields(lines[i]);
            ASSERT_EQ(row.size(), header.size()) << lines[i];
            EXPECT_EQ(db.Column("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', start_time) || ' ' || "
                                "strftime('%Y-%m-%dT%H:%M:%SZ', end_time) FROM task WHERE key = " +
                                SqlText(row[id])),
                      std::vector<std::string>{row[start] + " " + row[end]})
                << lines[i];
        }
    }
}

// Rewrites a datalog through its text encoding: each line (a sample, "time stamp,variable,
// payload") is replaced by the lines `edit` makes of it.
void EditDatalog(const Sandbox& box, const std::string& datalog,
                 const std::function<std::vector<std::string>(const std::string&)>& edit) {
    Result r = box.Vexa({"convert", datalog, "edit.txt", "--to", "text"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string text;
    for (const std::string& line : Lines(ReadAll(box.Path("edit.txt"))))
        for (const std::string& out : edit(line)) text += out + "\n";
    std::ofstream(box.Path("edit.txt"), std::ios::binary | std::ios::trunc) << text;
    r = box.Vexa({"convert", "edit.txt", datalog, "--to", "binary"});
    ASSERT_EQ(r.code, 0) << r.err;
}

// The time stamp of a line of the text encoding that is a sample of the variable; empty
// for any other line.
std::string StampOf(const std::string& line, int variable) {
    const std::size_t comma = line.find(',');
    std::string tag = ",";
    tag += std::to_string(variable);
    tag += ",\"";
    return comma != std::string::npos && line.compare(comma, tag.size(), tag) == 0 ? line.substr(0, comma) : "";
}

// The generator's variables: the farm's and the field's names. Its jobs take what they do
// not log from the job before them.
constexpr int kFarm = 1, kField = 2;

TEST(TaskFarmAndField, AreTheTasksOwnWhereFieldNodesAreShared) {
    Sandbox box;
    Result r = box.Vexa({"generate", ".", "--files", "4", "--minutes", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Each datalog holds two jobs of one farm; the fourth's farm has fields of the names of
    // the first's, and fields merge by key, the name when they log no id. The second logs no
    // field for its first job, the third no farm for its first job, and an id for its
    // fields, the same under both of their names.
    bool first = true;
    EditDatalog(box, "medium/LOG0002.acf", [&](const std::string& line) -> std::vector<std::string> {
        if (StampOf(line, kField).empty()) return {line};
        if (std::exchange(first, false)) return {};
        return {line};
    });
    first = true;
    EditDatalog(box, "medium/LOG0003.acf", [&](const std::string& line) -> std::vector<std::string> {
        if (line == "0,4294901764,2,0,\"FIELD\",\"\",3,0") return {line, "0,4294901764,10,0,\"FIELD_ID\",\"\",3,0"};
        if (!StampOf(line, kFarm).empty() && std::exchange(first, false)) return {};
        std::string stamp = StampOf(line, kField);
        if (!stamp.empty()) return {line, stamp + ",10,\"F-9\""};
        return {line};
    });
    std::string map = ReadAll(box.Path("config/a2_attribute_map.xml"));
    map.insert(map.find("</attribute_map>"), "  <attribute client_name=\"ownership/farm_field/auto_id\" "
                                             "log_name=\"FIELD_ID\" unit_b=\"0\" unit_m=\"1\" "
                                             "log_type=\"generic_string\"/>\n");
    std::ofstream(box.Path("config/a2_attribute_map.xml"), std::ios::binary | std::ios::trunc) << map;
    ASSERT_EQ(box.Vexa({"register", "--module", KRY_MODULE_PATH}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", box.Path("config").string()}).code, 0);
    r = box.Vexa({"import", "medium", "-o", "store.gpkg"});
    ASSERT_EQ(r.code, 0) << r.err;

    // The task's farm and field, then the names of the nodes it is on ("-" for none).
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Column("SELECT task.key || ': ' || task.farm || ' / ' || task.field || ' on ' || "
                           "ifnull(farm.name, '-') || ' / ' || ifnull(field.name, '-') FROM task "
                           "LEFT JOIN node AS farm ON farm.id = task.farm_id "
                           "LEFT JOIN node AS field ON field.id = task.field_id ORDER BY task.id"),
              (std::vector<std::string>{
                  "T17_LOG0001_Spray Am Bach: Meyer Farm / Am Bach on Meyer Farm / Am Bach",
                  "T17_LOG0001_Fert Langer Acker: Meyer Farm / Langer Acker on Meyer Farm / Langer Acker",
                  "T18_LOG0002_Spray Kirchstueck: Gut Wiesengrund /  on Gut Wiesengrund / -",
                  "T18_LOG0002_Fert Suedhang: Gut Wiesengrund / Suedhang on Gut Wiesengrund / Suedhang",
                  "T19_LOG0003_Spray Rapskoppel:  / Rapskoppel on - / Rapskoppel",
                  "T19_LOG0003_Fert Nordfeld: Brookside Farm / Nordfeld on Brookside Farm / Rapskoppel",
                  "T20_LOG0004_Spray Am Bach: Hof Lindenau / Am Bach on Hof Lindenau / Am Bach",
                  "T20_LOG0004_Fert Langer Acker: Hof Lindenau / Langer Acker on Hof Lindenau / Langer Acker",
              }));
    // The fields of the fourth datalog are the first's nodes, on the first's farm.
    EXPECT_EQ(store.Column("SELECT DISTINCT farm.name FROM task JOIN node ON node.id = task.field_id "
                           "JOIN node AS farm ON farm.id = node.parent_id WHERE task.key LIKE 'T20_%'"),
              std::vector<std::string>{"Meyer Farm"});
    // Per field as the tasks name them: one row each.
    EXPECT_EQ(store.Column("SELECT farm || ' / ' || field || ': ' || task_count FROM field_summary "
                           "ORDER BY first_start"),
              (std::vector<std::string>{"Meyer Farm / Am Bach: 1", "Meyer Farm / Langer Acker: 1",
                                        "Gut Wiesengrund / : 1", "Gut Wiesengrund / Suedhang: 1", " / Rapskoppel: 1",
                                        "Brookside Farm / Nordfeld: 1", "Hof Lindenau / Am Bach: 1",
                                        "Hof Lindenau / Langer Acker: 1"}));
}

}  // namespace
}  // namespace vexa_test
