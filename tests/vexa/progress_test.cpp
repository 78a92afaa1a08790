// What vexa import shows while it works, how a stop signal ends it in each phase, and an
// import of several media and datalogs as one batch.
#include "tests/vexa/vexa_test_util.h"

#include <algorithm>
#include <regex>

#include "tools/vexa/base/progress_line.h"

namespace vexa_test {
namespace {

// A generated medium in folder/medium and its decoder configuration, registered.
void Generated(const Sandbox& box, const std::string& folder, const std::string& files, const std::string& minutes,
               const std::string& seed = "1") {
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", folder, "--files", files, "--minutes", minutes, "--seed", seed}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", folder + "/config"}).code, 0);
}

// The drawings of the progress line in what went to stderr (each text between carriage
// returns and line ends, without the spaces that wipe a longer one), in order.
std::vector<std::string> Frames(const std::string& err) {
    std::vector<std::string> frames;
    std::string frame;
    auto end = [&] {
        while (!frame.empty() && frame.back() == ' ') frame.pop_back();
        if (!frame.empty()) frames.push_back(frame);
        frame.clear();
    };
    for (char c : err) {
        if (c == '\r' || c == '\n') end();
        else frame += c;
    }
    end();
    return frames;
}

// The script that runs vexa in the background until its stderr (err) shows `shown`, holds
// it there (SIGSTOP), sends the signal, lets it go on and prints its exit code.
std::string SignalWhenShown(const std::string& vexaArgs, const std::string& shown, const std::string& signal) {
    return Quote(KRY_VEXA_PATH) + " " + vexaArgs + " 2>err & pid=$!; " +
           "for i in $(seq 1 20000); do grep -q " + Quote(shown) + " err 2>/dev/null && break; sleep 0.001; done; " +
           "kill -STOP $pid; kill -" + signal + " $pid; kill -CONT $pid; " +
           // With job control a wait also ends when the job stops; its end is waited for again.
           "wait $pid; rc=$?; while [ $rc -ge 147 ] && [ $rc -le 150 ]; do wait $pid; r=$?; "
           "[ $r -eq 127 ] && break; rc=$r; done; echo $rc";
}

// The line fits the width it is given, and a narrow one drops the figures before the
// bar, and the bar before the time left and the percentage.
TEST(ProgressLine, FitsTheWidthDroppingTheLeastNeededFirst) {
    vexa::ProgressState state;
    state.label = "importing";
    state.fraction = 0.42;
    state.count = "task 9/20";
    state.amount = "286103 records";
    state.rate = "265k records/s";
    state.eta = "ETA 0:02";
    struct Case {
        int columns;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {120, "importing [################........................]  42%  task 9/20  286103 records  "
                   "265k records/s  ETA 0:02"},
             {80, "importing [##########...............]  42%  task 9/20  286103 records  ETA 0:02"},
             {40, "importing [#####.......]  42%  ETA 0:02"},
             {25, "importing  42%  ETA 0:02"},
             {12, "importing"},
             {6, "impor"},
         }) {
        const std::string text = vexa::ProgressText(state, c.columns);
        EXPECT_EQ(text, c.text) << c.columns;
        EXPECT_LE(text.size(), static_cast<std::size_t>(c.columns - 1)) << c.columns;
    }
    // A phase without a fraction has no bar; its label is cut to the width.
    vexa::ProgressState writing;
    writing.label = "writing the store: committing batch 12";
    EXPECT_EQ(vexa::ProgressText(writing, 120), writing.label);
    EXPECT_EQ(vexa::ProgressText(writing, 30), "writing the store: committing");
    EXPECT_EQ(vexa::ClockText(3723), "1:02:03");
    EXPECT_EQ(vexa::ClockText(64.4), "1:04");
    EXPECT_EQ(vexa::ShortCount(265400), "265k");
}

// An import with --progress shows its phases in order, the first at once; the bar only
// grows within a phase, is drawn at most about ten times a second, and a warning stands
// on a line of its own. Without a terminal (and with --quiet) nothing is drawn.
TEST(ProgressLine, ShowsEachPhaseOfAnImportAndKeepsWarningsApart) {
    Sandbox box;
    Generated(box, "g", "3", "60");
    std::ofstream(box.Path("g/medium/LOG0009.acf"), std::ios::binary) << "";
    const auto started = std::chrono::steady_clock::now();
    Result r = box.Vexa({"import", "g/medium", "-o", "store.gpkg", "--csv", "r.csv", "--progress"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> frames = Frames(r.err);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].rfind("reading [", 0), 0u) << frames[0];
    // Each phase once, in this order, and what follows the last.
    const std::vector<std::string> phases = {"reading [",
                                             "listing the tasks",
                                             "importing [",
                                             "writing the store: tracks and exports",
                                             "writing the store: committing batch 1",
                                             "writing the store: placing the exports",
                                             "imported 6 tasks",
                                             "wrote r.csv"};
    std::size_t phase = 0;
    int lastPercent = -1;
    static const std::regex kPercent(R"(\] +([0-9]+)%)");
    for (const std::string& f : frames) {
        if (f.rfind("vexa: warning: ", 0) == 0) continue;
        std::size_t next = phase;
        while (next < phases.size() && f.rfind(phases[next], 0) != 0) ++next;
        ASSERT_LT(next, phases.size()) << "out of order: " << f << "\n" << r.err;
        if (next != phase) lastPercent = -1;
        phase = next;
        std::smatch m;
        if (std::regex_search(f, m, kPercent)) {
            const int percent = std::stoi(m[1]);
            EXPECT_GE(percent, lastPercent) << f;
            EXPECT_LE(percent, 100) << f;
            lastPercent = percent;
        }
    }
    EXPECT_EQ(phase, phases.size() - 1) << r.err;
    // Drawn at most ten times a second, besides the first drawing of each phase and the
    // redrawing after a warning.
    EXPECT_LE(static_cast<double>(frames.size()), seconds * 10 + 20) << r.err;
    // The warning begins its line (the bar was wiped first) and ends it.
    for (const std::string& line : Lines(r.err)) {
        const std::size_t at = line.find("vexa: warning: ");
        if (at == std::string::npos) continue;
        EXPECT_EQ(line.substr(at), "vexa: warning: g/medium/LOG0009.acf: empty datalog (0 bytes)");
        const std::size_t cr = line.rfind('\r', at);
        EXPECT_TRUE(at == 0 || (cr != std::string::npos && line.find_first_not_of(' ', cr + 1) == at)) << line;
    }

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "g/medium", "-o", "quiet.gpkg", "--progress", "--quiet"},
          std::vector<std::string>{"import", "g/medium", "-o", "plain.gpkg"}}) {
        Result quiet = box.Vexa(args);
        ASSERT_EQ(quiet.code, 0) << quiet.err;
        EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << quiet.err;
        EXPECT_EQ(quiet.err.find("importing"), std::string::npos) << quiet.err;
    }
}

// On a terminal the line fits its width, and follows a change of it: the terminal is
// 120 columns wide while the datalogs are read, then 40 (with SIGWINCH) while the import
// waits for the store, which a reader holds meanwhile.
TEST(ProgressLine, FitsTheTerminalAndFollowsAChangeOfItsWidth) {
    Sandbox box;
    Generated(box, "g", "2", "60");
    Result scan = box.Vexa({"scan", "g/medium", "--format", "csv"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    const std::string first = Fields(Lines(scan.out)[1])[0];
    ASSERT_EQ(box.Vexa({"import", "g/medium", "--task", first, "-o", "store.gpkg"}).code, 0);
    // The holder's commit waits for the import's probe of the store to end (a commit that
    // found it reading would fail at once and keep the store locked for good).
    const std::string inner =
        "mkfifo lock; sqlite3 -cmd '.timeout 20000' store.gpkg <lock >locked & exec 3>lock; "
        "echo 'BEGIN IMMEDIATE; SELECT 1;' >&3; until grep -q 1 locked; do sleep 0.01; done; "
        "stty cols 120; " + Quote(KRY_VEXA_PATH) + " import g/medium -o store.gpkg & pid=$!; "
        "until ls -l /proc/$pid/fd 2>/dev/null | grep -q store.gpkg; do sleep 0.01; done; "
        "stty cols 40; kill -WINCH $pid; echo 'COMMIT;' >&3; exec 3>&-; wait $pid";
    Result r = box.Shell("script -qefc " + Quote("bash -c " + Quote(inner)) + " pty.log");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<std::string> frames = Frames(ReadAll(box.Path("pty.log")));
    auto starting = [](const char* text) { return [text](const std::string& f) { return f.rfind(text, 0) == 0; }; };
    const auto reading = std::find_if(frames.begin(), frames.end(), starting("reading ["));
    ASSERT_NE(reading, frames.end()) << ReadAll(box.Path("pty.log"));
    EXPECT_GT(reading->size(), 60u) << *reading;
    EXPECT_LE(reading->size(), 119u) << *reading;
    const auto importing = std::find_if(frames.begin(), frames.end(), starting("importing ["));
    ASSERT_NE(importing, frames.end()) << ReadAll(box.Path("pty.log"));
    // From the import on, every drawing of the line (not the status lines) fits 40 columns.
    std::size_t drawn = 0;
    for (auto f = importing; f != frames.end(); ++f) {
        if (f->rfind("importing", 0) != 0 && f->rfind("writing the store", 0) != 0) continue;
        EXPECT_LE(f->size(), 39u) << *f;
        ++drawn;
    }
    EXPECT_GE(drawn, 2u);
}

// SIGINT while the datalogs are read ends the import at once: exit 130, nothing stored.
// On several processors the checks of the datalogs run beside the module's reading of the
// folder, and it says what it says on one, where the checks come first.
TEST(Signals, StopWhileTheDatalogsAreRead) {
    Sandbox box;
    Generated(box, "g", "2", "600");
    for (const std::string& prefix : {OnOneProcessor(), std::string()}) {
        SCOPED_TRACE(prefix);
        std::string signalled = SignalWhenShown("import g/medium -o store.gpkg --progress", "reading \\[", "INT");
        signalled.insert(signalled.find(Quote(KRY_VEXA_PATH)), prefix);
        Result r = box.Shell("bash -c " + Quote("set -m; " + signalled));
        const std::string err = ReadAll(box.Path("err"));
        EXPECT_EQ(r.out, "130\n") << err;
        EXPECT_NE(err.find("vexa: g/medium: the import was stopped by SIGINT, nothing stored"), std::string::npos)
            << err;
        EXPECT_EQ(err.find("importing ["), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(box.Path("store.gpkg")));
    }
}

// SIGINT once the batch's commit has begun (held up by a reader of the store) stops
// nothing: the import says at once that it finishes the batch, stores it and exits 0.
TEST(Signals, AStopDuringTheCommitFinishesTheBatch) {
    Sandbox box;
    Generated(box, "g", "2", "30");
    Result scan = box.Vexa({"scan", "g/medium", "--format", "csv"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    const std::string first = Fields(Lines(scan.out)[1])[0];
    ASSERT_EQ(box.Vexa({"import", "g/medium", "--task", first, "-o", "store.gpkg"}).code, 0);
    std::string signalled =
        SignalWhenShown("import g/medium -o store.gpkg --csv r.csv --progress", "committing batch 2", "INT");
    // The reader lets the commit through only once the signal was sent.
    const std::string cont = "kill -CONT $pid; ";
    signalled.replace(signalled.find(cont), cont.size(), cont + "sleep 0.2; echo 'COMMIT;' >&3; exec 3>&-; ");
    const std::string script =
        "mkfifo read; sqlite3 store.gpkg <read >reading & exec 3>read; "
        "echo 'BEGIN; SELECT count(*) > 0 FROM batch;' >&3; until grep -q 1 reading; do sleep 0.01; done; " +
        signalled;
    Result r = box.Shell("bash -c " + Quote("set -m; " + script));
    const std::string err = ReadAll(box.Path("err"));
    EXPECT_EQ(r.out, "0\n") << err;
    EXPECT_NE(err.find("stopping: finishing batch 2, which is being stored\n"), std::string::npos) << err;
    const std::vector<std::string> lines = Lines(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SIGINT came while batch 2 was being stored: it is stored") << err;
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task WHERE batch_id = 2"), 3);
    EXPECT_TRUE(fs::exists(box.Path("r.csv")));
}

// Several media and single datalogs are one batch: each datalog read once (one named
// alone and inside a folder, one named twice), the tasks of all listed and chosen
// together. Two media of the same console hold tasks of the same id: each keeps its own
// datalog, --task ID takes both and DATALOG:ID one of them; an import again finds all.
TEST(Import, SeveralMediaAndDatalogsAreOneBatch) {
    Sandbox box;
    Generated(box, "a", "2", "1");
    Generated(box, "b", "2", "2", "7");
    Result r = box.Vexa({"import", "a/medium", "b/medium", "a/medium/LOG0001.acf", "b/medium/LOG0002.acf",
                         "b/medium/LOG0002.acf", "-o", "store.gpkg", "-v"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("imported 8 tasks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("from a/medium, b/medium, a/medium/LOG0001.acf"), std::string::npos) << r.err;
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM batch"), 1);
    EXPECT_EQ(store.Count("SELECT count(*) FROM datalog"), 4);
    EXPECT_EQ(store.Column("SELECT medium FROM batch")[0],
              (box.dir / "a/medium").string() + "; " + (box.dir / "b/medium").string() + "; " +
                  (box.dir / "a/medium/LOG0001.acf").string() + "; " + (box.dir / "b/medium/LOG0002.acf").string() +
                  "; " + (box.dir / "b/medium/LOG0002.acf").string());
    // The same ids on both media, each task with the datalog it came from: the longer
    // tasks of b's longer datalogs.
    EXPECT_EQ(store.Count("SELECT count(DISTINCT key) FROM task"), 4);
    EXPECT_EQ(store.Count("SELECT count(DISTINCT datalog_id) FROM task"), 4);
    EXPECT_EQ(store.Count("SELECT count(*) FROM task t JOIN datalog d ON d.id = t.datalog_id WHERE "
                          "(d.size > 1.5 * (SELECT min(size) FROM datalog)) != "
                          "(t.duration_s > 1.5 * (SELECT min(duration_s) FROM task))"),
              0);

    Result again = box.Vexa({"import", "b/medium", "a/medium", "-o", "store.gpkg"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("nothing new on b/medium, a/medium: its 8 tasks are in store.gpkg (batch 1)"),
              std::string::npos)
        << again.err;

    const std::string id = store.Column("SELECT key FROM task ORDER BY id")[0];
    Result both = box.Vexa({"import", "a/medium", "b/medium", "--task", id, "-o", "both.gpkg"});
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_EQ(StoreReader(box.Path("both.gpkg")).Count("SELECT count(*) FROM task"), 2);
    Result one = box.Vexa({"import", "a/medium", "b/medium", "--task", "b/medium/LOG0001.acf:" + id, "-o", "one.gpkg"});
    EXPECT_EQ(one.code, 0) << one.err;
    StoreReader oneStore(box.Path("one.gpkg"));
    EXPECT_EQ(oneStore.Column("SELECT d.name || ' ' || d.size FROM task t JOIN datalog d ON d.id = t.datalog_id"),
              std::vector<std::string>{"LOG0001.acf " + std::to_string(fs::file_size(box.Path("b/medium/LOG0001.acf")))});
    Result none = box.Vexa({"import", "a/medium", "b/medium", "--task", "a/medium/LOG0002.acf:" + id});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("no such task on a/medium, b/medium"), std::string::npos) << none.err;
}

// With --keep-going a datalog that fails on any input is left out; without it the first
// failing one ends the import, named.
TEST(Import, SeveralInputsKeepGoingLeavesOutTheFailingDatalog) {
    Sandbox box;
    Generated(box, "a", "1", "1");
    ASSERT_EQ(box.Vexa({"generate", "b", "--files", "2", "--minutes", "1", "--seed", "3"}).code, 0);
    ASSERT_EQ(box.Vexa({"convert", "b/medium/LOG0002.acf", "two.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Shell("sed -i -E 's/^([0-9]+,50,)\"(Spray [A-Za-z]+)\"$/\\1\"\\2 with a name well over fifty "
                        "characters long\"/' two.txt")
                  .code,
              0);
    ASSERT_EQ(box.Vexa({"convert", "two.txt", "b/medium/LOG0002.acf", "--to", "binary"}).code, 0);
    Result plain = box.Vexa({"import", "a/medium", "b/medium", "-o", "plain.gpkg"});
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.err.find("vexa: b/medium/LOG0002.acf: the job name "), std::string::npos) << plain.err;
    EXPECT_FALSE(fs::exists(box.Path("plain.gpkg")));
    Result kept = box.Vexa({"import", "a/medium", "b/medium", "-o", "kept.gpkg", "-k"});
    EXPECT_EQ(kept.code, 1) << kept.err;
    EXPECT_NE(kept.err.find("vexa: b/medium/LOG0002.acf: the job name "), std::string::npos) << kept.err;
    EXPECT_EQ(StoreReader(box.Path("kept.gpkg")).Count("SELECT count(*) FROM task"), 4);
}

}  // namespace
}  // namespace vexa_test
