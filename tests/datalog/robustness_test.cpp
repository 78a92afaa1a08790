// Reading ends on every input: folders, files cut short, damaged bytes; and the
// input buffer keeps its positions across refills.

#include <algorithm>
#include <random>
#include <type_traits>

#include "bench/datalog_generator.h"
#include "tests/datalog/datalog_test_util.h"

using namespace dltest;

namespace {

// A small valid datalog of every kind of sample, with the file size after each
// sample.
struct SmallLog {
    std::vector<std::unique_ptr<clsDatalogSample>> samples;
    // Filled by Write for the format written last; ends[i] is the offset just behind samples[i].
    std::vector<std::size_t> ends;

    SmallLog() {
        auto version = std::make_unique<clsVersionDatalogSample>(0);
        version->major = 2;
        samples.push_back(std::move(version));
        samples.push_back(std::make_unique<clsSyncDatalogSample>(0));
        auto time = std::make_unique<clsTimeDatalogSample>(0);
        time->days = 9000;
        samples.push_back(std::move(time));
        // Pairs of identifier and data type. The types must fit the classes of the samples below:
        // 3 is a string, 9 a 32-bit and 7 a 16-bit unsigned number, 13 a double.
        const std::pair<std::uint32_t, std::uint32_t> defs[] = {{1, 3}, {4, 3}, {5, 9}, {9, 7}, {12, 13}};
        for (auto [id, type] : defs) {
            auto d = std::make_unique<clsVariableDefinitionDatalogSample>(0);
            d->definedId = id;
            d->logName = u"Name";
            d->dataType = type;
            samples.push_back(std::move(d));
        }
        // Several samples share the log times 100 and 1000, so that cuts also fall inside groups
        // whose values the reader is still holding.
        samples.push_back(std::make_unique<clsStringDatalogSample>(100, 4, 64, u"Job A"));
        samples.push_back(std::make_unique<clsStringDatalogSample>(100, 1, 64, u"Farm"));
        samples.push_back(std::make_unique<clsUnsignedInt32DatalogSample>(100, 5, 1000));
        samples.push_back(std::make_unique<clsUnsignedInt16DatalogSample>(100, 9, 300));
        samples.push_back(std::make_unique<clsDoubleDatalogSample>(200, 12, 52.5));
        samples.push_back(std::make_unique<clsSyncDatalogSample>(1000));
        samples.push_back(std::make_unique<clsUnsignedInt16DatalogSample>(1000, 9, 301));
        samples.push_back(std::make_unique<clsUnsignedInt32DatalogSample>(1000, 5, 1010));
        samples.push_back(std::make_unique<clsStringDatalogSample>(1000, 4, 64, u"STOPPED Job A"));
        samples.push_back(std::make_unique<clsUnsignedInt16DatalogSample>(1100, 9, 302));
    }

    template <typename File>
    std::string Write(const TempDir& dir) {
        auto p = dir.File("small");
        File file;
        EXPECT_TRUE(file.OpenForWrite(U16(p)));
        // One log can be written in both formats in turn: the samples stay as they are, only the
        // offsets are taken anew.
        ends.clear();
        for (const auto& s : samples) {
            EXPECT_TRUE(file.WriteSample(*s));
            // The size is asked of the file system while the file is still open, so it counts only
            // what WriteSample has already handed over. Were samples kept back in a buffer, the
            // offsets would lag and the cut tests would compare the wrong prefixes.
            ends.push_back(static_cast<std::size_t>(std::filesystem::file_size(p)));
        }
        file.Close();
        return ReadString(p);
    }
};

// Uses all four handler kinds on the identifiers of SmallLog, so a reading passes through
// immediate delivery as well as through the held string, job and accumulator values.
void RegisterAll(clsDatalogFile& file) {
    for (std::uint32_t id : {kSyncVariableId, kTimeVariableId, kVersionVariableId, kDefinitionVariableId, 9u, 12u})
        file.RegisterHandler(id, &Recorder::Handle, DatalogHandlerKind::immediate);
    file.RegisterHandler(1, &Recorder::Handle, DatalogHandlerKind::stringValue);
    file.RegisterHandler(4, &Recorder::Handle, DatalogHandlerKind::jobSwitch);
    file.RegisterHandler(5, &Recorder::Handle, DatalogHandlerKind::accumulator);
}

// Reads the bytes from a file with fresh handlers and returns the calls. The text in output is
// replaced, not appended to, so after several calls it belongs to the last one.
template <typename File>
std::vector<std::string> CallsOf(const TempDir& dir, const std::string& bytes, std::string& output) {
    auto p = dir.File("input");
    WriteString(p, bytes);
    File file;
    EXPECT_TRUE(file.Open(U16(p)));
    Recorder recorder;
    file.SetContext(&recorder);
    RegisterAll(file);
    output = CaptureOutput([&] { file.ReadAll(); });
    return recorder.calls;
}

template <typename File>
void CheckEveryCut() {
    constexpr bool kText = std::is_same_v<File, clsTextDatalogFile>;
    TempDir dir;
    SmallLog log;
    std::string whole = log.Write<File>(dir);
    // Both ends are included: a cut of 0 is an empty file, and a cut of whole.size() is the
    // undamaged one.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // What a file of the complete samples before the cut yields.
        std::size_t complete = 0;
        std::size_t next = whole.size();
        for (std::size_t end : log.ends) {
            // With ends at 20, 50 and 80, a cut at 60 gives complete = 50 and next = 80. Where no
            // sample ends behind the cut, next stays at the full size.
            if (end <= cut) complete = end;
            else if (end < next) next = end;
        }
        std::string output;
        std::vector<std::string> dropped = CallsOf<File>(dir, whole.substr(0, complete), output);
        std::vector<std::string> got = CallsOf<File>(dir, whole.substr(0, cut), output);
        // The output is that of the cut file, the later of the two readings. A sample that merely
        // ends too early is no damage, so no search may be reported.
        EXPECT_EQ(output, "");
        // A binary sample has a known extent and is dropped unless it is whole. A text file cut
        // exactly between two lines leaves nothing in doubt either.
        if (!kText || cut == complete) {
            EXPECT_EQ(got, dropped);
            continue;
        }
        // A text line cut by the end is dropped, or read as it stands when its fields
        // are all there; a line short of its line feed only is read.
        std::vector<std::string> read = CallsOf<File>(dir, whole.substr(0, cut) + "\n", output);
        if (cut + 1 == next) EXPECT_EQ(got, read);
        else EXPECT_TRUE(got == dropped || got == read);
    }
}

}  // namespace

TEST(DatalogRobustness, AFolderOpenedAsAFileEndsReading) {
    TempDir dir;
    for (bool text : {false, true}) {
        std::unique_ptr<clsDatalogFile> file;
        if (text) file = std::make_unique<clsTextDatalogFile>(); else file = std::make_unique<clsBinaryDatalogFile>();
        Recorder recorder;
        // Where a folder does open, the reads from it fail instead of reporting a normal end. A
        // reader that waited only for the end of the file would never return.
        if (!file->Open(U16(dir.Path()))) continue;  // some systems refuse already
        file->SetContext(&recorder);
        RegisterAll(*file);
        std::string output = CaptureOutput([&] { file->ReadAll(); });
        EXPECT_EQ(output, "");
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_FALSE(file->ReadNextSample());
        output = CaptureOutput([&] { file->Resync(); });
        // Nothing could be read, so the position is still 0, and the search must give up as well.
        EXPECT_EQ(output, "We are resyncing starting at file position(0) ...didn't find a valid sync sample!\n");
    }
}

TEST(DatalogRobustness, BinaryFileCutAtEveryByte) { CheckEveryCut<clsBinaryDatalogFile>(); }
TEST(DatalogRobustness, TextFileCutAtEveryByte) { CheckEveryCut<clsTextDatalogFile>(); }

TEST(DatalogRobustness, ALastSampleCutByPowerLossIsDropped) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes tail;  // the incomplete last sample
    };
    // The first four bytes are the log time 1000, later than the group of 500; the next four are
    // the identifier.
    Bytes u32 = {0xE8, 0x03, 0, 0, 5, 0, 0, 0, 0x10};  // reading of 5 with 1 of 4 bytes
    Bytes text = {0xE8, 0x03, 0, 0, 1, 0, 0, 0, 'F', 'a'};
    Bytes header = {0xE8, 0x03, 0, 0, 9};
    // Bytes 4 to 7 are the definition identifier 0xFFFF0004, which is 4294901764. The sample stops
    // behind its type byte 7, without the closing 4-byte number, so 9 must not be defined a second
    // time as "Name".
    Bytes definition = {0, 0, 0, 0, 4, 0, 0xFF, 0xFF, 9, 0, 0, 0, 0, 'N', 'a', 'm', 'e', 0, 0, 7};
    const Case cases[] = {{"a u32 payload", u32}, {"a text", text}, {"a header", header}, {"a definition", definition}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        PutDefinition(b, 0, 1, "Farm", 3);
        PutDefinition(b, 0, 5, "Area", 9);
        PutDefinition(b, 0, 9, "Speed", 7);
        PutHeader(b, 500, 5);
        PutU32(b, 42);
        PutHeader(b, 500, 1);
        PutText(b, "Hof");
        b.insert(b.end(), c.tail.begin(), c.tail.end());
        std::string output;
        auto calls = CallsOf<clsBinaryDatalogFile>(dir, Str(b), output);
        EXPECT_EQ(output, "");
        // The group of 500 is still flushed at the end; the cut sample never arrives.
        std::vector<std::string> expected = {
            "0/4294901764 define 1 aux 0 type 3 num 0 \"Farm\" \"\"",
            "0/4294901764 define 5 aux 0 type 9 num 0 \"Area\" \"\"",
            "0/4294901764 define 9 aux 0 type 7 num 0 \"Speed\" \"\"",
            "500/1 text \"Hof\"",
            "500/5 n9 42",
        };
        EXPECT_EQ(calls, expected);
    }
}

// The main check is that each reading returns at all. What the handlers receive from damaged bytes
// is not compared.
TEST(DatalogRobustness, DamagedFilesAlwaysEnd) {
    TempDir dir;
    DatalogGeneratorOptions options;
    options.targetBytes = 20000;
    options.jobRunMs = 5000;
    options.jobPauseMs = 1000;
    options.textEveryMs = 2000;
    auto p = dir.File("day.acf");
    {
        clsBinaryDatalogFile out;
        ASSERT_TRUE(out.OpenForWrite(U16(p)));
        GenerateDatalog(out, options);
    }
    const std::string valid = ReadString(p);
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = valid;
        switch (round % 4) {
        case 0:  // scattered byte flips
            for (int k = 0; k < 20; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
            break;
        case 1:  // a stretch overwritten, the file cut somewhere
            // The stretch starts in the first half, so its 200 bytes fit as long as the file has
            // at least 400. The new size is below the old one and may be 0.
            std::fill_n(bytes.begin() + random() % (bytes.size() / 2), 200, static_cast<char>(random()));
            bytes.resize(random() % bytes.size());
            break;
        case 2:  // garbage with sync markers sprinkled in
            for (auto& ch : bytes) ch = static_cast<char>(random());
            for (int k = 0; k < 50; ++k) {
                // Leaves room for the 8 marker bytes behind the chosen offset.
                std::size_t at = random() % (bytes.size() - 8);
                std::copy(std::begin(kSyncMarker), std::end(kSyncMarker), bytes.begin() + at);
            }
            break;
        default:  // every sync marker followed by an unknown header
            // A marker is 8 bytes and the header behind it another 8, so 16 bytes must be left.
            // Each successful search then runs straight into an unknown identifier, which forces
            // the next one.
            for (std::size_t at = bytes.find("SYNC"); at != std::string::npos && at + 16 <= bytes.size();
                 at = bytes.find("SYNC", at + 1))
                std::fill_n(bytes.begin() + at + 8, 8, '\xEE');
            break;
        }
        // The text reader gets the same binary bytes, as it has to end on input that is not text
        // at all.
        for (bool text : {false, true}) {
            std::string output;
            if (text) CallsOf<clsTextDatalogFile>(dir, bytes, output);
            else CallsOf<clsBinaryDatalogFile>(dir, bytes, output);
            // Each search moves past a marker or ends at the end of the file.
            std::size_t searches = 0;
            for (std::size_t at = output.find("We are resyncing"); at != std::string::npos;
                 at = output.find("We are resyncing", at + 1))
                ++searches;
            // A successful search uses up at least the 8 bytes of a marker, and one last search
            // may fail. For 20000 bytes that allows 2501 searches; more would mean that reading
            // had gone back over the same bytes.
            EXPECT_LE(searches, bytes.size() / 8 + 1);
        }
    }
}

TEST(DatalogRobustness, DamageAcrossTheBufferBoundaryIsSkippedToTheNextSync) {
    TempDir dir;
    DatalogGeneratorOptions options;
    options.targetBytes = 3u << 20;
    auto p = dir.File("day.acf");
    DatalogGeneratorResult written;
    {
        clsBinaryDatalogFile out;
        ASSERT_TRUE(out.OpenForWrite(U16(p)));
        written = GenerateDatalog(out, options);
    }
    std::string valid = ReadString(p);
    std::string output;
    // With every variable immediate, calls arrive in file order and no group is held back, so a
    // gap in the file is one gap in the list of calls.
    auto register_ = [&](clsDatalogFile& f) {
        for (const GeneratedVariable& v : written.variables)
            f.RegisterHandler(v.id, &Recorder::Handle, DatalogHandlerKind::immediate);
    };
    auto read = [&](const std::string& bytes) {
        WriteString(p, bytes);
        clsBinaryDatalogFile in;
        EXPECT_TRUE(in.Open(U16(p)));
        Recorder recorder;
        in.SetContext(&recorder);
        register_(in);
        output = CaptureOutput([&] { in.ReadAll(); });
        return recorder.calls;
    };
    std::vector<std::string> original = read(valid);
    // The undamaged file must read without a message, or the messages checked below would prove
    // nothing.
    EXPECT_EQ(output, "");
    // The 64 damaged bytes straddle a boundary in both cases: 40 before and 24 behind the first,
    // then 30 before and 34 behind the second. The generated file must be long enough for the
    // later offset.
    for (std::size_t at : {clsDatalogInput::kChunk - 40, 2 * clsDatalogInput::kChunk + clsDatalogInput::kHistory - 30}) {
        SCOPED_TRACE(at);
        std::string damaged = valid;
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), 64, '\xEE');
        std::vector<std::string> got = read(damaged);
        EXPECT_NE(output.find("We are resyncing starting at file position("), std::string::npos);
        EXPECT_NE(output.find("found a valid sync sample at file position("), std::string::npos);
        // What is read is the original with one short stretch missing (at most the
        // samples of about a second) and perhaps one value read from damaged bytes.
        std::size_t front = 0;
        while (front < got.size() && got[front] == original[front]) ++front;
        std::size_t back = 0;
        while (back < got.size() - front && got[got.size() - 1 - back] == original[original.size() - 1 - back]) ++back;
        // At most one call may match neither end. With 29950 calls, 12000 equal at the front and
        // 17949 at the back just pass.
        EXPECT_GE(front + back + 1, got.size());
        // The sizes are unsigned, so a result longer than the original wraps to a huge number and
        // fails here too.
        EXPECT_LT(original.size() - got.size(), 120u);
        EXPECT_GT(front, 10000u);
        EXPECT_GT(back, 10000u);
    }
}

TEST(DatalogInput, PositionsStayRightAcrossRefillsAndSeeks) {
    TempDir dir;
    auto p = dir.File("pattern");
    const std::size_t size = 3 * clsDatalogInput::kChunk + 12345;
    // Without the shifted term the pattern would repeat every 256 bytes. With it a byte 512
    // further on differs by one, so data from the wrong place shows up.
    auto byteAt = [](std::size_t i) { return static_cast<unsigned char>((i * 131 + (i >> 9)) & 0xFF); };
    {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = byteAt(i);
        // A line feed now and then for the line reader.
        for (std::size_t i = 500; i < size; i += 777) b[i] = '\n';
        WriteBytes(p, b);
    }
    Bytes expected = ReadBytes(p);
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
    ASSERT_TRUE(f);
    clsDatalogInput input;
    input.Attach(f);
    std::mt19937 random(3);
    std::size_t pos = 0;
    std::size_t lastGood = 0;
    while (!input.AtEnd()) {
        ASSERT_EQ(input.Position(), static_cast<std::int64_t>(pos));
        switch (random() % 5) {
        case 0: {
            unsigned char buf[64];
            std::size_t n = 1 + random() % 64;
            bool ok = input.Read(buf, n);
            // Near the end Read returns false but still delivers and consumes the bytes that are
            // left; pos must follow by that smaller count.
            std::size_t got = std::min(n, size - pos);
            ASSERT_EQ(ok, got == n);
            ASSERT_TRUE(std::equal(buf, buf + got, expected.begin() + static_cast<std::ptrdiff_t>(pos)));
            pos += got;
            break;
        }
        case 1: {
            int c = input.Get();
            // ASSERT_EQ evaluates its arguments once, so pos moves by exactly one.
            if (pos < size) ASSERT_EQ(c, expected[pos++]);
            else ASSERT_EQ(c, -1);
            break;
        }
        case 2: {
            std::string_view line;
            bool cut = false;
            if (input.ReadLine(999, line, cut)) {
                ASSERT_EQ(line, std::string_view(reinterpret_cast<const char*>(expected.data()) + pos, line.size()));
                // The view holds all that was consumed, the line feed included, or the position
                // check of the next round would fail. When ReadLine returns false, the position
                // must not have moved.
                pos += line.size();
            }
            break;
        }
        case 3: lastGood = pos; break;
        default:
            // Step back to the last good position, as a resynchronisation does.
            if (pos - lastGood <= 2000) {
                ASSERT_TRUE(input.Seek(static_cast<std::int64_t>(lastGood)));
                pos = lastGood;
            }
            break;
        }
    }
    EXPECT_EQ(pos, size);
    // Far back: the stream itself is positioned.
    ASSERT_TRUE(input.Seek(10));
    EXPECT_EQ(input.Get(), expected[10]);
    EXPECT_EQ(input.Position(), 11);
    // The test opened the stream and closes it itself, so the input has to let go of it first.
    input.Detach();
    std::fclose(f);
}
