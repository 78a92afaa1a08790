// Bad input: one line on stderr naming the file or argument and the reason, the exit
// code, and nothing written to the store.
#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

// One command line that must fail. In the cases below, code 2 goes with a command line that is
// itself wrong (an unknown option, task or command, two outputs that clash), and code 1 with a
// file or folder that cannot be used.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "STORE" is replaced by the store's path
    int code;
    const char* message;  // part of the one stderr line
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the struct's raw bytes, so it has to stay in the namespace of BadCase.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Puts the inputs that the cases name by relative path into the box. The names "nothere", "no" and
// "nofolder" are deliberately not created, since their cases need them missing.
void Prepare(const Sandbox& box) {
    box.Setup();
    fs::create_directories(box.Path("empty"));
    fs::create_directories(box.Path("unreadable"));
    // A datalog that cannot be opened (a dangling link: unreadable also for root).
    fs::create_symlink(box.Path("gone.acf"), box.Path("unreadable/LOG0001.acf"));
    // The comma after the only entry is the error. The bracket that follows it is character 28 of
    // the line, the column the invalid_json case expects, so a change to this text moves that
    // number.
    std::ofstream(box.Path("bad.json")) << "{\"entries\": [{\"name\": \"A\"},]}";
    // Well-formed JSON, so that parsing succeeds and the failure comes from the nodes: a has
    // parent b and b has parent a, and following the parents from entry E's node never reaches a
    // root.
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
        // A placeholder is replaced only when it is the whole argument. The samples' path is not
        // known when the case table is built, so it is filled in here.
        std::string arg = a;
        if (arg == "SAMPLES") arg = Sandbox::SamplesDir() + "/medium";
        if (arg == "PUBLISH") arg = Sandbox::SamplesDir() + "/publish.json";
        args.push_back(arg);
    }
    Result r = box.Vexa(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    // An ASSERT, because the lines below read lines[0], which does not exist when stderr is empty.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind("vexa: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(box.Path("store.gpkg")));
    EXPECT_FALSE(fs::exists(box.Path("JOBFILE.hx3")));
}

// The lambda makes a case's name the last part of its test's name, as in
// Vexa/BadInput.FailsWithOneLineAndLeavesNoStore/missing_medium. Names must therefore be unique
// and hold only letters, digits and underscores.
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

// A good import makes the store first. The second import, with the broken map, must then fail and
// leave that file the same byte for byte, and must not begin the CSV file either.
TEST(BadInputStore, MalformedAttributeMapLeavesAnExistingStoreAsItWas) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    ASSERT_EQ(box.Vexa({"import", medium, "-o", "store.gpkg"}).code, 0);
    const std::string before = ReadAll(box.Path("store.gpkg"));

    fs::create_directories(box.Path("badmap"));
    // The root tag takes up columns 1 to 15, so the attribute tag that is never closed starts at
    // column 16, the position in the expected message.
    std::ofstream(box.Path("badmap/a2_attribute_map.xml")) << "<attribute_map><attribute log_name=\"x\"";
    // Setting the folder succeeds although the map in it is malformed; the error is due when a
    // command reads a medium with it.
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "badmap"}).code, 0);
    Result r = box.Vexa({"import", medium, "-o", "store.gpkg", "--csv", "r.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vexa: " + box.Path("badmap/a2_attribute_map.xml").string() +
                         ": the attribute map is not well-formed XML: line 1, column 16: unclosed token\n");
    EXPECT_EQ(ReadAll(box.Path("store.gpkg")), before);
    EXPECT_FALSE(fs::exists(box.Path("r.csv")));
}

// An attribute map that cannot be used is the map's fault, told by every command that
// reads a medium or a datalog with it: one line with its path and the reason, nothing
// said of the datalogs, nothing stored.
TEST(BadInputStore, AnAttributeMapThatCannotBeUsedIsNamedWithTheReason) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    const std::string good = ReadAll(Sandbox::SamplesDir() + "/config/a2_attribute_map.xml");
    struct Case {
        const char* name;
        std::string contents;  // "" for no file
        std::string why;
        bool asNobody = false;  // read by a user for whom the permissions hold
    };
    const std::vector<Case> cases = {
        {"missing", "", "the attribute map is missing (vexa config attribute-map DIR sets its folder)"},
        {"not readable", good, "the attribute map cannot be read: Permission denied", true},
        {"empty", " ", "the attribute map is not well-formed XML: line 1, column 2: no element found"},
        {"not well-formed on line 3",
         "<?xml version=\"1.0\"?>\n<attribute_map>\n  <attribute client_name=\"a\" & />\n</attribute_map>\n",
         "the attribute map is not well-formed XML: line 3, column 30: not well-formed (invalid token)"},
        {"an element left open", "<attribute_map>\n<attribute client_name=\"a\">\n</attribute_map>\n",
         "the attribute map is not well-formed XML: line 3, column 3: mismatched tag"},
        {"another document", "<?xml version=\"1.0\"?>\n<settings><colour value=\"red\"/></settings>\n",
         "not an attribute map: its root element <settings> holds no entry with client_name, log_name, unit_b, "
         "unit_m and log_type"},
        {"refused by the decoding", std::string("<attribute_map>").append(300, 'x').append("</attribute_map>"),
         "the decoding refuses the attribute map: The xml contents is too long"},
    };
    for (const Case& c : cases) {
        // The case's index in the vector numbers its folder, map-0, map-1 and so on, so no case
        // finds the map of another. The subtraction relies on c being a reference into cases, not
        // a copy.
        const fs::path folder = box.Path(std::string("map-") + std::to_string(&c - cases.data()));
        fs::create_directories(folder);
        const fs::path file = folder / "a2_attribute_map.xml";
        if (!c.contents.empty()) std::ofstream(file, std::ios::binary) << c.contents;
        // Replaces all permissions with write for the owner, so nobody has read permission. Root
        // would read the file regardless, which is why the commands below run under another user
        // id for this case.
        if (c.asNobody) fs::permissions(file, fs::perms::owner_write);
        const std::string expected = std::string("vexa: ").append(file.string()).append(": ").append(c.why) + "\n";
        // Setting it says so at once, as a warning, and sets it all the same.
        Result set = box.Vexa({"-q", "config", "attribute-map", folder.string()});
        ASSERT_EQ(set.code, 0) << c.name;
        // The unreadable case is left out because this command runs as the test's own user, who
        // may be root and able to read the map. The warning is expected despite -q.
        if (!c.asNobody && !c.contents.empty()) {
            // Drops the six characters "vexa: " from the expected line so that "warning: " can be
            // put between the program's name and the path.
            EXPECT_EQ(set.err, "vexa: warning: " + expected.substr(6)) << c.name;
        }
        const std::string nobody = c.asNobody ? "setpriv --reuid 65534 --regid 65534 --clear-groups " : "";
        // Lets the other user enter and write to the box's folder, so that the map's own
        // permissions are what stops the command, and a missing store is not merely the result of
        // a folder closed to that user.
        if (c.asNobody) fs::permissions(box.dir, fs::perms::all, fs::perm_options::add);
        // The same single line is expected from all of these, also with --keep-going, which does
        // not turn an unusable map into something to skip.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"scan", medium}, {"scan", medium, "--keep-going"},
              {"import", medium, "-o", "store.gpkg"}, {"info", medium + "/LOG0001.acf"},
              {"job-xml", medium, "jobs"}}) {
            // Built as shell text so that the setpriv prefix can stand before the program. The
            // program's path and the arguments are quoted one by one, the prefix is not, as the
            // shell must split it into words.
            std::string command = nobody + Quote(KRY_VEXA_PATH);
            for (const std::string& a : args) (command += ' ') += Quote(a);
            Result r = box.Shell(command);
            EXPECT_EQ(r.code, 1) << c.name << ": " << args[0];
            EXPECT_EQ(r.err, expected) << c.name << ": " << args[0];
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        EXPECT_FALSE(fs::exists(box.Path("store.gpkg"))) << c.name;
        EXPECT_FALSE(fs::exists(box.Path("jobs"))) << c.name;
    }
    // The folder itself gone.
    fs::create_directories(box.Path("gone"));
    // The folder exists while it is set and is removed afterwards. The reason then names the
    // missing folder, unlike the "missing" case above, where the folder is there without a map.
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "gone"}).code, 0);
    fs::remove(box.Path("gone"));
    Result r = box.Vexa({"scan", medium});
    EXPECT_EQ(r.err, "vexa: " + box.Path("gone/a2_attribute_map.xml").string() +
                         ": the attribute map is missing: there is no folder " + box.Path("gone").string() +
                         " (vexa config attribute-map DIR sets the folder)\n");
}

// Without box.Setup() the registry has no entry for the module, and the error must name the
// registry that was looked in. The second half reaches the same state by registering and
// unregistering.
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
    // Overwrites 37 bytes, 100000 to 100036, without changing the file's length. The reader
    // reports losing its place inside that range, at 100009, and finds it again beyond it, at
    // 100098. Other offsets would change the expected text. The sample must be longer than 100037
    // bytes, as the index is not checked.
    for (std::size_t i = 100000; i < 100037; ++i) bytes[i] = '\xff';
    std::ofstream(box.Path("medium/LOG0001.acf"), std::ios::binary) << bytes;

    // A good datalog before and after it, and a file of text named like a datalog.
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("medium/LOG0000.acf"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("medium/LOG0002.acf"));
    std::ofstream(box.Path("medium/notes.acf"), std::ios::binary) << "a shopping list\n";
    // Each line the module prints while it reads a datalog is a warning about that datalog,
    // in the order printed; --quiet keeps them, as it keeps every warning.
    const std::string resync = "vexa: warning: medium/LOG0001.acf: We are resyncing starting at file "
                               "position(100009) ...found a valid sync sample at file position(100098)\n";
    const std::string notes = "vexa: warning: medium/notes.acf: We are resyncing starting at file position(8) "
                              "...didn't find a valid sync sample!\n";
    // Standard error is compared whole, so these runs also show that neither -q nor --keep-going
    // adds, drops or reorders a warning.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "medium", "--format", "csv"}, {"-q", "scan", "medium", "--format", "csv"},
          {"scan", "medium", "--format", "csv", "--keep-going"}}) {
        Result scan = box.Vexa(args);
        EXPECT_EQ(scan.code, 0) << scan.err;
        EXPECT_EQ(scan.err, resync + notes) << args[0];
        // Standard output holds the data only: the header and the tasks.
        std::vector<std::string> rows = Lines(scan.out);
        // One header line and six tasks, the same six that the import below must store. The
        // damaged datalog and the text file do not make the scan fail.
        ASSERT_EQ(rows.size(), 7u) << scan.out;
        EXPECT_EQ(rows[0],
                  "id,path,TaskName,FieldName,FarmName,TaskType,Status,StartTime,StartTimeUTC,EndTime,EndTimeUTC");
    }

    Result import = box.Vexa({"-q", "import", "medium", "-o", "store.gpkg"});
    EXPECT_EQ(import.code, 0) << import.err;
    // The import puts a line of its own before the module's warnings: the text file is 16 bytes
    // long, counting its newline, and holds no samples. The scan above does not print that line.
    EXPECT_EQ(import.err, "vexa: warning: medium/notes.acf: no samples in its 16 bytes\n" + resync + notes);
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task"), 6);
    // A lower bound only, while the number of tasks is checked exactly.
    EXPECT_GT(store.Count("SELECT count(*) FROM record"), 1200);
}

}  // namespace
}  // namespace vexa_test
