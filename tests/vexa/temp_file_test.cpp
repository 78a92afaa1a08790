// vexa's temporary files and output files in one process: a signal that ends vexa takes
// its temporary files along, and a write that fails is told with the reason of that
// write, the temporary file gone. Each case runs in a child process of its own (a death
// test), since it ends by a signal or under a file size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/output_file.h"
#include "tools/vexa/base/temp_file.h"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/vexa-temp-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    bool Empty() const { return fs::is_empty(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// In the child: two temporary files made, then the signal raised.
[[noreturn]] void MakeTwoAndRaise(const Folder& folder, int signal) {
    vexa::RemoveTemporaryFilesOnSignals();
    vexa::TemporaryFile first(folder.File("r.csv"));
    vexa::TemporaryFile second(folder.File("r.geojson"));
    if (fs::is_empty(folder.path)) std::_Exit(3);
    std::raise(signal);
    std::_Exit(4);
}

TEST(TemporaryFiles, GoWithTheSignalThatEndsVexa) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Folder folder;
        EXPECT_EXIT(MakeTwoAndRaise(folder, signal), ::testing::KilledBySignal(signal), "");
        EXPECT_TRUE(folder.Empty()) << fs::directory_iterator(folder.path)->path();
    }
}

// In the child: 2 MiB put to an output under a limit of 64 KiB per file; the message
// told on stderr, and the exit code 1 when the folder is empty after.
[[noreturn]] void WriteOverTheLimit(const Folder& folder) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 1 << 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    vexa::OutputFile out(folder.File("out.csv"), "--csv", false);
    out.Open();
    const std::string block(1 << 20, 'x');
    out.Put(block);
    out.Put(block);
    try {
        out.Close();
    } catch (const vexa::Failure& f) {
        std::fprintf(stderr, "%s\n", f.message.c_str());
        std::_Exit(fs::is_empty(folder.path) ? 1 : 2);
    }
    std::_Exit(0);
}

// Past the file size limit a write fails with EFBIG, as one to a full disk fails with
// ENOSPC: Close tells that reason, not a later one, and the temporary file is gone.
TEST(OutputFile, ToldTheReasonOfTheFirstWriteThatFailed) {
    Folder folder;
    EXPECT_EXIT(WriteOverTheLimit(folder), ::testing::ExitedWithCode(1), "out.csv: cannot write: File too large");
    EXPECT_TRUE(folder.Empty());
}

}  // namespace
