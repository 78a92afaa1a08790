// What the import learns of each datalog before the module imports it: the warnings
// from a walk of its samples and the fingerprint of its contents, from one reading.
#include "tests/vexa/vexa_test_util.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tools/vexa/base/console.h"
#include "tools/vexa/medium/datalog_reading.h"
#include "tools/vexa/medium/fingerprint.h"

namespace vexa_test {
namespace {

// Byte i of the fixed inputs: (i * 131 + i / 256 + 7) mod 256.
std::string Pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 8) + 7) & 0xFF);
    return bytes;
}

void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The fingerprints stores hold: their values may never change.
TEST(Fingerprint, FixedInputsKeepTheirValues) {
    Sandbox box;
    const struct {
        std::size_t size;
        const char* hash;
    } cases[] = {
        {0, "0e340d31640dfe059d48fe7343f0ea3a"},       {1, "61f0274a2474a06d08336b6107443aa5"},
        {7, "7cd75a3e18280ffb106a4a34098156f8"},       {8, "74399750e5d23677bc0a291cf6390794"},
        {31, "d398cbf48c9831446ac4fa6ad0bc602d"},      {32, "fa9ac103cf8efef1cdc0f932b2cc530f"},
        {33, "406c94ffb84b2f083ccea9741d2b03f0"},      {63, "06ab0be697a5c3a515aa34167efae5c6"},
        {64, "c7547c882d4ab1524de9a6ac5c345a9d"},      {65, "2735df4dbc202843783582eabfc4759a"},
        {100, "d9d0219237de78331c53082dcb90e948"},     {1000, "37d211522ca8f740be4e72bef84715d3"},
        {4096, "4e3203c4a86f9f1589ad7f57f631ffa8"},    {1048575, "401e65ae570c5ae99d2dac6d627a6835"},
        {1048613, "e7ae720e3bb62234e460e05daec5bbdb"}, {3145728, "d107ac12e98d4672eb229c92ba34f1ce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = Pattern(c.size);
        const fs::path p = box.Path("in");
        Write(p, bytes);
        const vexa::Fingerprint read = vexa::FingerprintOf(p.string());
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(read.hash, c.hash);
        // Taken in pieces of every length, as a reading passes them.
        vexa::FingerprintHasher pieces;
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece % 97 + 1)
            pieces.Add(data + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(pieces.Size(), c.size);
        EXPECT_EQ(pieces.Result().hash, c.hash);
    }
}

// The warnings are those of the walk with a handler on every identifier, on every kind
// of input; a binary datalog's fingerprint comes along and is FingerprintOf's.
TEST(DatalogChecks, WarningsAsTheHandlerWalkAndTheFingerprintAlong) {
    Sandbox box;
    const std::string log = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    std::string damaged = log;
    for (std::size_t at = 997; at < damaged.size(); at += 4099) damaged[at] = static_cast<char>(damaged[at] ^ 0x3C);
    std::string garbage = log.substr(0, 20000) + Pattern(5000) + log.substr(20000);
    const std::string text = "0,4294901764,18,0,\"Speed\",\"\",7,0\n7,18,300\n8,18,301\n";
    const struct {
        const char* name;
        std::string bytes;
        const char* warning;  // the one warning expected, if any
    } cases[] = {
        {"empty.acf", "", "empty.acf: empty datalog (0 bytes)"},
        {"seven.acf", log.substr(0, 7), "seven.acf: no samples in its 7 bytes"},
        {"definitions.acf", log.substr(0, 600), nullptr},
        {"cut.acf", log.substr(0, 30000), nullptr},
        {"whole.acf", log, nullptr},
        {"damaged.acf", damaged, nullptr},
        {"garbage.acf", garbage, nullptr},
        {"text.acf", text, nullptr},
        {"cuttext.acf", text + "9,18", nullptr},
        {"notext.acf", "1,2,\n", nullptr},
    };
    int cut = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = box.Path(c.name).string();
        Write(path, c.bytes);
        auto file = vexa::OpenDatalog(path);
        std::uint64_t samples = 0;
        testing::internal::CaptureStderr();  // its diagnostics
        vexa::ForEachSample(*file, [&](const clsDatalogSample&) { ++samples; });
        testing::internal::GetCapturedStderr();
        const std::vector<std::string> expected =
            vexa::DatalogWarnings(path, c.bytes.size(), samples, file->LastGoodPosition(), file->IsText());
        const bool text = file->IsText();
        file->Close();
        if (c.warning) {
            ASSERT_EQ(expected.size(), 1u);
            EXPECT_EQ(expected[0], box.Path(c.warning).string());
        }
        for (const std::string& w : expected) cut += w.find(": cut inside a sample: ") != std::string::npos;

        const vexa::DatalogCheck check = vexa::CheckDatalog(path, true);
        EXPECT_EQ(check.warnings, expected);
        EXPECT_EQ(vexa::DatalogWarnings(path), expected);
        EXPECT_EQ(check.fingerprint.has_value(), !text);
        if (check.fingerprint) {
            const vexa::Fingerprint read = vexa::FingerprintOf(path);
            EXPECT_EQ(check.fingerprint->size, read.size);
            EXPECT_EQ(check.fingerprint->hash, read.hash);
        }
        EXPECT_FALSE(vexa::CheckDatalog(path, false).fingerprint.has_value());
    }
    EXPECT_GE(cut, 2);  // the cut inputs do end inside a sample
    // A datalog that cannot be read has neither: the reading that follows says why.
    const vexa::DatalogCheck missing = vexa::CheckDatalog(box.Path("missing.acf").string(), true);
    EXPECT_TRUE(missing.warnings.empty());
    EXPECT_FALSE(missing.fingerprint.has_value());
}

// Checks begun ahead on threads of their own and handed out once the caller did other
// work give each datalog's CheckDatalog in the order of the paths, as the checks on the
// calling thread do. Checks never handed out end at their next stretch and their threads
// are joined; what waiting raises leaves HandOut, and the checks still reading end too.
TEST(DatalogChecks, BegunAheadHandedOutInOrderOrAbandoned) {
    Sandbox box;
    const std::string log = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 7; ++i) {
        paths.push_back(box.Path("log" + std::to_string(i) + ".acf").string());
        // Whole, cut inside a sample, empty, in turn.
        Write(paths.back(), i % 3 == 0 ? log : i % 3 == 1 ? log.substr(0, 30000 + i) : "");
    }
    std::vector<vexa::DatalogCheck> alone;
    for (const std::string& path : paths) alone.push_back(vexa::CheckDatalog(path, true));
    for (unsigned threads : {1u, 3u, 16u}) {
        SCOPED_TRACE(threads);
        std::atomic<std::uint64_t> read{0};
        vexa::DatalogChecks checks(paths, true, threads, [&](std::size_t n) { read += n; });
        EXPECT_EQ(checks.Running(), threads > 1);
        if (checks.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the caller's work
        std::vector<std::size_t> order;
        checks.HandOut({}, [&](std::size_t i, vexa::DatalogCheck& check) {
            order.push_back(i);
            EXPECT_EQ(check.warnings, alone[i].warnings);
            ASSERT_EQ(check.fingerprint.has_value(), alone[i].fingerprint.has_value());
            if (check.fingerprint) {
                EXPECT_EQ(check.fingerprint->hash, alone[i].fingerprint->hash);
            }
        });
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_GT(read.load(), 3 * log.size());
    }
    for (int k = 0; k < 20; ++k) vexa::DatalogChecks left(paths, true, 4, {});
    // Each stretch takes longer than HandOut waits before it calls waiting.
    vexa::DatalogChecks slow(paths, true, 2,
                             [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    std::size_t handed = 0;
    EXPECT_THROW(slow.HandOut([] { throw std::runtime_error("stopped"); },
                              [&](std::size_t, vexa::DatalogCheck&) { ++handed; }),
                 std::runtime_error);
    EXPECT_EQ(handed, 0u);
}

}  // namespace
}  // namespace vexa_test
