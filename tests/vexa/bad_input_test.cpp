// Bad input: one line on stderr naming the file or argument and the reason, the exit
// code, and nothing written to the store.
#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "STORE" is replaced by the store's path
    int code;
    const char* message;  // part of the one stderr line
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

void Prepare(const Sandbox& box) {
    box.Setup();
    fs::create_directories(box.Path("empty"));
    fs::create_directories(box.Path("unreadable"));
    // A datalog that cannot be opened (a dangling link: unreadable also for root).
    fs::create_symlink(box.Path("gone.acf"), box.Path("unreadable/LOG0001.acf"));
    std::ofstream(box.Path("bad.json")) << "{\"entries\": [{\"name\": \"A\"},]}";
    std::ofstream(box.Path("loop.json"))
        << R"({"nodes": [{"key": "a", "name": "A", "level": 128, "parent": "b"},)"
        << R"( {"key": "b", "name": "B", "level": 64, "parent": "a"}],)"
        << R"( "entries": [{"name": "E", "node": "a", "ref": null, "selected": true, "owner": "o"}]})";
}

TEST_P(BadInput, FailsWithOneLineAndLeavesNoStore) {
    const BadCase& c = GetParam();
    Sandbox box;
    Prepare(box);
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        std::string arg = a;
        if (arg == "SAMPLES") arg = Sandbox::SamplesDir() + "/medium";
        if (arg == "PUBLISH") arg = Sandbox::SamplesDir() + "/publish.json";
        args.push_back(arg);
    }
    Result r = box.Vexa(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("vexa: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(box.Path("store.gpkg")));
    EXPECT_FALSE(fs::exists(box.Path("JOBFILE.hx3")));
}

INSTANTIATE_TEST_SUITE_P(
    Vexa, BadInput,
    ::testing::Values(
        BadCase{"missing_medium", {"import", "nothere", "-o", "store.gpkg"}, 1, "nothere: no such file or folder"},
        BadCase{"unreadable_datalog", {"import", "unreadable", "-o", "store.gpkg"}, 1,
                "unreadable/LOG0001.acf: cannot read datalog"},
        BadCase{"no_datalogs", {"import", "empty", "-o", "store.gpkg"}, 1, "empty: no datalogs (*.acf)"},
        BadCase{"unknown_task", {"import", "SAMPLES", "--task", "T99_x", "-o", "store.gpkg"}, 2, "--task T99_x"},
        BadCase{"missing_output_folder", {"import", "SAMPLES", "-o", "no/store.gpkg"}, 1, "no/store.gpkg"},
        BadCase{"invalid_json", {"publish", "bad.json", "--to", "."}, 1, "bad.json: invalid JSON: line 1, column 28"},
        BadCase{"looping_nodes", {"publish", "loop.json", "--to", "."}, 1, "form a loop"},
        BadCase{"missing_target_folder", {"publish", "PUBLISH", "--to", "nofolder"}, 1, "nofolder: no such folder"},
        BadCase{"unknown_option", {"scan", "SAMPLES", "--bogus"}, 2, "unknown option '--bogus'"},
        BadCase{"missing_argument", {"import"}, 2, "missing the medium"},
        BadCase{"bad_format", {"scan", "SAMPLES", "--format", "xml"}, 2, "--format"},
        BadCase{"unknown_command", {"frobnicate"}, 2, "unknown command"},
        BadCase{"output_named_twice", {"import", "SAMPLES", "-o", "store.gpkg", "--csv", "store.gpkg"}, 2,
                "--csv store.gpkg and -o store.gpkg are the same file"},
        BadCase{"both_exports_on_stdout", {"import", "SAMPLES", "-o", "store.gpkg", "--csv", "-", "--geojson", "/dev/stdout"},
                2, "--csv and --geojson cannot both be standard output"},
        BadCase{"datalog_not_a_file", {"scan", "/dev/zero"}, 1, "/dev/zero: cannot read datalog: not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadInputStore, MalformedAttributeMapLeavesAnExistingStoreAsItWas) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    ASSERT_EQ(box.Vexa({"import", medium, "-o", "store.gpkg"}).code, 0);
    const std::string before = ReadAll(box.Path("store.gpkg"));

    fs::create_directories(box.Path("badmap"));
    std::ofstream(box.Path("badmap/a2_attribute_map.xml")) << "<attribute_map><attribute log_name=\"x\"";
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "badmap"}).code, 0);
    Result r = box.Vexa({"import", medium, "-o", "store.gpkg", "--csv", "r.csv"});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("Error parsing the XML File"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("badmap/a2_attribute_map.xml"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(box.Path("store.gpkg")), before);
    EXPECT_FALSE(fs::exists(box.Path("r.csv")));
}

TEST(BadInputStore, UnregisteredModuleIsReportedAndNothingIsWritten) {
    Sandbox box;  // a registry store that never saw the module
    Result r = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "store.gpkg"});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("kryQEL1 is not registered in " + box.registry.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(box.Path("store.gpkg")));

    // Registered and then unregistered again: the same.
    box.Setup();
    ASSERT_EQ(box.Vexa({"register", "--unregister", "--module", KRY_MODULE_PATH}).code, 0);
    r = box.Vexa({"scan", Sandbox::SamplesDir() + "/medium"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not registered"), std::string::npos) << r.err;
}

TEST(BadInputStore, DamagedDatalogIsScannedAndImportedWithTheResyncOnStderr) {
    Sandbox box;
    box.Setup();
    fs::create_directories(box.Path("medium"));
    std::string bytes = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    for (std::size_t i = 100000; i < 100037; ++i) bytes[i] = '\xff';
    std::ofstream(box.Path("medium/LOG0001.acf"), std::ios::binary) << bytes;

    Result scan = box.Vexa({"scan", "medium", "--format", "csv"});
    EXPECT_EQ(scan.code, 0) << scan.err;
    EXPECT_NE(scan.err.find("We are resyncing starting at file position"), std::string::npos) << scan.err;
    EXPECT_NE(scan.err.find("found a valid sync sample"), std::string::npos) << scan.err;
    // Standard output holds the data only: the header and the two tasks.
    std::vector<std::string> rows = Lines(scan.out);
    ASSERT_EQ(rows.size(), 3u) << scan.out;
    EXPECT_EQ(rows[0], "id,path,TaskName,FieldName,FarmName,TaskType,Status,StartTime,StartTimeUTC,EndTime,EndTimeUTC");

    Result import = box.Vexa({"import", "medium", "-o", "store.gpkg"});
    EXPECT_EQ(import.code, 0) << import.err;
    EXPECT_NE(import.err.find("We are resyncing"), std::string::npos);
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task"), 2);
    EXPECT_GT(store.Count("SELECT count(*) FROM record"), 400);
}

}  // namespace
}  // namespace vexa_test
