// vexa export: the CSV and GeoJSON of stored batches, byte for byte what their imports
// wrote, and what it refuses.
#include <map>
#include <set>

#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

struct Exports {
    std::string csv, geojson;
};

// Imports the medium into the store with both exports (named after tag) and returns them.
Exports Import(const Sandbox& box, const std::string& medium, const std::string& store, const std::string& tag,
               std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"import", medium, "-o", store, "--csv", tag + ".csv",
                                     "--geojson", tag + ".geojson"};
    args.insert(args.end(), flags.begin(), flags.end());
    Result r = box.Vexa(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return {ReadAll(box.Path(tag + ".csv")), ReadAll(box.Path(tag + ".geojson"))};
}

// vexa export of the store with the selection given, into fresh files.
Exports Export(const Sandbox& box, const std::string& store, std::vector<std::string> selection) {
    static int n = 0;
    const std::string tag = std::string("export").append(std::to_string(++n));
    std::vector<std::string> args = {"export", store, "--csv", tag + ".csv", "--geojson", tag + ".geojson"};
    args.insert(args.end(), selection.begin(), selection.end());
    Result r = box.Vexa(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return {ReadAll(box.Path(tag + ".csv")), ReadAll(box.Path(tag + ".geojson"))};
}

// The first line where two texts differ, or none.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::vector<std::string> la = Lines(a), lb = Lines(b);
    for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        std::string x = i < la.size() ? la[i] : "(none)", y = i < lb.size() ? lb[i] : "(none)";
        if (x != y) return "line " + std::to_string(i + 1) + ":\n  " + x + "\n  " + y;
    }
    return "the line ends";
}

void ExpectSame(const Exports& exported, const Exports& imported, const std::string& what) {
    EXPECT_FALSE(imported.csv.empty()) << what;
    EXPECT_EQ(FirstDifference(exported.csv, imported.csv), "") << what << " (CSV)";
    EXPECT_EQ(FirstDifference(exported.geojson, imported.geojson), "") << what << " (GeoJSON)";
}

// The samples made odd: LOG0001 without its fuel rate channel, so that LOG0002's tasks
// widen the CSV's header after rows were written; LOG0002 with fuel rate readings that
// are none and a stretch without positions (features without geometry, empty cells);
// LOG0003 with one job and no records, whose channel of its own is in no header.
void MakeOddMedium(const Sandbox& box, const std::string& folder) {
    const std::string samples = Sandbox::SamplesDir() + "/medium/";
    fs::create_directories(box.Path(folder));
    ASSERT_EQ(box.Vexa({"convert", samples + "LOG0001.acf", "odd1.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Vexa({"convert", samples + "LOG0002.acf", "odd2.txt", "--to", "text"}).code, 0);
    const std::string script =
        "sed -E '/^[0-9]+,118,/d; /^0,4294901764,118,/d' odd1.txt >odd1b.txt && "
        "awk -F, 'BEGIN{OFS=\",\"} $2==118 && $1%5==0 {$3=\"nan\"} $2==100 && $1>=60000 && $1<90000 {$3=\"nan\"} "
        "{print}' odd2.txt >odd2b.txt && "
        "{ sed -n '1,/^2000,50,/p' odd1.txt | "
        "sed '$d; s/^0,4294901764,120,0,\"CAN_LOAD\"/0,4294901764,120,0,\"EMPTY_ONLY\"/'; "
        "printf '%s\\n' '2000,50,\"Empty Job\"' '2000,2,\"Nirgends\"' '2500,50,\"STOPPED Empty Job\"'; } >odd3.txt";
    ASSERT_EQ(box.Shell("bash -c " + Quote(script)).code, 0);
    for (const char* n : {"1", "2", "3"})
        ASSERT_EQ(box.Vexa({"convert", std::string("odd") + n + (n[0] == '3' ? ".txt" : "b.txt"),
                            folder + "/LOG000" + n + ".acf", "--to", "binary"})
                      .code,
                  0);
}

// A CSV's rows as maps from column to cell, the empty cells left out.
std::vector<std::map<std::string, std::string>> Rows(const std::string& csv) {
    std::vector<std::string> lines = Lines(csv);
    std::vector<std::map<std::string, std::string>> rows;
    if (lines.empty()) return rows;
    const std::vector<std::string> header = Fields(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells = Fields(lines[i]);
        EXPECT_EQ(cells.size(), header.size()) << lines[i];
        std::map<std::string, std::string> row;
        for (std::size_t c = 0; c < cells.size() && c < header.size(); ++c)
            if (!cells[c].empty()) row[header[c]] = cells[c];
        rows.push_back(std::move(row));
    }
    return rows;
}

// A FeatureCollection's features, one a line as the exports write them.
std::vector<std::string> Features(const std::string& geojson) {
    std::vector<std::string> lines = Lines(geojson), features;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string f = lines[i];
        if (!f.empty() && f.back() == ',') f.pop_back();
        features.push_back(f);
    }
    return features;
}

// One medium into a store of its own: the export of the store, of its batch and as
// standard output is what the import wrote. The media have whole and fractional
// seconds, readings that are none, records without a position and a header that grows.
TEST(Export, WritesWhatTheImportWrote) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "1", "--minutes", "3", "--hz", "7", "--seed", "3"}).code, 0);
    MakeOddMedium(box, "odd");
    struct Case {
        const char* medium;
        const char* config;  // the attribute map's folder
    };
    const std::string samples = Sandbox::SamplesDir();
    const Case cases[] = {{"samples", "samples"}, {"odd", "samples"}, {"gen/medium", "gen/config"}};
    std::map<std::string, Exports> imports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium);
        const std::string config =
            std::string(c.config) == "samples" ? samples + "/config" : box.Path(c.config).string();
        ASSERT_EQ(box.Vexa({"config", "attribute-map", config}).code, 0);
        const std::string medium = std::string(c.medium) == "samples" ? samples + "/medium" : c.medium;
        const std::string store = std::string("s").append(std::to_string(imports.size())).append(".gpkg");
        Exports imported = Import(box, medium, store, std::string("imported").append(std::to_string(imports.size())));
        ExpectSame(Export(box, store, {}), imported, "the whole store");
        ExpectSame(Export(box, store, {"--batch", "1"}), imported, "batch 1");
        Result out = box.Vexa({"export", store, "--csv", "-"});
        ASSERT_EQ(out.code, 0) << out.err;
        EXPECT_EQ(out.out, imported.csv);
        EXPECT_NE(out.err.find("wrote the CSV to standard output"), std::string::npos) << out.err;
        imports[c.medium] = imported;
    }
    // The media have what they were made for.
    const Exports& odd = imports["odd"];
    EXPECT_NE(odd.geojson.find("\"geometry\": null"), std::string::npos);
    EXPECT_NE(odd.geojson.find("\"Fuel Rate [l/hr]\": null"), std::string::npos);
    EXPECT_NE(Lines(odd.csv)[0].find("CAN_LOAD,Fuel Rate [l/hr]"), std::string::npos) << Lines(odd.csv)[0];
    EXPECT_EQ(StoreReader(box.Path("s1.gpkg")).Count("SELECT count(*) FROM task WHERE record_count = 0"), 1);
    EXPECT_EQ(odd.csv.find("EMPTY_ONLY"), std::string::npos);
    EXPECT_NE(imports["gen/medium"].csv.find(".003Z"), std::string::npos);
}

// Several batches in one store: each batch's export is what its import wrote, before and
// after another batch is forgotten; several batches and a task come out as their rows.
TEST(Export, EachBatchOfAStoreIsWhatItsImportWrote) {
    Sandbox box;
    box.Setup();
    const std::string samples = Sandbox::SamplesDir();
    fs::create_directories(box.Path("first"));
    fs::copy_file(samples + "/medium/LOG0001.acf", box.Path("first/LOG0001.acf"));
    MakeOddMedium(box, "odd");
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "1", "--minutes", "2", "--hz", "7", "--seed", "4"}).code, 0);

    std::vector<Exports> batches;
    batches.push_back(Import(box, "first", "s.gpkg", "b1"));
    batches.push_back(Import(box, "odd", "s.gpkg", "b2"));
    ASSERT_EQ(box.Vexa({"config", "attribute-map", box.Path("gen/config").string()}).code, 0);
    batches.push_back(Import(box, "gen/medium", "s.gpkg", "b3"));
    ASSERT_EQ(box.Vexa({"config", "attribute-map", samples + "/config"}).code, 0);
    for (std::size_t b = 0; b < batches.size(); ++b)
        ExpectSame(Export(box, "s.gpkg", {"--batch", std::to_string(b + 1)}), batches[b],
                   std::string("batch ").append(std::to_string(b + 1)));

    // The whole store: the batches' rows one after the other under the union of their
    // columns, and their features likewise.
    Exports all = Export(box, "s.gpkg", {});
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> features;
    std::set<std::string> columns;
    for (const Exports& e : batches) {
        for (auto& row : Rows(e.csv)) rows.push_back(row);
        for (auto& f : Features(e.geojson)) features.push_back(f);
        for (auto& name : Fields(Lines(e.csv)[0])) columns.insert(name);
    }
    std::vector<std::string> header = Fields(Lines(all.csv)[0]);
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()), columns);
    EXPECT_EQ(header.size(), columns.size());
    EXPECT_EQ(Rows(all.csv), rows);
    EXPECT_EQ(Features(all.geojson), features);
    Exports second = Export(box, "s.gpkg", {"--batch", "3", "--batch", "2"});
    EXPECT_EQ(Rows(second.csv), Rows(Export(box, "s.gpkg", {"--batch", "2", "--batch", "3"}).csv));
    EXPECT_EQ(Features(second.geojson).size(),
              Features(batches[1].geojson).size() + Features(batches[2].geojson).size());

    // One task: what an import of that task alone wrote as the second batch of a store.
    const std::string task = "T18_LOG0002_Fert Suedhang";
    Import(box, "first", "t.gpkg", "t1");
    Exports alone = Import(box, "odd", "t.gpkg", "t2", {"--task", task});
    ExpectSame(Export(box, "s.gpkg", {"--task", task}), alone, "one task");
    ExpectSame(Export(box, "s.gpkg", {"--batch", "2", "--task", task}), alone, "one task of batch 2");
    ExpectSame(Export(box, "t.gpkg", {"--task", task}), alone, "the task in its own store");

    // Forgetting a batch (and the catalog only it held) leaves the others' exports as they were.
    ASSERT_EQ(box.Vexa({"forget", "s.gpkg", "--batch", "1"}).code, 0);
    ExpectSame(Export(box, "s.gpkg", {"--batch", "2"}), batches[1], "batch 2 after batch 1 went");
    ExpectSame(Export(box, "s.gpkg", {"--batch", "3"}), batches[2], "batch 3 after batch 1 went");
}

TEST(Export, RefusesWhatItCannotExport) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
    std::ofstream(box.Path("notes.txt")) << "not a store\n";
    std::ofstream(box.Path("old.csv")) << "old\n";
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "other.gpkg"}).code, 0);
    fs::rename(box.Path("other.gpkg"), box.Path("other.sqlite"));  // a store renamed is still read
    ASSERT_EQ(box.Shell("sqlite3 other.sqlite 'DELETE FROM vexa_store'").code, 0);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"s.gpkg", "--batch", "2", "--csv", "x.csv"}, 1, "s.gpkg: no batch 2 (see vexa batches)"},
        {{"s.gpkg", "--batch", "0", "--csv", "x.csv"}, 2, "--batch 0: not a batch number"},
        {{"s.gpkg", "--task", "T99_nothing", "--csv", "x.csv"}, 1, "s.gpkg: no task T99_nothing"},
        {{"s.gpkg", "--batch", "1", "--task", "T99", "--csv", "x.csv"}, 1, "s.gpkg: no task T99 in batch 1"},
        {{"notes.txt", "--csv", "x.csv"}, 1, "notes.txt: not a vexa store"},
        {{"other.sqlite", "--csv", "x.csv"}, 1, "other.sqlite: a vexa store of version unknown"},
        {{"none.gpkg", "--csv", "x.csv"}, 1, "none.gpkg: no such store"},
        {{"s.gpkg"}, 2, "name an output with --csv FILE or --geojson FILE"},
        {{"s.gpkg", "--csv", "old.csv"}, 1, "old.csv: exists; give --overwrite"},
        {{"s.gpkg", "--csv", "s.gpkg"}, 2, "s.gpkg: named by both STORE and --csv"},
        {{"s.gpkg", "--csv", "-", "--geojson", "-"}, 2, "cannot both be standard output"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = box.Vexa(args);
        EXPECT_EQ(r.code, c.code) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(box.Path("x.csv"))) << c.message;
    }
    EXPECT_EQ(ReadAll(box.Path("notes.txt")), "not a store\n");
    EXPECT_EQ(ReadAll(box.Path("old.csv")), "old\n");
}

}  // namespace
}  // namespace vexa_test
