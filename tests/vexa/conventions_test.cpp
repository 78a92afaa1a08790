// vexa as command-line and GIS users expect it: progress, file names, signals, times,
// partial media, warnings and the common options.
#include "tests/vexa/vexa_test_util.h"

#include <regex>
#include <set>

namespace vexa_test {
namespace {

// A generated medium and its decoder configuration, registered in the sandbox.
void Generated(const Sandbox& box, const std::string& folder, const std::string& files, const std::string& minutes) {
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", folder, "--files", files, "--minutes", minutes}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", folder + "/config"}).code, 0);
}

// Two of four datalogs have names that are not UTF-8: all are listed and imported, and
// the names show their odd bytes escaped.
TEST(FileNames, DatalogsWhoseNamesAreNotUtf8AreListedAndImported) {
    Sandbox box;
    Generated(box, "g", "4", "1");
    fs::rename(box.Path("g/medium/LOG0002.acf"), box.Path("g/medium/LOG\xe9" "2.acf"));
    fs::rename(box.Path("g/medium/LOG0003.acf"), box.Path("g/medium/\xff\xfe.acf"));
    Result scan = box.Vexa({"scan", "g/medium", "--format", "csv"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    std::vector<std::string> rows = Lines(scan.out);
    ASSERT_EQ(rows.size(), 9u) << scan.out;  // a header and two jobs per datalog
    EXPECT_NE(scan.out.find("/g/medium/LOG\\xe92.acf,"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("/g/medium/\\xff\\xfe.acf,"), std::string::npos) << scan.out;

    Result r = box.Vexa({"import", "g/medium", "-o", "store.gpkg"});
    ASSERT_EQ(r.code, 0) << r.err;
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task"), 8);

    // The offline tools open them too; a missing one is refused with the system's reason.
    Result info = box.Vexa({"info", "g/medium/LOG\xe9" "2.acf", "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.out.rfind("{\"file\": \"g/medium/LOG\\\\xe92.acf\"", 0), 0u) << info.out;
    Result gone = box.Vexa({"info", "g/medium/LOG\xe9" "9.acf"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.err, "vexa: g/medium/LOG\\xe99.acf: cannot read datalog: No such file or directory\n");
}

// "cannot read" says why: a folder, a folder named like a datalog, a missing file.
TEST(Messages, InfoSaysWhyItCannotReadADatalog) {
    Sandbox box;
    box.Setup();
    fs::create_directories(box.Path("x.acf"));
    for (const auto& [arg, reason] : std::vector<std::pair<std::string, std::string>>{
             {".", "is a folder"}, {"x.acf", "is a folder"}, {"none.acf", "No such file or directory"}}) {
        Result r = box.Vexa({"info", arg});
        EXPECT_EQ(r.code, 1) << arg;
        EXPECT_EQ(r.err, "vexa: " + arg + ": cannot read datalog: " + reason + "\n");
    }
    // A file of noise, or of text, is no datalog: one line says so, and nothing of its reading.
    std::ofstream(box.Path("noise.acf"), std::ios::binary) << std::string(3000, '\x5a');
    std::ofstream(box.Path("notes.txt"), std::ios::binary) << "a shopping list, not a datalog\n";
    for (const auto& [file, size] : std::vector<std::pair<std::string, std::string>>{{"noise.acf", "3000"},
                                                                                   {"notes.txt", "31"}}) {
        for (const char* quiet : {"-v", "-q"}) {
            Result r = box.Vexa({quiet, "info", file});
            EXPECT_EQ(r.code, 1) << file;
            EXPECT_EQ(r.err, "vexa: " + file + ": not a datalog: not one sample can be read from its " + size +
                                 " bytes\n");
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    // A damaged datalog is one: its resync is one warning about it, though the samples are
    // read twice (for the counts and for the jobs).
    std::string bytes = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    for (std::size_t i = 100000; i < 100037; ++i) bytes[i] = '\xff';
    std::ofstream(box.Path("damaged.acf"), std::ios::binary) << bytes;
    Result damaged = box.Vexa({"info", "damaged.acf"});
    EXPECT_EQ(damaged.code, 0) << damaged.err;
    EXPECT_EQ(damaged.err,
              "vexa: warning: damaged.acf: We are resyncing starting at file position(100009) ...found a valid sync "
              "sample at file position(100098)\n");
    EXPECT_NE(damaged.out.find("resyncs     1\n"), std::string::npos) << damaged.out;
}

// SIGTERM, SIGHUP and SIGINT in the middle of an import into a new store: nothing is
// left (no store, no journal) and the exit code is 128 + the signal's number. The
// import is held (SIGSTOP) once its bar has begun, so that the signal lands inside it.
TEST(Signals, StopAnImportIntoANewStoreLeavingNoFile) {
    Sandbox box;
    Generated(box, "g", "3", "60");
    for (const auto& [name, code] :
         std::vector<std::pair<std::string, int>>{{"TERM", 143}, {"HUP", 129}, {"INT", 130}}) {
        const std::string script = Quote(KRY_VEXA_PATH) +
                                   " import g/medium -o store.gpkg --progress 2>err & pid=$!; "
                                   "for i in $(seq 1 20000); do grep -q 'importing \\[' err 2>/dev/null && break; "
                                   "sleep 0.001; done; kill -STOP $pid; kill -" + name +
                                   " $pid; kill -CONT $pid; "
                                   // With job control a wait also ends when the job stops (128 +
                                   // SIGSTOP and its kin); the job's end is waited for again, also
                                   // when it came before the second wait.
                                   "wait $pid; rc=$?; while [ $rc -ge 147 ] && [ $rc -le 150 ]; do wait $pid; r=$?; "
                                   "[ $r -eq 127 ] && break; rc=$r; done; "
                                   "echo $rc";
        // With job control on, the background import does not start with SIGINT ignored.
        Result r = box.Shell("bash -c " + Quote("set -m; " + script));
        EXPECT_EQ(r.out, std::to_string(code) + "\n") << name << "\n" << ReadAll(box.Path("err"));
        EXPECT_NE(ReadAll(box.Path("err")).find("the import was stopped by SIG" + name + ", nothing stored"),
                  std::string::npos)
            << ReadAll(box.Path("err"));
        EXPECT_FALSE(fs::exists(box.Path("store.gpkg"))) << name;
        EXPECT_FALSE(fs::exists(box.Path("store.gpkg-journal"))) << name;
    }
}

// A signal the caller ignores stays ignored: under nohup a hangup does not stop the import.
TEST(Signals, AnIgnoredHangupLeavesTheImportRunning) {
    Sandbox box;
    Generated(box, "g", "3", "60");
    const std::string script = "trap '' HUP; " + Quote(KRY_VEXA_PATH) +
                               " import g/medium -o store.gpkg --progress 2>err & pid=$!; "
                               "for i in $(seq 1 20000); do grep -q 'importing \\[' err 2>/dev/null && break; "
                               "sleep 0.001; done; kill -STOP $pid; kill -HUP $pid; kill -CONT $pid; wait $pid; echo $?";
    Result r = box.Shell("sh -c " + Quote(script));
    EXPECT_EQ(r.out, "0\n") << ReadAll(box.Path("err"));
    EXPECT_TRUE(fs::exists(box.Path("store.gpkg")));
}

// A medium whose second datalog fails the module's scan (a job name over 50 characters):
// without --keep-going nothing is listed; with it the other datalogs' tasks are listed
// and imported, the failing one is named on stderr, and the exit code is 1.
TEST(KeepGoing, ListsAndImportsTheGoodDatalogsOfAMediumWithOneFailing) {
    Sandbox box;
    Generated(box, "g", "3", "1");
    ASSERT_EQ(box.Vexa({"convert", "g/medium/LOG0002.acf", "two.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Shell("sed -i -E 's/^([0-9]+,50,)\"(Spray [A-Za-z]+)\"$/\\1\"\\2 with a name well over fifty "
                        "characters long\"/' two.txt")
                  .code,
              0);
    ASSERT_EQ(box.Vexa({"convert", "two.txt", "g/medium/LOG0002.acf", "--to", "binary"}).code, 0);

    // The datalog, the job and the limit, in words; the module's own text and its
    // result code only with -v.
    const std::string why = "g/medium/LOG0002.acf: the job name \"Spray Kirchstueck with a name well over fifty "
                            "characters long\" has 61 characters, more than the 50 a task name may have";
    for (const char* command : {"scan", "import"}) {
        Result plain = box.Vexa({command, "g/medium"});
        EXPECT_EQ(plain.code, 1) << command;
        EXPECT_EQ(plain.err, "vexa: " + why + " (--keep-going leaves it out and reads the others)\n") << command;
        EXPECT_TRUE(plain.out.empty()) << plain.out;
    }
    EXPECT_FALSE(fs::exists(box.Path("vexa.gpkg")));
    Result verbose = box.Vexa({"-v", "scan", "g/medium"});
    EXPECT_NE(verbose.err.find(why + "; the module: The text value is too long for attribute name (error 0x80004005)"),
              std::string::npos)
        << verbose.err;

    Result scan = box.Vexa({"scan", "g/medium", "--format", "csv", "--keep-going"});
    EXPECT_EQ(scan.code, 1);
    std::vector<std::string> rows = Lines(scan.out);
    ASSERT_EQ(rows.size(), 5u) << scan.out;
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].find("LOG0002"), std::string::npos) << rows[i];
    EXPECT_EQ(scan.err, "vexa: " + why + "\nvexa: 1 datalog could not be read and was left out\n");

    Result import = box.Vexa({"import", "g/medium", "-o", "store.gpkg", "-k"});
    EXPECT_EQ(import.code, 1) << import.err;
    std::vector<std::string> said = Lines(import.err);
    ASSERT_EQ(said.size(), 3u) << import.err;
    EXPECT_EQ(said[0], "vexa: " + why);
    EXPECT_EQ(said[1].rfind("imported 4 tasks, ", 0), 0u) << said[1];
    EXPECT_EQ(said[2], "vexa: 1 datalog could not be read and was left out");
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task"), 4);
    EXPECT_EQ(store.Count("SELECT count(*) FROM datalog WHERE name = 'LOG0002.acf'"), 0);
    EXPECT_EQ(store.Count("SELECT count(*) FROM task WHERE key LIKE '%LOG0003%'"), 2);
    // The offline tools name the job the same way.
    Result info = box.Vexa({"info", "g/medium/LOG0002.acf"});
    EXPECT_EQ(info.code, 1);
    EXPECT_EQ(info.err, "vexa: " + why + "\n");
}

// Scanning needs the decoder configuration: without it the command says how to set it.
TEST(Messages, ScanWithoutAnAttributeMapIsAnError) {
    Sandbox box;
    ASSERT_EQ(box.Vexa({"register", "--module", KRY_MODULE_PATH}).code, 0);
    for (const char* command : {"scan", "import"}) {
        Result r = box.Vexa({command, Sandbox::SamplesDir() + "/medium"});
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_EQ(r.err,
                  "vexa: no attribute map is configured: set its folder with 'vexa config attribute-map DIR'\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(fs::exists(box.Path("vexa.sqlite")));
}

// What the reading passes over without a word is said on stderr, one line each, and in
// info --json: an empty datalog, one without samples, one cut inside a sample.
TEST(Warnings, EmptyShortAndCutDatalogs) {
    Sandbox box;
    box.Setup();
    const std::string log = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    fs::create_directories(box.Path("m"));
    std::ofstream(box.Path("m/empty.acf"), std::ios::binary) << "";
    std::ofstream(box.Path("m/seven.acf"), std::ios::binary) << log.substr(0, 7);
    std::ofstream(box.Path("m/cut.acf"), std::ios::binary) << log.substr(0, 30000);
    struct Case {
        const char* file;
        const char* warning;
    };
    for (const Case& c : {Case{"m/empty.acf", "m/empty.acf: empty datalog (0 bytes)"},
                          Case{"m/seven.acf", "m/seven.acf: no samples in its 7 bytes"},
                          Case{"m/cut.acf", "m/cut.acf: cut inside a sample: its last "}}) {
        Result info = box.Vexa({"info", c.file, "--json"});
        EXPECT_EQ(info.code, 0) << info.err;
        EXPECT_EQ(Lines(info.err).size(), 1u) << info.err;
        EXPECT_EQ(info.err.rfind(std::string("vexa: warning: ") + c.warning, 0), 0u) << info.err;
        EXPECT_NE(info.out.find(std::string("\"warnings\": [\"") + c.warning), std::string::npos) << info.out;
    }
    // A scan and an import say it too, and the whole datalog's tasks are still imported.
    Result import = box.Vexa({"import", "m", "-o", "store.gpkg"});
    EXPECT_EQ(import.code, 0) << import.err;
    for (const char* w : {"vexa: warning: m/empty.acf: empty datalog", "vexa: warning: m/seven.acf: no samples",
                          "vexa: warning: m/cut.acf: cut inside a sample"})
        EXPECT_NE(import.err.find(w), std::string::npos) << import.err;
    EXPECT_GE(StoreReader(box.Path("store.gpkg")).Count("SELECT count(*) FROM task"), 1);
}

// The text encoding has no room for a comma in a text: convert says which texts it cut.
TEST(Warnings, ConvertNamesTheTextsTheTextEncodingCuts) {
    Sandbox box;
    std::string log = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    const std::string name = "Spray Am Bach";
    for (std::size_t at = 0; (at = log.find(name, at)) != std::string::npos; at += name.size()) log[at + 5] = ',';
    std::ofstream(box.Path("comma.acf"), std::ios::binary) << log;
    Result r = box.Vexa({"convert", "comma.acf", "comma.txt", "--to", "text"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "vexa: warning: comma.txt: the text encoding cannot hold a comma: text \"Spray,Am Bach\" "
                        "(variable 50 at 2000 ms) reads back as \"Spray\"");
    // The warnings, then the status line.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("vexa: warning: comma.txt: ", 0), 0u) << lines[i];
    EXPECT_EQ(lines.back().rfind("wrote ", 0), 0u) << lines.back();
    // Without commas nothing is said.
    Result plain = box.Vexa({"convert", Sandbox::SamplesDir() + "/medium/LOG0001.acf", "plain.txt", "--to", "text"});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
}

// An existing job file is replaced only when asked; a publish that fails says that the
// old one is left as it was (it is: the new file is renamed over it only when whole).
TEST(Publish, AnExistingJobFileNeedsOverwrite) {
    Sandbox box;
    box.Setup();
    const std::string dataset = Sandbox::SamplesDir() + "/publish.json";
    std::ofstream(box.Path("JOBFILE.hx3"), std::ios::binary) << "old bytes";
    Result refused = box.Vexa({"publish", dataset, "--to", "."});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "vexa: ./JOBFILE.hx3: a job file is there already (--overwrite replaces it)\n");
    EXPECT_EQ(ReadAll(box.Path("JOBFILE.hx3")), "old bytes");

    Result replaced = box.Vexa({"publish", dataset, "--to", ".", "--overwrite"});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(ReadAll(box.Path("JOBFILE.hx3")).rfind("HRVX3", 0), 0u);

    // A folder in the job file's place cannot be replaced: the publish fails and says so.
    fs::create_directories(box.Path("f/JOBFILE.hx3"));
    Result failed = box.Vexa({"publish", dataset, "--to", "f", "--overwrite"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("publishing failed"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("JOBFILE.hx3 is left as it was)"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("may hold a part"), std::string::npos) << failed.err;
    EXPECT_TRUE(fs::is_directory(box.Path("f/JOBFILE.hx3")));
}

// Every command takes -q and -v; data alone goes to stdout, status to stderr (nothing
// with -q); every command that prints data takes --format, --json kept beside it.
TEST(Conventions, QuietVerboseFormatAndDataOnlyOnStdout) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    const std::string log = medium + "/LOG0001.acf";
    ASSERT_EQ(box.Vexa({"publish", Sandbox::SamplesDir() + "/publish.json", "--to", "."}).code, 0);
    // A data set whose texts fit the job file (a cut one is warned of, also with -q).
    std::ofstream(box.Path("fits.json"))
        << R"({"nodes": [{"key": "f", "name": "Am Bach", "level": 64, "parent": null}],)"
        << R"( "entries": [{"name": "Spray Am Bach", "node": "f", "ref": null, "owner": null}]})";
    struct Case {
        std::vector<std::string> args;
        bool data;  // prints data on stdout
    };
    const std::vector<Case> cases = {
        {{"register", "--module", KRY_MODULE_PATH}, false},
        {{"config"}, true},
        {{"config", "attribute-map", Sandbox::SamplesDir() + "/config"}, false},
        {{"scan", medium}, true},
        {{"import", medium, "-o", "q.gpkg", "--reimport"}, false},
        {{"publish", "fits.json", "--to", ".", "--overwrite"}, false},
        {{"jobfile", "JOBFILE.hx3"}, true},
        {{"info", log}, true},
        {{"dump", log}, true},
        {{"convert", log, "log.txt", "--to", "text"}, false},
        {{"generate", "gen", "--files", "1", "--minutes", "1"}, false},
        {{"job-xml", medium, "jobs"}, false},
        {{"schema", "schema.xdr"}, false},
    };
    for (const Case& c : cases) {
        const std::string name = c.args[0];
        std::vector<std::string> quiet = c.args, verbose = c.args, plain = c.args;
        quiet.insert(quiet.begin() + 1, "-q");
        verbose.push_back("--verbose");
        Result q = box.Vexa(quiet);
        EXPECT_EQ(q.code, 0) << name << ": " << q.err;
        EXPECT_EQ(q.err, "") << name;
        EXPECT_EQ(q.out.empty(), !c.data) << name << ": " << q.out;
        Result p = box.Vexa(plain);
        EXPECT_EQ(p.out.empty(), !c.data) << name << ": " << p.out;
        if (!c.data) {
            EXPECT_FALSE(p.err.empty()) << name << ": a status line on stderr";
        }
        Result v = box.Vexa(verbose);
        EXPECT_EQ(v.code, 0) << name << ": " << v.err;
        EXPECT_EQ(v.out, p.out) << name;
    }
    // -v says what it reads.
    Result v = box.Vexa({"-v", "scan", medium});
    EXPECT_NE(v.err.find("vexa: datalog " + log), std::string::npos) << v.err;
    EXPECT_EQ(box.Vexa({"scan", medium, "-q", "-v"}).code, 2);

    // --format, with --json as its synonym.
    for (const auto& [command, arg] : std::vector<std::pair<std::string, std::string>>{
             {"info", log}, {"jobfile", "JOBFILE.hx3"}, {"config", ""}, {"scan", medium}}) {
        std::vector<std::string> json = {command}, format = {command};
        if (!arg.empty()) json.push_back(arg), format.push_back(arg);
        json.push_back("--json");
        format.insert(format.end(), {"--format", "json"});
        Result a = box.Vexa(json), b = box.Vexa(format);
        EXPECT_EQ(a.code, 0) << command << a.err;
        EXPECT_EQ(a.out, b.out) << command;
        EXPECT_TRUE(a.out.rfind("{", 0) == 0 || a.out.rfind("[", 0) == 0) << command << ": " << a.out;
        format.back() = "xml";
        Result bad = box.Vexa(format);
        EXPECT_EQ(bad.code, 2) << command;
        EXPECT_NE(bad.err.find("--format must be"), std::string::npos) << bad.err;
    }
}

// cmake --install puts vexa, the platform library and the module where they find each
// other by their run paths, vexa register finds the installed module, and the manual
// page is there, made from the help texts.
TEST(Install, InstalledVexaRegistersTheInstalledModuleAndScans) {
    Sandbox box;
    const fs::path prefix = box.Path("inst");
    Result install = box.Shell("cmake --install " + Quote(KRY_BINARY_DIR) + " --prefix " + Quote(prefix.string()));
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    const fs::path vexa = prefix / "bin/vexa";
    ASSERT_TRUE(fs::exists(vexa));
    Result reg = box.Shell(Quote(vexa.string()) + " register");
    ASSERT_EQ(reg.code, 0) << reg.err;
    EXPECT_NE(reg.err.find((prefix / "lib").string()), std::string::npos) << reg.err;
    EXPECT_NE(reg.err.find("/kryqel/kryQEL1.so"), std::string::npos) << reg.err;
    ASSERT_EQ(box.Shell(Quote(vexa.string()) + " config attribute-map " + Quote(Sandbox::SamplesDir() + "/config")).code,
              0);
    Result scan = box.Shell(Quote(vexa.string()) + " scan " + Quote(Sandbox::SamplesDir() + "/medium") + " -f csv");
    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(Lines(scan.out).size(), 5u) << scan.out;

    const std::string page = ReadAll(prefix / "share/man/man1/vexa.1");
    EXPECT_NE(page.find(".TH VEXA \"1\""), std::string::npos) << page.substr(0, 300);
    for (const char* needle : {".SS scan", ".SS import", "\\-\\-keep\\-going", ".SH OPTIONS", ".SH COMMANDS"})
        EXPECT_NE(page.find(needle), std::string::npos) << needle;
}

// How often needle occurs in text.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// An installed vexa with an empty registry store scans and imports the samples with no
// set-up: its first use registers the installed module and configures the bundled
// attribute map, each said once; after that it says nothing of them. --version names
// the module before and after.
TEST(Install, InstalledVexaSetsItselfUpOnFirstUse) {
    Sandbox box;
    const fs::path prefix = box.Path("inst");
    Result install = box.Shell("cmake --install " + Quote(KRY_BINARY_DIR) + " --prefix " + Quote(prefix.string()));
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    const std::string vexa = Quote((prefix / "bin/vexa").string());
    const std::string module = (prefix / "lib/kryqel/kryQEL1.so").string();
    const std::string config = (prefix / "share/kryqel/config").string();
    ASSERT_TRUE(fs::exists(fs::path(config) / "a2_attribute_map.xml"));
    const std::string ownVersion = Lines(box.Vexa({"--version"}).out).at(0);

    Result before = box.Shell(vexa + " --version");
    ASSERT_EQ(before.code, 0) << before.err;
    std::vector<std::string> lines = Lines(before.out);
    ASSERT_EQ(lines.size(), 2u) << before.out;
    EXPECT_EQ(lines[0], ownVersion);
    EXPECT_EQ(lines[1].rfind("module: none registered", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(module), std::string::npos) << lines[1];

    const std::string registered = "registered the installed module " + module;
    const std::string bundled = "using the bundled attribute map " + config + " (";
    Result scan = box.Shell(vexa + " scan " + Quote(Sandbox::SamplesDir() + "/medium") + " -f csv");
    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(Lines(scan.out).size(), 5u) << scan.out;
    EXPECT_EQ(Count(scan.err, registered), 1u) << scan.err;
    EXPECT_EQ(Count(scan.err, bundled), 1u) << scan.err;

    Result import = box.Shell(vexa + " import " + Quote(Sandbox::SamplesDir() + "/medium") + " -o store.gpkg");
    ASSERT_EQ(import.code, 0) << import.err;
    EXPECT_TRUE(fs::exists(box.Path("store.gpkg")));
    EXPECT_EQ(import.err.find(registered), std::string::npos) << import.err;
    EXPECT_EQ(import.err.find("bundled"), std::string::npos) << import.err;

    Result shown = box.Shell(vexa + " config --json");
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("\"configuration_path\": " + ("\"" + config + "\"")), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"module\": " + ("\"" + module + "\"")), std::string::npos) << shown.out;

    Result after = box.Shell(vexa + " --version");
    ASSERT_EQ(after.code, 0) << after.err;
    lines = Lines(after.out);
    ASSERT_EQ(lines.size(), 2u) << after.out;
    EXPECT_EQ(lines[0], ownVersion);
    EXPECT_EQ(lines[1], "module " + ownVersion + " (" + module + ")");

    // A module registered elsewhere and an attribute map set by the user stay as they are.
    Sandbox other;
    other.Setup();
    Result kept = other.Shell(vexa + " scan " + Quote(Sandbox::SamplesDir() + "/medium") + " -f csv");
    ASSERT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(kept.err.find("registered"), std::string::npos) << kept.err;
    EXPECT_EQ(kept.err.find("bundled"), std::string::npos) << kept.err;
    Result otherShown = other.Shell(vexa + " config --json");
    EXPECT_NE(otherShown.out.find(("\"" + Sandbox::SamplesDir() + "/config\"")), std::string::npos) << otherShown.out;
    EXPECT_EQ(otherShown.out.find(module), std::string::npos) << otherShown.out;
    Result otherVersion = other.Shell(vexa + " --version");
    EXPECT_NE(otherVersion.out.find("(" + fs::absolute(KRY_MODULE_PATH).lexically_normal().string() + ")"),
              std::string::npos)
        << otherVersion.out;
}

}  // namespace
}  // namespace vexa_test
