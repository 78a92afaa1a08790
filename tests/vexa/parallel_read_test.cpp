// The module's reading of a medium on several threads against its reading on one (its
// ReadThreads setting 1), as vexa shows them: the same listing, the same records
// imported, the same warnings and errors, the same exit code, on generated media, on
// damaged ones and on media whose datalogs fail at different points.

#include "tests/vexa/vexa_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "platform/platform.h"

namespace vexa_test {
namespace {

// Sets the module's ReadThreads in the sandbox's registry store.
void SetReadThreads(const Sandbox& box, DWORD threads) {
    const char* before = std::getenv("KRYQEL_REGISTRY");
    const std::string previous = before ? before : "";
    setenv("KRYQEL_REGISTRY", box.registry.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, KrySysText(u"ReadThreads"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&threads),
                             sizeof threads),
              ERROR_SUCCESS);
    RegCloseKey(key);
    if (before) setenv("KRYQEL_REGISTRY", previous.c_str(), 1);
    else unsetenv("KRYQEL_REGISTRY");
    char line[64];
    std::snprintf(line, sizeof line, "\"ReadThreads\"=dword:%08x\n", static_cast<unsigned>(threads));
    EXPECT_NE(ReadAll(box.registry).find(line), std::string::npos) << ReadAll(box.registry);
}

// A job of the datalog renamed to one longer than a task name may be.
void GiveAnOverlongJobName(const Sandbox& box, const std::string& datalog) {
    ASSERT_EQ(box.Vexa({"convert", datalog, "log.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Shell("sed -i -E 's/^([0-9]+,50,)\"(Spray [A-Za-z]+)\"$/\\1\"\\2 with a name well over fifty "
                        "characters long\"/' log.txt")
                  .code,
              0);
    fs::remove(box.Path(datalog));
    ASSERT_EQ(box.Vexa({"convert", "log.txt", datalog, "--to", "binary"}).code, 0);
}

void Damage(const Sandbox& box, const std::string& datalog, std::size_t at) {
    std::string bytes = ReadAll(box.Path(datalog));
    for (std::size_t i = at; i < at + 37 && i < bytes.size(); ++i) bytes[i] = '\xff';
    std::ofstream(box.Path(datalog), std::ios::binary) << bytes;
}

// What scan and import show, and the records the import wrote.
struct Shown {
    Result scan, kept, import;
    std::string csv;
};

Shown ScanAndImport(const Sandbox& box, DWORD threads) {
    SetReadThreads(box, threads);
    Shown shown;
    shown.scan = box.Vexa({"scan", "g/medium", "--format", "csv"});
    shown.kept = box.Vexa({"scan", "g/medium", "--format", "json", "--keep-going"});
    fs::remove(box.Path("store.gpkg"));
    fs::remove(box.Path("records.csv"));
    shown.import = box.Vexa({"import", "g/medium", "-o", "store.gpkg", "--csv", "records.csv", "--keep-going"});
    shown.csv = ReadAll(box.Path("records.csv"));
    // The status line's rate and time differ from run to run.
    std::vector<std::string> lines = Lines(shown.import.err);
    shown.import.err.clear();
    for (const std::string& line : lines)
        if (line.rfind("imported ", 0) != 0) shown.import.err += line + "\n";
    return shown;
}

void ExpectSame(const Shown& many, const Shown& one) {
    for (auto [a, b, what] : {std::tuple{&many.scan, &one.scan, "scan"}, std::tuple{&many.kept, &one.kept, "scan -k"},
                              std::tuple{&many.import, &one.import, "import"}}) {
        EXPECT_EQ(a->code, b->code) << what;
        EXPECT_EQ(a->out, b->out) << what;
        EXPECT_EQ(a->err, b->err) << what;
    }
    EXPECT_TRUE(many.csv == one.csv) << "the records differ";
}

TEST(ParallelRead, GeneratedDamagedAndFailingMediaShowWhatOneThreadShows) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "g", "--files", "8", "--minutes", "4"}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "g/config"}).code, 0);

    const Shown clean = ScanAndImport(box, 1);
    EXPECT_EQ(clean.scan.code, 0) << clean.scan.err;
    EXPECT_EQ(clean.scan.err, "");
    EXPECT_EQ(Lines(clean.scan.out).size(), 1u + 8 * 2);
    EXPECT_GT(Lines(clean.csv).size(), 8u * 200);
    // The module read the folder in one call.
    const Result verbose = box.Vexa({"-v", "scan", "g/medium"});
    EXPECT_EQ(verbose.err.find("one at a time"), std::string::npos) << verbose.err;
    for (DWORD threads : {2u, 8u, 0u}) {
        SCOPED_TRACE(threads);
        ExpectSame(ScanAndImport(box, threads), clean);
    }

    Damage(box, "g/medium/LOG0002.acf", 100000);
    Damage(box, "g/medium/LOG0006.acf", 50000);
    const Shown damaged = ScanAndImport(box, 1);
    EXPECT_EQ(damaged.scan.code, 0);
    EXPECT_NE(damaged.scan.err.find("vexa: warning: g/medium/LOG0002.acf: We are resyncing"), std::string::npos);
    EXPECT_LT(damaged.scan.err.find("LOG0002"), damaged.scan.err.find("LOG0006"));
    ExpectSame(ScanAndImport(box, 0), damaged);

    // The fifth fails, then the third as well: the first failing datalog is named.
    for (const char* failing : {"g/medium/LOG0005.acf", "g/medium/LOG0003.acf"}) {
        SCOPED_TRACE(failing);
        GiveAnOverlongJobName(box, failing);
        const Shown one = ScanAndImport(box, 1);
        EXPECT_EQ(one.scan.code, 1);
        EXPECT_NE(one.scan.err.find(std::string("vexa: ") + failing + ": the job name "), std::string::npos)
            << one.scan.err;
        EXPECT_EQ(Lines(one.scan.err).size(), 2u) << one.scan.err;  // LOG0002's resync, then the failure
        EXPECT_EQ(one.kept.code, 1);
        EXPECT_EQ(one.import.code, 1);
        ExpectSame(ScanAndImport(box, 0), one);
    }
}

// The module's folder search orders names without regard to case, vexa by their bytes:
// the tasks come in vexa's order, as when it handed the module one datalog at a time.
TEST(ParallelRead, TasksComeInTheOrderOfTheDatalogsNames) {
    Sandbox box;
    box.Setup();
    fs::create_directories(box.Path("m"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("m/b.acf"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("m/C.ACF"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("m/a.acf"));
    Result scan = box.Vexa({"scan", "m", "--format", "csv"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    std::vector<std::string> rows = Lines(scan.out);
    ASSERT_EQ(rows.size(), 7u) << scan.out;
    const std::vector<std::string> ids = {Fields(rows[1])[0], Fields(rows[2])[0], Fields(rows[3])[0],
                                          Fields(rows[4])[0], Fields(rows[5])[0], Fields(rows[6])[0]};
    EXPECT_EQ(ids, (std::vector<std::string>{"T18_C_Spray Kirchstueck", "T18_C_Fert Suedhang", "T17_a_Spray Am Bach",
                                             "T17_a_Fert Langer Acker", "T17_b_Spray Am Bach",
                                             "T17_b_Fert Langer Acker"}));
}

}  // namespace
}  // namespace vexa_test
