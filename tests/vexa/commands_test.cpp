// The commands on good input: what they print and write.
#include <algorithm>
#include <map>
#include <regex>

#include "tests/vexa/vexa_test_util.h"
#include "tools/vexa/base/json.h"

namespace vexa_test {
namespace {

// Runs a and b share seed 7 and c has seed 8, so each log of a must equal b's byte for byte and
// differ from c's. The folders are generated before Setup; only the scan at the end needs the
// registered module.
TEST(Generate, IsDeterministicForASeedAndWritesAMatchingAttributeMap) {
    Sandbox box;
    ASSERT_EQ(box.Vexa({"generate", "a", "--files", "2", "--minutes", "2", "--seed", "7"}).code, 0);
    ASSERT_EQ(box.Vexa({"generate", "b", "--files", "2", "--minutes", "2", "--seed", "7"}).code, 0);
    ASSERT_EQ(box.Vexa({"generate", "c", "--files", "2", "--minutes", "2", "--seed", "8"}).code, 0);
    for (const char* log : {"medium/LOG0001.acf", "medium/LOG0002.acf"}) {
        std::string a = ReadAll(box.Path(std::string("a/") + log));
        // Two empty strings would also compare equal, so the size is checked before the logs are
        // compared.
        EXPECT_GT(a.size(), 10000u);
        EXPECT_EQ(a, ReadAll(box.Path(std::string("b/") + log)));
        EXPECT_NE(a, ReadAll(box.Path(std::string("c/") + log)));
    }
    std::string map = ReadAll(box.Path("a/config/a2_attribute_map.xml"));
    for (const char* needle : {"log_type=\"job_switch\"", "client_name=\"WorkedArea\"", "log_type=\"gps_latitude\"",
                               "client_name=\"InOperate\"", "client_name=\"Distance\""})
        EXPECT_NE(map.find(needle), std::string::npos) << needle;

    // A generated medium reads back through the module: two jobs per datalog.
    box.Setup();
    // The scan needs the attribute map written along with the medium it reads, so the
    // configuration is pointed at a/config first.
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "a/config"}).code, 0);
    Result scan = box.Vexa({"scan", "a/medium", "--format", "csv"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    // The CSV has a header and a row for each task: 1 + 2 datalogs * 2 jobs = 5 lines.
    EXPECT_EQ(Lines(scan.out).size(), 5u) << scan.out;
}

// Job switches, sync markers and time samples fall on the first tick at or after
// their time, so every rate gives the two jobs of each datalog.
TEST(Generate, EveryRateGivesBothJobs) {
    Sandbox box;
    box.Setup();
    // The rates include ticks that fall on no whole millisecond (1/7 s is about 142.86 ms) and one
    // slower than a second: 0.2 Hz ticks every 5 s, about 60 times in the 5 minutes.
    for (const char* hz : {"7", "30", "0.2", "3"}) {
        const std::string folder = std::string("hz") + hz;
        ASSERT_EQ(box.Vexa({"generate", folder, "--files", "1", "--minutes", "5", "--hz", hz}).code, 0) << hz;
        // Each rate has a folder of its own with its own map, so the map is set anew in every
        // round.
        ASSERT_EQ(box.Vexa({"config", "attribute-map", folder + "/config"}).code, 0);
        Result scan = box.Vexa({"scan", folder + "/medium", "--format", "csv"});
        ASSERT_EQ(scan.code, 0) << scan.err;
        // One header line and the two jobs of the single datalog.
        EXPECT_EQ(Lines(scan.out).size(), 3u) << hz << "\n" << scan.out;
    }
}

// A reading that is not a number is stored and exported as the module passed it
// (SQLite keeps NaN as NULL), instead of failing the whole import.
TEST(Import, AReadingThatIsNotANumberIsKept) {
    Sandbox box;
    box.Setup();
    fs::create_directories(box.Path("nan"));
    // The datalog goes through its text form so that sed can edit it. The pattern wants 118 as the
    // second field, right after the leading number, so a definition line, which carries the
    // variable's number in its third field, stays as it is.
    ASSERT_EQ(box.Vexa({"convert", Sandbox::SamplesDir() + "/medium/LOG0001.acf", "log.txt", "--to", "text"}).code, 0);
    // Every fuel rate reading (variable 118, a float) becomes nan.
    ASSERT_EQ(box.Shell("sed -i -E 's/^([0-9]+),118,.*$/\\1,118,nan/' log.txt").code, 0);
    ASSERT_EQ(box.Vexa({"convert", "log.txt", "nan/LOG0001.acf", "--to", "binary"}).code, 0);
    Result r = box.Vexa({"import", "nan", "-o", "store.gpkg", "--csv", "nan.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    StoreReader store(box.Path("store.gpkg"));
    // The two counts belong together: the second alone would also be 0 for a table without
    // records, and the first alone would let some readings keep a number.
    EXPECT_GT(store.Count("SELECT count(*) FROM record WHERE \"Fuel Rate\" IS NULL"), 0);
    EXPECT_EQ(store.Count("SELECT count(*) FROM record WHERE \"Fuel Rate\" IS NOT NULL"), 0);
    // In the CSV a reading that is none is an empty cell.
    std::vector<std::string> csv = Lines(ReadAll(box.Path("nan.csv")));
    // At least a header and two rows; csv[0] and csv[1] are indexed below.
    ASSERT_GT(csv.size(), 2u);
    std::vector<std::string> header = Fields(csv[0]), row = Fields(csv[1]);
    auto at = std::find(header.begin(), header.end(), "Fuel Rate [l/hr]");
    // The column is looked up by its heading, not by a fixed position. This check and the equal
    // field counts below must stop the test on failure, since the position found in the header
    // then indexes the row.
    ASSERT_NE(at, header.end()) << csv[0];
    ASSERT_EQ(row.size(), header.size()) << csv[1];
    EXPECT_EQ(row[static_cast<std::size_t>(at - header.begin())], "") << csv[1];
}

TEST(Scan, JsonHasExactlyTheIdPathAndColumnKeys) {
    Sandbox box;
    box.Setup();
    Result r = box.Vexa({"scan", Sandbox::SamplesDir() + "/medium", "--format", "json"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // An opening bracket, one line for each of the four tasks and a closing bracket.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "[");
    // The whole line is compared, so a key added, dropped or moved fails the test. The local and
    // the UTC times show the same hour, which holds only where the local zone has no offset on
    // that day. The samples folder is inserted as it is, so its path must need no JSON escaping.
    EXPECT_EQ(lines[1],
              "  {\"id\": \"T17_LOG0001_Spray Am Bach\", \"path\": \"" + Sandbox::SamplesDir() +
                  "/medium/LOG0001.acf\", \"TaskName\": \"Spray Am Bach\", \"FieldName\": \"Am Bach\", "
                  "\"FarmName\": \"Meyer Farm\", \"TaskType\": \"spraying\", \"Status\": \"complete\", "
                  "\"StartTime\": \"5/15/2024 6:30:02 AM\", \"StartTimeUTC\": \"2024-05-15T06:30:02Z\", "
                  "\"EndTime\": \"5/15/2024 6:33:36 AM\", \"EndTimeUTC\": \"2024-05-15T06:33:36Z\"},");
    EXPECT_EQ(lines[5], "]");
}

// Both imports write to the same store.gpkg: the first creates it with one task, the second adds
// the other three. The counts after that tell what is kept per batch and what is shared.
TEST(Import, SelectedTasksOnlyAndBatchesAccumulate) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    Result r = box.Vexa({"import", medium, "--task", "T18_LOG0002_Fert Suedhang", "-o", "store.gpkg", "--csv",
                         "one.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("imported 1 task, 214 records"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;  // status goes to stderr, stdout is for data
    std::vector<std::string> csv = Lines(ReadAll(box.Path("one.csv")));
    // The header and the 214 records of the one selected task.
    ASSERT_EQ(csv.size(), 215u);
    // rfind with position 0 finds a match only at the very start, so this asks that the row begins
    // with the task's id and a 1. The loop starts at 1 to skip the header.
    for (std::size_t i = 1; i < csv.size(); ++i) ASSERT_EQ(csv[i].rfind("T18_LOG0002_Fert Suedhang,1,", 0), 0u) << csv[i];

    // A second import of the other tasks is a second batch; the catalog is shared (nodes
    // and machines merged by key).
    r = box.Vexa({"import", medium, "-o", "store.gpkg", "--task", "T17_LOG0001_Spray Am Bach", "--task",
                  "T17_LOG0001_Fert Langer Acker", "--task", "T18_LOG0002_Spray Kirchstueck"});
    ASSERT_EQ(r.code, 0) << r.err;
    StoreReader store(box.Path("store.gpkg"));
    // Ordered by id, the batches come in the order of the imports. The second holds three tasks of
    // 214 records each, 642 in all.
    EXPECT_EQ(store.Column("SELECT task_count || ' ' || record_count FROM batch ORDER BY id"),
              (std::vector<std::string>{"1 214", "3 642"}));
    // Nodes are counted over both batches: a second import that inserted its nodes again, rather
    // than merging them by key, would raise this number. The machine below is checked the same
    // way.
    EXPECT_EQ(store.Count("SELECT count(*) FROM node"), 6);
    EXPECT_EQ(store.Count("SELECT count(*) FROM machine WHERE key = 'Sprayer 4000'"), 1);
    EXPECT_EQ(store.Count("PRAGMA foreign_key_check"), -1);  // no rows: every reference holds
}

// The datalog goes from binary to text and back, and the three stages are compared by their dumps
// rather than their bytes, because the text form keeps only six decimals.
TEST(DataTools, ConvertRoundTripsAndInfoDescribesTheDatalog) {
    Sandbox box;
    box.Setup();
    const std::string log = Sandbox::SamplesDir() + "/medium/LOG0001.acf";
    ASSERT_EQ(box.Vexa({"convert", log, "log.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Vexa({"convert", "log.txt", "back.acf", "--to", "binary"}).code, 0);
    Result original = box.Vexa({"dump", log});
    Result text = box.Vexa({"dump", "log.txt"});
    ASSERT_EQ(original.code, 0);
    // A floor on the length, without which dumps that are all empty would pass as equal.
    EXPECT_GT(Lines(original.out).size(), 20000u);
    // The text encoding keeps six decimals: the samples read back the same in it.
    EXPECT_TRUE(original.out == text.out);
    // The comparison sits inside EXPECT_TRUE, so a failure doesn't print two dumps of more than
    // 20000 lines, as EXPECT_EQ would.
    Result back = box.Vexa({"dump", "back.acf"});
    EXPECT_TRUE(back.out == text.out);

    Result info = box.Vexa({"info", log, "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    // Each needle is a fragment with key and value together, so the order of the keys and any
    // others in the output are left open.
    for (const char* needle :
         {"\"encoding\": \"binary\"", "\"resyncs\": 0", "\"first_time\": \"2024-05-15T06:30:00Z\"",
          "{\"id\": 50, \"log_name\": \"JOB\", \"data_type\": \"string\"}", "\"name\": \"Spray Am Bach\"",
          "\"time\": 9", "\"intervals\": 4"})
        EXPECT_NE(info.out.find(needle), std::string::npos) << needle << "\n" << info.out;
}

TEST(DataTools, JobXmlAndSchemaWriteTheirFiles) {
    Sandbox box;
    box.Setup();
    Result r = box.Vexa({"job-xml", Sandbox::SamplesDir() + "/medium", "jobs"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 4u) << r.err;  // the files written, as status
    // The job file is UTF-16 (little-endian); its ASCII text is its bytes without the zeros.
    std::string job;
    // The job's name appears in the file name with underscores for its spaces, while the name
    // attribute inside keeps the spaces.
    for (char c : ReadAll(box.Path("jobs/LOG0001-0-Spray_Am_Bach.xml")))
        if (c != '\0') job += c;
    EXPECT_NE(job.find("<job "), std::string::npos);
    EXPECT_NE(job.find("name=\"Spray Am Bach\""), std::string::npos);
    EXPECT_NE(job.find("name=\"WorkedArea\""), std::string::npos);

    ASSERT_EQ(box.Vexa({"schema", "job.xdr"}).code, 0);
    std::string schema = ReadAll(box.Path("job.xdr"));
    EXPECT_NE(schema.find("TELOJob"), std::string::npos);
    // The closing tag is nine characters long, so nothing may follow it, not even a line end. A
    // text shorter than nine would make the subtraction wrap and substr throw, which fails the
    // test as well.
    EXPECT_EQ(schema.substr(schema.size() - 9), "</Schema>");
}

// The command runs once before and once after Setup: without a registered module it still exits
// with 0 and says so, and afterwards it names the sandbox's registry and the module.
TEST(Config, ShowsTheRegistryModuleAndSettings) {
    Sandbox box;
    Result before = box.Vexa({"config"});
    ASSERT_EQ(before.code, 0);
    EXPECT_NE(before.out.find("(not registered)"), std::string::npos) << before.out;
    box.Setup();
    Result after = box.Vexa({"config"});
    // The labels are padded so that every value starts in the same column; the needles below
    // contain that padding and must change with it.
    EXPECT_NE(after.out.find("registry           " + box.registry.string()), std::string::npos) << after.out;
    // The path comes from the build and may hold "." or ".." parts; it is normalised here because
    // the command prints it in that form.
    EXPECT_NE(after.out.find("module             " + fs::path(KRY_MODULE_PATH).lexically_normal().string()),
              std::string::npos) << after.out;
    EXPECT_NE(after.out.find("ConfigurationPath  " + Sandbox::SamplesDir() + "/config"), std::string::npos);
    EXPECT_NE(after.out.find("language           EN"), std::string::npos);
}

TEST(Publish, AnEmptyDataSetGivesTheHeaderOnly) {
    Sandbox box;
    box.Setup();
    // No entries and no owners: the host answers absent lists.
    std::ofstream(box.Path("empty.json")) << "{}";
    ASSERT_EQ(box.Vexa({"publish", "empty.json", "--to", "."}).code, 0);
    // The length is given because the literal contains zero bytes: without it the string would end
    // at the first one, after 6 bytes instead of 9.
    EXPECT_EQ(ReadAll(box.Path("JOBFILE.hx3")), std::string("HRVX3\x01\x00\x00\x00", 9));
    Result list = box.Vexa({"jobfile", "JOBFILE.hx3", "--json"});
    EXPECT_EQ(list.out, "{\"version\": [1, 0], \"records\": []}\n");
}

// A data set whose texts the job file cuts in every field, and some that it does not.
constexpr char kLongTexts[] = R"({
  "nodes": [
    {"key": "region", "name": "Region West Lower Saxony", "level": 256, "parent": null},
    {"key": "farm", "name": "Meyer Farm Association", "level": 128, "parent": "region"},
    {"key": "bach", "name": "Am Bach", "level": 64, "parent": "farm"},
    {"key": "nord", "name": "Großer Schlag Nord", "level": 64, "parent": "farm"},
    {"key": "fits", "name": "Fifteen bytes!!", "level": 64, "parent": null},
    {"key": "omega", "name": "ΩΩΩΩΩΩΩΩΩΩΩΩΩΩΩ", "level": 64, "parent": null}
  ],
  "refs": [{"key": "herb", "name": "Herbicide 2.5l"}, {"key": "nul", "name": "CAN\u000027 and more"}],
  "entries": [
    {"name": "Spray Am Bach in spring", "node": "bach", "ref": "herb", "owner": "schmidt"},
    {"name": "A name never published", "node": "bach", "ref": "herb", "owner": "schmidt", "selected": false},
    {"name": "Fert Am Bach", "node": "bach", "ref": "nul", "owner": "schmidt"},
    {"name": "Düngung 14 äöü", "node": "fits", "ref": null, "owner": "schmidt"},
    {"name": "Omega", "node": "omega", "ref": null, "owner": "schmidt"}
  ],
  "owners": [
    {"key": "schmidt", "name": "Schmidt with a long name", "node": "farm"},
    {"key": "hansen", "name": "Hansen", "node": "nord"},
    {"key": "becker", "name": "Becker and Sons Contracting", "node": null}
  ],
  "aliases": [{"key": "hansen", "name": "Contractor Hansen & Sons"}, {"key": "becker", "name": ""}]
})";

// The same data set is published under two code pages, since which texts are cut depends on their
// length in bytes. Each expected warning is checked twice: against stderr, and against the field
// read back from the job file.
TEST(Publish, WarnsOfEachTextTheJobFileCutsAsTheFileHoldsIt) {
    Sandbox box;
    box.Setup();
    std::ofstream(box.Path("long.json")) << kLongTexts;
    // Every expected line starts with this; the path is printed as it was given, "." joined with
    // the file name.
    const std::string w = "vexa: warning: ./JOBFILE.hx3: ";
    const std::string in1252 = " (a field holds 15 bytes in WINDOWS-1252)", inUtf8 = " (a field holds 15 bytes in UTF-8)";
    struct Case {
        const char* codePage;
        std::vector<std::string> warnings;
    };
    // Records 1 to 4 are entries 1, 3, 4 and 5, as entry 2 is not selected but keeps its number.
    // Records 5 and 6 are the owners without an entry: hansen appears under the alias, becker
    // under the own name because the alias is empty. A text cut alike in several records is warned
    // of once. In UTF-8 "Düngung 14 ä" takes 14 bytes, so the 15th is the first half of "ö"; in
    // WINDOWS-1252 the whole name takes 14 and fits.
    const Case cases[] = {
        {"WINDOWS-1252",
         {w + R"(record 1 (entry 1 "Spray Am Bach in spring"), field name: "Spray Am Bach in spring" cut to "Spray Am Bach i")" + in1252,
          w + R"(records 1, 2, 5 (the first: entry 1 "Spray Am Bach in spring"), field farm: "Meyer Farm Association" cut to "Meyer Farm Asso")" + in1252,
          w + R"(records 1, 2, 5 (the first: entry 1 "Spray Am Bach in spring"), field level100: "Region West Lower Saxony" cut to "Region West Low")" + in1252,
          w + R"(record 2 (entry 3 "Fert Am Bach"), field ref: "CAN\u000027 and more" cut to "CAN" (a text ends at its first \u0000))",
          w + R"(record 5 (owner "hansen"), field name: "Contractor Hansen & Sons" cut to "Contractor Hans")" + in1252,
          w + R"(record 5 (owner "hansen"), field field: "Großer Schlag Nord" cut to "Großer Schlag N")" + in1252,
          w + R"(record 6 (owner "becker"), field name: "Becker and Sons Contracting" cut to "Becker and Sons")" + in1252}},
        // Bytes, not characters: "ä" takes two, and "Ω" (a "?" in WINDOWS-1252) two; a
        // character cut in two reads back as U+FFFD.
        {"UTF-8",
         {w + R"(record 1 (entry 1 "Spray Am Bach in spring"), field name: "Spray Am Bach in spring" cut to "Spray Am Bach i")" + inUtf8,
          w + R"(records 1, 2, 5 (the first: entry 1 "Spray Am Bach in spring"), field farm: "Meyer Farm Association" cut to "Meyer Farm Asso")" + inUtf8,
          w + R"(records 1, 2, 5 (the first: entry 1 "Spray Am Bach in spring"), field level100: "Region West Lower Saxony" cut to "Region West Low")" + inUtf8,
          w + R"(record 2 (entry 3 "Fert Am Bach"), field ref: "CAN\u000027 and more" cut to "CAN" (a text ends at its first \u0000))",
          w + R"(record 3 (entry 4 "Düngung 14 äöü"), field name: "Düngung 14 äöü" cut to "Düngung 14 ä�")" + inUtf8,
          w + R"(record 4 (entry 5 "Omega"), field field: "ΩΩΩΩΩΩΩΩΩΩΩΩΩΩΩ" cut to "ΩΩΩΩΩΩΩ�")" + inUtf8,
          w + R"(record 5 (owner "hansen"), field name: "Contractor Hansen & Sons" cut to "Contractor Hans")" + inUtf8,
          w + R"(record 5 (owner "hansen"), field field: "Großer Schlag Nord" cut to "Großer Schlag ")" + inUtf8,
          w + R"(record 6 (owner "becker"), field name: "Becker and Sons Contracting" cut to "Becker and Sons")" + inUtf8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        // Both commands get the same code page: the job file must be read back in the one it was
        // written in, or the texts would not match the warnings.
        const std::string env = std::string("KRYQEL_ANSI_CODEPAGE=") + c.codePage;
        // The second round finds the first round's JOBFILE.hx3 in place, hence --overwrite.
        Result r = box.Vexa({"publish", "long.json", "--to", ".", "--overwrite"}, env);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        // The status line comes last on stderr. Once it is checked and removed, the rest must be
        // exactly the warnings, in order and with none besides.
        EXPECT_EQ(lines.back().rfind("published long.json into ", 0), 0u) << lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, c.warnings);

        // What each warning says was written is what the job file holds there.
        Result list = box.Vexa({"jobfile", "JOBFILE.hx3", "--json"}, env);
        ASSERT_EQ(list.code, 0) << list.err;
        // The records are copied within this one expression, because Find gives a pointer into the
        // parsed document, a temporary that is gone at the end of the statement.
        const vexa::JsonValue records = *vexa::ParseJson(list.out).Find("records");
        ASSERT_EQ(records.items.size(), 6u);
        // The groups are the first record number, the field and the text after the cut; for
        // "records 1, 2, 5" only the 1 is taken. The raw string needs its own delimiter because
        // the pattern itself contains a parenthesis followed by a quote.
        const std::regex said(R"re(records? ([0-9]+)[^)]*\), field ([a-z0-9]+): .* cut to "(.*)" \()re");
        for (const std::string& line : c.warnings) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, said)) << line;
            // Warnings count records from 1, the array from 0.
            const vexa::JsonValue& record = records.items.at(std::stoul(m[1]) - 1);
            EXPECT_EQ(record.Find(m[2].str())->string, m[3].str()) << line;
        }
    }
    // Nothing is warned of when nothing is cut, nor when nothing is written.
    std::ofstream(box.Path("short.json"))
        << R"({"nodes": [{"key": "f", "name": "Fifteen bytes!!", "level": 64, "parent": null}],)"
        << R"( "entries": [{"name": "Spray", "node": "f", "ref": null, "owner": null},)"
        << R"( {"name": "Spray a name never published", "node": "f", "ref": null, "owner": null, "selected": false}]})";
    Result r = box.Vexa({"publish", "short.json", "--to", ".", "--overwrite"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // Without --overwrite the job file left by the publish before makes this one fail, so nothing
    // is written although long.json has texts to cut.
    r = box.Vexa({"publish", "long.json", "--to", "."});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// A chain of `depth` nodes, n0 the farm at the top and the deepest a field, listed
// deepest first, with one entry on node `entryAt`.
std::string ChainDataSet(int depth, int entryAt) {
    std::ostringstream json;
    json << "{\"nodes\": [";
    // For depth 3 this lists n2, n1, n0, so each node comes before its parent. The top node is
    // written last and is the one without a comma after it, which keeps the JSON valid.
    for (int i = depth - 1; i >= 0; --i) {
        json << "{\"key\": \"n" << i << "\", \"name\": \"";
        // The top is tested first, so a chain of depth 1 is a lone farm without a parent.
        if (i == 0) json << "Farm\", \"level\": 128, \"parent\": null}";
        else if (i == depth - 1) json << "Field\", \"level\": 64, \"parent\": \"n" << i - 1 << "\"}, ";
        else json << "N" << i << "\", \"level\": 0, \"parent\": \"n" << i - 1 << "\"}, ";
    }
    json << "], \"entries\": [{\"name\": \"E\", \"node\": \"n" << entryAt
         << "\", \"ref\": null, \"selected\": true, \"owner\": null}]}";
    return json.str();
}

// The limit applies to the path from an entry's node up to the top, not to the size of the data
// set. The cases lie on both sides of it: n4095 has 4096 levels counting itself and n0, n4096 has
// 4097.
TEST(Publish, DeepNodeChainsArePublishedAsFarAsThePublisherWalks) {
    Sandbox box;
    box.Setup();
    struct Case {
        int depth, entryAt;
        const char* refusal;  // the stderr line; null: published
    };
    const Case cases[] = {
        {4096, 4095, nullptr},
        // The entry's node is 4096 levels deep; the nodes below it are not walked.
        {10000, 4095, nullptr},
        {4097, 4096, "vexa: chain.json: node \"n4096\" and its parents are 4097 levels deep; "
                     "the publisher walks at most 4096"},
        {10000, 9999, "vexa: chain.json: node \"n9999\" and its parents are 10000 levels deep; "
                      "the publisher walks at most 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " nodes, entry on n" + std::to_string(c.entryAt));
        // Publishing here goes without --overwrite, so a file from the case before would stop it;
        // it would also spoil the check that a refused publish leaves no file. Removing a file
        // that doesn't exist is no error.
        fs::remove(box.Path("JOBFILE.hx3"));
        std::ofstream(box.Path("chain.json")) << ChainDataSet(c.depth, c.entryAt);
        Result r = box.Vexa({"publish", "chain.json", "--to", "."});
        if (c.refusal) {
            EXPECT_EQ(r.code, 1);
            // The refusal must be the whole of stderr, with no warning or status line beside it.
            EXPECT_EQ(r.err, std::string(c.refusal) + "\n");
            EXPECT_FALSE(fs::exists(box.Path("JOBFILE.hx3")));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        Result list = box.Vexa({"jobfile", "JOBFILE.hx3", "--json"});
        // Only the deepest node has level 64. With 4096 nodes the entry on n4095 sits on it and
        // gets "Field"; with 10000 nodes n4095 is a level 0 node in the middle, so the field stays
        // empty. The farm is found in both cases, which shows that the walk reached n0.
        const std::string field = c.depth == c.entryAt + 1 ? "Field" : "";
        EXPECT_NE(list.out.find("\"farm\": \"Farm\", \"field\": \"" + field + "\""), std::string::npos) << list.out;
    }

    // A loop, reached from a node outside it: named by the first node whose parents loop.
    std::ofstream(box.Path("loop.json"))
        << R"({"nodes": [{"key": "top", "name": "T", "level": 128, "parent": null},)"
        << R"( {"key": "x", "name": "X", "level": 64, "parent": "a"},)"
        << R"( {"key": "a", "name": "A", "level": 0, "parent": "b"},)"
        << R"( {"key": "b", "name": "B", "level": 0, "parent": "a"}]})";
    // The data set has no entries, so loops are looked for among all nodes, unlike the depth,
    // which counts only for an entry's node. The parents of "top" end at null; "x" is the next
    // node listed, and its parents go a, b, a.
    Result r = box.Vexa({"publish", "loop.json", "--to", "."});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vexa: loop.json: the parents of node \"x\" form a loop\n");
}

}  // namespace
}  // namespace vexa_test
