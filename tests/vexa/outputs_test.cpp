// The output files of import and report as the file system sees them: temporary files of
// vexa's own that never take a user's file and never outlive vexa, outputs that are one
// file under two names, standard output under its other names, a pipe without a reader,
// and a full device told with the system's reason.
#include <sys/stat.h>

#include <set>

#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

const std::string kMedium = Sandbox::SamplesDir() + "/medium";

std::string Script(const std::string& text) { return "bash -c " + Quote(text); }
std::string VexaCommand() { return Quote(KRY_VEXA_PATH); }

// The temporary files of vexa beside NAME.
std::set<std::string> TemporaryFiles(const Sandbox& box, const std::string& name) {
    std::set<std::string> found;
    for (const std::string& n : Names(box))
        if (n.rfind("." + name + ".vexa-", 0) == 0) found.insert(n);
    return found;
}

unsigned ModeOf(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ---- temporary files --------------------------------------------------------------------------

// Files under the names the outputs' temporary files once had ("NAME.part"), a store
// among them: each command writes its output and leaves them as they are.
TEST(OutputFiles, TheirTemporaryFilesNeverTakeAUsersFile) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", kMedium, "-o", "store.gpkg"}).code, 0);

    fs::copy_file(box.Path("store.gpkg"), box.Path("r.csv.part"));
    const std::string part = ReadAll(box.Path("r.csv.part"));
    Result import = box.Vexa({"import", kMedium, "-o", "store.gpkg", "--csv", "r.csv", "--reimport"});
    ASSERT_EQ(import.code, 0) << import.err;
    EXPECT_EQ(StoreReader(box.Path("store.gpkg")).Count("SELECT count(*) FROM batch"), 2);
    EXPECT_TRUE(ReadAll(box.Path("r.csv.part")) == part);
    EXPECT_EQ(Lines(ReadAll(box.Path("r.csv"))).size(), 857u);

    fs::copy_file(box.Path("store.gpkg"), box.Path("r.html.part"));
    const std::string store = ReadAll(box.Path("r.html.part"));
    Result report = box.Vexa({"report", "r.html.part", "-o", "r.html"});
    ASSERT_EQ(report.code, 0) << report.err;
    EXPECT_TRUE(ReadAll(box.Path("r.html.part")) == store);
    EXPECT_EQ(ReadAll(box.Path("r.html")).rfind("<!DOCTYPE html>", 0), 0u);

    EXPECT_EQ(Names(box), (std::set<std::string>{"r.csv", "r.csv.part", "r.html", "r.html.part", "store.gpkg"}));
}

// While an import waits for the reader of its GeoJSON pipe, its CSV's temporary file is
// there, private and held: another import writing the same CSV leaves it. Once the first
// is killed outright, the next import writing that CSV removes it, and only it: files of
// the same name that are not vexa's own temporary files stay.
TEST(OutputFiles, ATemporaryFileIsPrivateHeldWhileWrittenAndGoesWithTheNextRunWhenLeft) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Shell("mkfifo wait.geojson").code, 0);
    const std::string vexa = VexaCommand() + " import " + Quote(kMedium);
    Result r = box.Shell(Script(
        "umask 027; " + vexa + " -o first.gpkg --csv r.csv --geojson wait.geojson 2>first.err & first=$!; "
        "for i in $(seq 1 3000); do ls .r.csv.vexa-part-* >/dev/null 2>&1 && break; sleep 0.01; done; "
        "ls -A > during.txt; stat -c %a .r.csv.vexa-part-* > mode.txt; " +
        vexa + " -o second.gpkg --csv r.csv 2>second.err; echo \"second $?\"; ls -A > after.txt; "
        "stat -c %a r.csv > new-mode.txt; "
        "kill -KILL $first; wait $first; echo \"first $?\""));
    ASSERT_EQ(r.out, "second 0\nfirst 137\n") << r.err << ReadAll(box.Path("second.err"));

    std::set<std::string> held;
    for (const std::string& name : Lines(ReadAll(box.Path("during.txt"))))
        if (name.rfind(".r.csv.vexa-part-", 0) == 0) held.insert(name);
    ASSERT_EQ(held.size(), 1u) << ReadAll(box.Path("during.txt"));
    const std::string temporary = *held.begin();
    EXPECT_EQ(temporary.size(), std::string(".r.csv.vexa-part-").size() + 6) << temporary;
    EXPECT_EQ(ReadAll(box.Path("mode.txt")), "600\n");
    EXPECT_EQ(ReadAll(box.Path("new-mode.txt")), "640\n") << "the mode of a new file under the umask";
    EXPECT_NE(ReadAll(box.Path("after.txt")).find(temporary + "\n"), std::string::npos) << "removed while held";
    EXPECT_EQ(Lines(ReadAll(box.Path("r.csv"))).size(), 857u);
    EXPECT_EQ(TemporaryFiles(box, "r.csv"), std::set<std::string>{temporary}) << "the killed import's file";

    // Names of the pattern that are no temporary file of vexa's: a link to a file of the
    // user's, a folder; and the name the temporary files once had.
    std::ofstream(box.Path("precious.txt")) << "keep me\n";
    fs::create_symlink("precious.txt", box.Path(".r.csv.vexa-part-abcdef"));
    fs::create_directory(box.Path(".r.csv.vexa-part-ghijkl"));
    std::ofstream(box.Path("r.csv.part")) << "mine\n";
    fs::permissions(box.Path("r.csv"), fs::perms(0604), fs::perm_options::replace);
    Result third = box.Shell(Script("umask 027; " + vexa + " -o third.gpkg --csv r.csv --overwrite"));
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(TemporaryFiles(box, "r.csv"),
              (std::set<std::string>{".r.csv.vexa-part-abcdef", ".r.csv.vexa-part-ghijkl"}));
    EXPECT_EQ(ReadAll(box.Path("precious.txt")), "keep me\n");
    EXPECT_EQ(ReadAll(box.Path("r.csv.part")), "mine\n");
    EXPECT_EQ(ModeOf(box.Path("r.csv")), 0604u) << "the replaced file's mode";
}

// The CSV's rows wait in a file without a name on their way to a stream: nothing shows in
// the temporary folder, and one that cannot hold them is named with the system's reason.
TEST(OutputFiles, TheRowsForAStreamWaitInAFileWithoutAName) {
    Sandbox box;
    box.Setup();
    fs::create_directory(box.Path("tmp"));
    Result piped = box.Shell(Script("TMPDIR=" + Quote(box.Path("tmp").string()) + " " + VexaCommand() + " import " +
                                    Quote(kMedium) + " -o store.gpkg --csv - | cat > piped.csv; "
                                    "exit ${PIPESTATUS[0]}"));
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(Lines(ReadAll(box.Path("piped.csv"))).size(), 857u);
    EXPECT_TRUE(fs::is_empty(box.Path("tmp")));

    Result missing =
        box.Vexa({"import", kMedium, "-o", "other.gpkg", "--csv", "-"}, "TMPDIR=" + box.Path("gone").string());
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find(box.Path("gone").string() +
                               ": cannot make a temporary file for the CSV rows of - there: No such file or directory"),
              std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(box.Path("other.gpkg")));
}

// ---- outputs that are one file ---------------------------------------------------------------

struct Clash {
    const char* name;
    std::vector<std::string> args;  // "MEDIUM" stands for the samples
    const char* message;
};

void PrintTo(const Clash& c, std::ostream* os) { *os << c.name; }

class SameFile : public ::testing::TestWithParam<Clash> {};

// An output that is the store, its journal or the other output, whatever its name, is
// refused before anything is written, naming both.
TEST_P(SameFile, IsRefusedNamingBothAndNothingIsWritten) {
    const Clash& c = GetParam();
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", kMedium, "-o", "store.gpkg"}).code, 0);
    fs::create_hard_link(box.Path("store.gpkg"), box.Path("hard.csv"));
    fs::create_symlink("store.gpkg", box.Path("soft.geojson"));
    std::ofstream(box.Path("one.csv")) << "one\n";
    fs::create_hard_link(box.Path("one.csv"), box.Path("two.geojson"));
    const std::set<std::string> before = Names(box);
    const std::string store = ReadAll(box.Path("store.gpkg"));

    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "MEDIUM" ? kMedium : a);
    Result r = box.Vexa(args);
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(box.Path("store.gpkg")) == store);
    EXPECT_EQ(ReadAll(box.Path("one.csv")), "one\n");
    EXPECT_EQ(Names(box), before);
}

INSTANTIATE_TEST_SUITE_P(
    Vexa, SameFile,
    ::testing::Values(
        Clash{"hard_link_to_the_store", {"import", "MEDIUM", "-o", "store.gpkg", "--csv", "hard.csv", "--overwrite"},
              "import: --csv hard.csv and -o store.gpkg are the same file"},
        Clash{"link_to_the_store", {"import", "MEDIUM", "-o", "store.gpkg", "--geojson", "soft.geojson", "--overwrite"},
              "import: --geojson soft.geojson and -o store.gpkg are the same file"},
        Clash{"the_stores_journal", {"import", "MEDIUM", "-o", "store.gpkg", "--csv", "store.gpkg-journal"},
              "import: --csv store.gpkg-journal and the store's journal store.gpkg-journal are the same file"},
        Clash{"the_outputs_as_hard_links", {"import", "MEDIUM", "-o", "store.gpkg", "--csv", "one.csv", "--geojson",
                                            "two.geojson", "--overwrite"},
              "import: --geojson two.geojson and --csv one.csv are the same file"},
        Clash{"a_new_output_named_twice", {"import", "MEDIUM", "-o", "store.gpkg", "--csv", "new.csv", "--geojson",
                                           "./new.csv"},
              "import: --geojson ./new.csv and --csv new.csv are the same file"},
        Clash{"report_over_a_hard_link_to_the_store", {"report", "store.gpkg", "-o", "hard.csv", "--overwrite"},
              "report: -o hard.csv and the store store.gpkg are the same file"},
        Clash{"report_over_the_stores_journal", {"report", "store.gpkg", "-o", "store.gpkg-journal"},
              "report: -o store.gpkg-journal and the store's journal store.gpkg-journal are the same file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- standard output ----------------------------------------------------------------------------

// Every name of the file standard output is gives the CSV on standard output, also with
// --overwrite (vexa's own descriptor 1 is stderr, which such a name must not reach); a
// name of stderr writes to stderr, where it is, after what came before.
TEST(OutputFiles, StandardOutputUnderAnyOfItsNamesIsStandardOutput) {
    Sandbox box;
    box.Setup();
    Result reference = box.Vexa({"-q", "import", kMedium, "-o", "reference.gpkg", "--csv", "-"});
    ASSERT_EQ(reference.code, 0) << reference.err;
    ASSERT_EQ(Lines(reference.out).size(), 857u);
    fs::create_symlink("/dev/stdout", box.Path("out-link.csv"));

    int n = 0;
    for (const char* name : {"/dev/stdout", "/dev//stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1",
                             "out-link.csv", "/proc/$$/fd/1"}) {
        // exec: $$, the shell's number, is vexa's then.
        std::string command = "exec ";
        command.append(VexaCommand()).append(" -q import ").append(Quote(kMedium));
        command.append(" -o s").append(std::to_string(++n)).append(".gpkg --csv ").append(name).append(" --overwrite");
        Result r = box.Shell(Script(command));
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_TRUE(r.out == reference.out) << name << ": " << r.out.size() << " bytes";
        EXPECT_EQ(r.err, "") << name;
    }

    Result err = box.Vexa({"import", kMedium, "-o", "e.gpkg", "--csv", "/dev/stderr", "--overwrite"});
    EXPECT_EQ(err.code, 0) << err.err;
    EXPECT_EQ(err.out, "");
    std::vector<std::string> lines = Lines(err.err);
    ASSERT_EQ(lines.size(), 859u) << err.err.substr(0, 200);
    EXPECT_EQ(err.err.substr(0, reference.out.size()), reference.out);
    EXPECT_EQ(lines.back(), "wrote /dev/stderr");
    EXPECT_TRUE(fs::is_regular_file(box.Path(".stderr")));
    EXPECT_EQ(Names(box), (std::set<std::string>{"reference.gpkg", "out-link.csv", "s1.gpkg", "s2.gpkg", "s3.gpkg",
                                                 "s4.gpkg", "s5.gpkg", "s6.gpkg", "s7.gpkg", "e.gpkg"}));
}

// ---- a pipe without a reader -------------------------------------------------------------------

// Shell text that kills the process whose number the variable holds after 30 seconds,
// unless $watchdog is killed first (its sleep with it).
std::string Watchdog(const std::string& variable) {
    return "( trap 'kill $s; exit' TERM; sleep 30 & s=$!; wait $s; kill -KILL $" + variable +
           " ) 2>/dev/null & watchdog=$!; ";
}

// An import whose GeoJSON pipe has no reader waits for one before it takes the store's
// write lock (another import meanwhile does not wait for it), and a stop signal ends the
// wait as it ends an import: 128 + its number, nothing stored, nothing left.
TEST(OutputFiles, AStopSignalEndsTheWaitForAPipesReader) {
    for (const auto& [name, code] : std::vector<std::pair<std::string, int>>{{"TERM", 143}, {"INT", 130}}) {
        SCOPED_TRACE(name);
        Sandbox box;
        box.Setup();
        ASSERT_EQ(box.Shell("mkfifo p.geojson").code, 0);
        const std::string vexa = VexaCommand() + " import " + Quote(kMedium) + " -o store.gpkg";
        // With job control on, the background import does not start with SIGINT ignored.
        // Should the signal not end it, a watchdog does, a while later.
        Result r = box.Shell(Script(
            "set -m; " + vexa + " --csv r.csv --geojson p.geojson 2>first.err & first=$!; " + Watchdog("first") +
            "for i in $(seq 1 3000); do grep -q 'waiting for a reader' first.err 2>/dev/null && break; sleep 0.01; "
            "done; timeout 30 " +
            vexa + " 2>second.err; echo \"second $?\"; kill -" + name +
            " $first; wait $first; rc=$?; while kill -0 $first 2>/dev/null; do wait $first; rc=$?; done; "
            "echo \"first $rc\"; kill $watchdog"));
        EXPECT_EQ(r.out, "second 0\nfirst " + std::to_string(code) + "\n") << r.err;
        const std::string first = ReadAll(box.Path("first.err"));
        EXPECT_NE(first.find("waiting for a reader of the pipe p.geojson (--geojson)"), std::string::npos) << first;
        EXPECT_NE(first.find("the import was stopped by SIG" + name + ", nothing stored"), std::string::npos) << first;
        EXPECT_EQ(ReadAll(box.Path("second.err")).find("waiting for another import"), std::string::npos);
        EXPECT_EQ(StoreReader(box.Path("store.gpkg")).Count("SELECT count(*) FROM batch"), 1);
        EXPECT_FALSE(fs::exists(box.Path("r.csv")));
        EXPECT_EQ(TemporaryFiles(box, "r.csv"), std::set<std::string>{});
        EXPECT_EQ(TemporaryFiles(box, "store.gpkg"), std::set<std::string>{});
    }

    // The report, which takes no lock, waits too, and ends as a signal ends a program.
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", kMedium, "-o", "store.gpkg"}).code, 0);
    ASSERT_EQ(box.Shell("mkfifo p.html").code, 0);
    Result report = box.Shell(Script(
        VexaCommand() + " report store.gpkg -o p.html 2>report.err & pid=$!; " + Watchdog("pid") +
        "for i in $(seq 1 3000); do grep -q 'waiting for a reader' report.err 2>/dev/null && break; sleep 0.01; "
        "done; kill -TERM $pid; wait $pid; echo $?; kill $watchdog"));
    EXPECT_EQ(report.out, "143\n") << ReadAll(box.Path("report.err"));
}

// ---- a full device ------------------------------------------------------------------------------

// A write that fails is told with the system's reason of that write, for every output.
TEST(OutputFiles, AFailedWriteIsToldWithTheSystemsReason) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", kMedium, "-o", "store.gpkg"}).code, 0);
    fs::create_symlink("/dev/full", box.Path("full.csv"));
    const std::string import = VexaCommand() + " import " + Quote(kMedium) + " -o new.gpkg";
    const std::string report = VexaCommand() + " report store.gpkg";
    const std::pair<std::string, std::string> cases[] = {
        {import + " --csv full.csv", "vexa: full.csv: cannot write: No space left on device"},
        {import + " --geojson /dev/full", "vexa: /dev/full: cannot write: No space left on device"},
        {import + " --csv - >/dev/full", "vexa: -: cannot write to standard output: No space left on device"},
        {report + " -o /dev/full", "vexa: /dev/full: cannot write: No space left on device"},
        {report + " -o - >/dev/full", "vexa: -: cannot write to standard output: No space left on device"},
        {VexaCommand() + " scan " + Quote(kMedium) + " >/dev/full",
         "vexa: cannot write to standard output: No space left on device"},
        // A regular file: past the size limit a write fails with EFBIG (the signal for it
        // ignored, as a write to a full disk fails with ENOSPC).
        {"trap '' XFSZ; ulimit -f 64; exec " + report + " -o big.html", "vexa: big.html: cannot write: File too large"},
    };
    const std::set<std::string> before = Names(box);
    for (const auto& [command, message] : cases) {
        Result r = box.Shell(Script(command));
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_EQ(r.err, message + "\n") << command;
        EXPECT_EQ(Names(box), before) << command;
    }
}

}  // namespace
}  // namespace vexa_test
