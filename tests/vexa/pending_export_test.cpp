// An import killed (SIGKILL) at each moment between its commit and its exports' renames:
// the next command leaves the exports agreeing with the store. vexa stops itself at the
// moment VEXA_TEST_STOP_AT names (SIGSTOP), where the test kills it or lets it go on.
#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

std::string Script(const std::string& text) { return "bash -c " + Quote(text); }

std::string Words(const std::vector<std::string>& args) {
    std::string line = Quote(KRY_VEXA_PATH);
    for (const auto& a : args) (line += ' ') += Quote(a);
    return line;
}

// A shell line that starts vexa with args stopping itself at the moment (its pid in $p,
// its stderr in the file named) and waits until it has stopped there.
std::string StartStopped(const std::string& moment, const std::vector<std::string>& args, const std::string& err) {
    return "VEXA_TEST_STOP_AT=" + moment + " " + Words(args) + " 2>" + err + " & p=$!; "
           "for i in $(seq 1200); do grep -q '^State:[[:space:]]*T' /proc/$p/status 2>/dev/null && break; "
           "kill -0 $p 2>/dev/null || break; sleep 0.05; done; "
           "grep -q '^State:[[:space:]]*T' /proc/$p/status 2>/dev/null || "
           "{ echo 'vexa did not stop at " + moment + "' >&2; cat " + err + " >&2; exit 3; }; ";
}

// The import of the second datalog into a store that holds the first, with both exports
// replacing the first import's.
const std::vector<std::string> kSecondImport = {"import", "two", "-o", "s.gpkg", "--csv", "a.csv",
                                                "--geojson", "a.geojson", "--overwrite"};

// A store of the first sample datalog, imported with a.csv and a.geojson (batch 1).
void FirstImport(const Sandbox& box) {
    box.Setup();
    for (const char* n : {"one", "two"}) fs::create_directories(box.Path(n));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("one/LOG0001.acf"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("two/LOG0002.acf"));
    Result r = box.Vexa({"import", "one", "-o", "s.gpkg", "--csv", "a.csv", "--geojson", "a.geojson"});
    ASSERT_EQ(r.code, 0) << r.err;
}

// What vexa export writes of a batch: {CSV, GeoJSON}.
std::pair<std::string, std::string> ExportOf(const Sandbox& box, int batch) {
    const std::string b = std::to_string(batch);
    Result r = box.Vexa({"export", "s.gpkg", "--batch", b, "--csv", "check.csv", "--geojson", "check.geojson",
                         "--overwrite"});
    EXPECT_EQ(r.code, 0) << r.err;
    return {ReadAll(box.Path("check.csv")), ReadAll(box.Path("check.geojson"))};
}

std::vector<std::string> Claims(const Sandbox& box) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(box.dir))
        if (entry.path().filename().string().rfind(".s.gpkg.exports-", 0) == 0)
            found.push_back(entry.path().filename());
    return found;
}

// The exports are those of the store's batch, and nothing of the way there is left.
void ExpectAgreeing(const Sandbox& box, int batch, const std::vector<std::string>& temporaries) {
    StoreReader store(box.Path("s.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM pending_export"), 0);
    auto [csv, geojson] = ExportOf(box, batch);
    EXPECT_TRUE(ReadAll(box.Path("a.csv")) == csv) << "a.csv is not the export of batch " << batch;
    EXPECT_TRUE(ReadAll(box.Path("a.geojson")) == geojson) << "a.geojson is not the export of batch " << batch;
    EXPECT_EQ(Claims(box), std::vector<std::string>{});
    for (const std::string& t : temporaries) EXPECT_FALSE(fs::exists(t)) << t;
}

struct KillCase {
    const char* moment;
    bool loseTemporaries;  // removed before the next command
    std::vector<std::string> next;
    std::vector<const char*> said;  // what the next command says it finished
    const char* name;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledImport : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledImport, TheNextCommandLeavesTheExportsAgreeingWithTheStore) {
    const KillCase& c = GetParam();
    Sandbox box;
    FirstImport(box);
    const std::string before = ReadAll(box.Path("a.csv"));
    Result r = box.Shell(Script(StartStopped(c.moment, kSecondImport, "killed.txt") +
                                "kill -KILL $p; wait $p; echo \"killed $?\""));
    ASSERT_NE(r.out.find("killed 137"), std::string::npos) << r.out << r.err;

    std::vector<std::string> temporaries;
    {
        StoreReader store(box.Path("s.gpkg"));
        temporaries = store.Column("SELECT temporary FROM pending_export ORDER BY kind");
        if (std::string(c.moment) == "before-commit") {
            // Nothing of the batch: the store and the exports are the old ones.
            EXPECT_EQ(store.Count("SELECT count(*) FROM batch"), 1);
            EXPECT_EQ(ReadAll(box.Path("a.csv")), before);
        } else {
            EXPECT_EQ(store.Column("SELECT id FROM batch ORDER BY id"), (std::vector<std::string>{"1", "2"}));
            EXPECT_EQ(temporaries.size(), 2u);
        }
    }
    if (c.loseTemporaries)
        for (const std::string& t : temporaries) fs::remove(t);

    Result next = box.Vexa(c.next);
    ASSERT_EQ(next.code, 0) << next.err;
    for (const char* line : c.said) EXPECT_NE(next.err.find(line), std::string::npos) << line << "\n" << next.err;
    if (c.said.empty()) {
        EXPECT_EQ(next.err.find("finished the exports"), std::string::npos) << next.err;
    }
    ExpectAgreeing(box, 2, temporaries);
}

const std::vector<std::string> kExportBatch2 = {"export", "s.gpkg", "--batch", "2", "--csv", "e.csv"};
const std::vector<std::string> kImportAgain = {"import", "one", "-o", "s.gpkg", "--reimport", "--csv", "c.csv"};

INSTANTIATE_TEST_SUITE_P(
    AtEachMoment, KilledImport,
    ::testing::Values(
        // Killed in its transaction: the batch is not there; the claim it had made goes
        // with the next import, which stores the datalog again.
        KillCase{"before-commit", false, kSecondImport, {}, "before_commit"},
        KillCase{"after-commit", false, kExportBatch2,
                 {"finished the exports of batch 2 that a stopped import left: ", "a.csv put in place",
                  "a.geojson put in place"},
                 "after_commit"},
        KillCase{"after-commit", true, kImportAgain,
                 {"a.csv written again from the store", "a.geojson written again from the store"},
                 "after_commit_with_its_files_lost"},
        KillCase{"after-first-place", false, {"forget", "s.gpkg", "--batch", "1"}, {"a.geojson put in place"},
                 "after_the_first_rename"},
        KillCase{"after-places", false, kImportAgain, {}, "after_the_renames"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// An import stopped on its way is left alone by the commands that run meanwhile (another
// import into the store, an export), and finishes its own exports when it goes on.
TEST(PendingExports, AnImportStillAtWorkIsLeftToFinish) {
    Sandbox box;
    FirstImport(box);
    Result r = box.Shell(Script(
        StartStopped("after-commit", kSecondImport, "owner.txt") + Words(kImportAgain) +
        " 2>other.txt; echo \"other $?\"; " +
        Words({"export", "s.gpkg", "--batch", "2", "--csv", "m.csv"}) + " 2>reader.txt; echo \"reader $?\"; "
        "sqlite3 s.gpkg 'SELECT count(*) FROM pending_export' >during.txt; "
        "kill -CONT $p; wait $p; echo \"owner $?\""));
    EXPECT_NE(r.out.find("other 0"), std::string::npos) << r.out << ReadAll(box.Path("other.txt"));
    EXPECT_NE(r.out.find("reader 0"), std::string::npos) << r.out << ReadAll(box.Path("reader.txt"));
    EXPECT_NE(r.out.find("owner 0"), std::string::npos) << r.out << ReadAll(box.Path("owner.txt"));
    EXPECT_EQ(ReadAll(box.Path("during.txt")), "2\n");
    for (const char* file : {"other.txt", "reader.txt", "owner.txt"})
        EXPECT_EQ(ReadAll(box.Path(file)).find("finished the exports"), std::string::npos) << ReadAll(box.Path(file));
    EXPECT_EQ(StoreReader(box.Path("s.gpkg")).Column("SELECT id FROM batch ORDER BY id"),
              (std::vector<std::string>{"1", "2", "3"}));
    ExpectAgreeing(box, 2, {});
}

// An import whose exports are in place while another import holds the store does not
// wait for it: its note stays, a reader leaves it (nothing is unfinished), and the next
// writer clears it, with the claim that the other import, killed in its transaction, left.
TEST(PendingExports, ANoteLeftWhileTheStoreWasBusyIsClearedByTheNextWriter) {
    Sandbox box;
    FirstImport(box);
    Result r = box.Shell(Script(
        StartStopped("after-places", kSecondImport, "owner.txt") + "owner=$p; " +
        StartStopped("before-commit", {"import", "one", "-o", "s.gpkg", "--reimport", "--csv", "b.csv"}, "busy.txt") +
        "kill -CONT $owner; wait $owner; echo \"owner $?\"; kill -KILL $p; wait $p; echo \"busy $?\""));
    ASSERT_NE(r.out.find("owner 0"), std::string::npos) << r.out << r.err << ReadAll(box.Path("owner.txt"));
    ASSERT_NE(r.out.find("busy 137"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(StoreReader(box.Path("s.gpkg")).Count("SELECT count(*) FROM pending_export"), 2);
    EXPECT_EQ(Claims(box).size(), 2u);

    Result reader = box.Vexa(kExportBatch2);
    ASSERT_EQ(reader.code, 0) << reader.err;
    EXPECT_EQ(StoreReader(box.Path("s.gpkg")).Count("SELECT count(*) FROM pending_export"), 2);

    Result writer = box.Vexa({"import", "one", "-o", "s.gpkg", "--reimport"});
    ASSERT_EQ(writer.code, 0) << writer.err;
    EXPECT_EQ(writer.err.find("finished the exports"), std::string::npos) << writer.err;
    ExpectAgreeing(box, 2, {});
}

}  // namespace
}  // namespace vexa_test
