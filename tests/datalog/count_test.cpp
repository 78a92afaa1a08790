// CountAll, the walk that hands no sample over, against the reading it stands for:
// ReadAll with an immediate handler on every identifier (definitions add theirs as
// they arrive). Both must frame, resynchronise and end alike: the same count, the
// same last good position, the same diagnostics. And the tap, which sees every byte
// of the stream once.

#include "bench/datalog_generator.h"
#include "tests/datalog/datalog_test_util.h"

using namespace dltest;

namespace {

struct Walk {
    std::uint64_t samples = 0;
    std::int64_t lastGood = -1;
    std::string output;
    bool operator==(const Walk& o) const {
        return samples == o.samples && lastGood == o.lastGood && output == o.output;
    }
};

std::ostream& operator<<(std::ostream& out, const Walk& w) {
    return out << w.samples << " samples, last good " << w.lastGood << ", output \"" << w.output << "\"";
}

struct Counter {
    clsDatalogFile* file;
    std::uint64_t samples = 0;
    static void Handle(const clsDatalogSample& sample, void* context) {
        auto* c = static_cast<Counter*>(context);
        if (sample.variableId == kDefinitionVariableId && sample.TypeCode() == kTypeVariableDefinition) {
            const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(sample);
            c->file->RegisterHandler(d.definedId, &Counter::Handle, DatalogHandlerKind::immediate);
        }
        ++c->samples;
    }
};

std::unique_ptr<clsDatalogFile> Opened(const std::filesystem::path& p, bool text) {
    std::unique_ptr<clsDatalogFile> file;
    if (text) file = std::make_unique<clsTextDatalogFile>();
    else file = std::make_unique<clsBinaryDatalogFile>();
    EXPECT_TRUE(file->Open(U16(p)));
    return file;
}

Walk HandlerWalk(const std::filesystem::path& p, bool text) {
    auto file = Opened(p, text);
    Counter counter{file.get()};
    file->SetContext(&counter);
    for (std::uint32_t id = kSyncVariableId; id <= kReservedVariableId5; ++id)
        file->RegisterHandler(id, &Counter::Handle, DatalogHandlerKind::immediate);
    Walk w;
    w.output = CaptureOutput([&] { file->ReadAll(); });
    w.samples = counter.samples;
    w.lastGood = file->LastGoodPosition();
    return w;
}

void Collect(const unsigned char* data, std::size_t size, void* context) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), data, data + size);
}

// CountAll, with a tap that gathers the bytes it is passed.
Walk CountWalk(const std::filesystem::path& p, bool text, Bytes* tapped = nullptr) {
    auto file = Opened(p, text);
    if (tapped) file->SetTap(&Collect, tapped);
    Walk w;
    w.output = CaptureOutput([&] { w.samples = file->CountAll(); });
    w.lastGood = file->LastGoodPosition();
    if (tapped) {
        EXPECT_EQ(file->TappedBytes(), static_cast<std::int64_t>(tapped->size()));
    }
    return w;
}

// Both walks over the bytes; the tap must have seen exactly the file.
void ExpectSameWalk(const TempDir& dir, const Bytes& bytes, bool text) {
    auto p = dir.File(text ? "walk.txt" : "walk.acf");
    WriteBytes(p, bytes);
    Bytes tapped;
    const Walk handled = HandlerWalk(p, text);
    EXPECT_EQ(CountWalk(p, text, &tapped), handled);
#ifdef _WIN32
    // A text datalog is read in text mode there: the tap sees the stream with its line
    // ends translated, not the file's bytes (vexa fingerprints text datalogs apart).
    if (text) return;
#endif
    EXPECT_TRUE(tapped == bytes) << tapped.size() << " of " << bytes.size() << " bytes tapped";
}

void PutU16Reading(Bytes& b, std::uint32_t ts, std::uint32_t id, std::uint16_t v) {
    PutHeader(b, ts, id);
    PutRaw(b, {v & 0xFF, v >> 8});
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A datalog with a sample of every kind: definitions of each numeric type, a text,
// identifiers in and beyond the direct table, a time and a version sample, syncs.
Bytes EveryKind() {
    Bytes b;
    PutHeader(b, 0, kVersionVariableId);
    PutRaw(b, {2, 0, 1, 0, 3});
    PutSync(b, 0);
    PutHeader(b, 0, kTimeVariableId);
    PutRaw(b, {0x28, 0x23, 0, 0, 0, 0, 60, 0});
    const std::uint8_t types[] = {kTypeSignedInt8, kTypeUnsignedInt8, kTypeSignedInt16, kTypeUnsignedInt16,
                                  kTypeSignedInt32, kTypeUnsignedInt32, kTypeFloat, kTypeDouble};
    for (std::uint32_t i = 0; i < 8; ++i) PutDefinition(b, 0, 10 + i, std::string(1, static_cast<char>('A' + i)), types[i]);
    PutDefinition(b, 0, 70000, "Far", kTypeUnsignedInt16);  // beyond the direct table
    PutDefinition(b, 0, 3, "Farm", kTypeString);
    for (std::uint32_t ts = 100; ts < 400; ts += 100) {
        for (std::uint32_t i = 0; i < 8; ++i) {
            PutHeader(b, ts, 10 + i);
            const std::uint32_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
            for (std::uint32_t k = 0; k < sizes[i]; ++k) b.push_back(static_cast<unsigned char>(ts + k));
        }
        PutU16Reading(b, ts, 70000, 5);
        PutHeader(b, ts, 3);
        PutText(b, "Hof");
        PutSync(b, ts);
    }
    return b;
}

}  // namespace

TEST(DatalogCount, BinaryInputsCountAsTheHandlerWalk) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"a few bytes, no whole header", {1, 2, 3}});
    {
        Case c{"definitions only", {}};
        PutDefinition(c.bytes, 0, 17, "Speed", kTypeUnsignedInt16);
        PutDefinition(c.bytes, 0, 18, "Rate", kTypeFloat);
        cases.push_back(std::move(c));
    }
    {
        Case c{"every kind of sample", EveryKind()};
        cases.push_back(std::move(c));
    }
    {
        Case c{"cut inside a header", EveryKind()};
        PutRaw(c.bytes, {1, 0, 0, 0, 10});
        cases.push_back(std::move(c));
    }
    {
        Case c{"cut inside a double's payload", EveryKind()};
        PutHeader(c.bytes, 900, 17);
        PutRaw(c.bytes, {1, 2, 3});
        cases.push_back(std::move(c));
    }
    {
        Case c{"cut inside a text", EveryKind()};
        PutHeader(c.bytes, 900, 3);
        PutRaw(c.bytes, {'H', 'o'});
        cases.push_back(std::move(c));
    }
    {
        Case c{"cut inside a sync marker", EveryKind()};
        PutHeader(c.bytes, 900, kSyncVariableId);
        PutRaw(c.bytes, {0x53, 0x59, 0x4E});
        cases.push_back(std::move(c));
    }
    {
        Case c{"cut inside a definition", EveryKind()};
        PutDefinition(c.bytes, 900, 19, "Late", kTypeUnsignedInt8);
        c.bytes.resize(c.bytes.size() - 3);
        cases.push_back(std::move(c));
    }
    {
        Case c{"a sync marker that does not match, then garbage and a good marker", EveryKind()};
        PutHeader(c.bytes, 900, kSyncVariableId);
        PutRaw(c.bytes, {0x53, 0x59, 0x4E, 0x43, 0, 0, 0, 0, 0x53, 0x59, 7, 7, 7});
        PutSync(c.bytes, 901);
        PutU16Reading(c.bytes, 902, 13, 7);
        cases.push_back(std::move(c));
    }
    {
        Case c{"an unknown identifier and no marker after it", EveryKind()};
        PutU16Reading(c.bytes, 900, 99, 1);
        PutU16Reading(c.bytes, 901, 13, 1);
        cases.push_back(std::move(c));
    }
    {
        Case c{"unsupported and reserved type codes", EveryKind()};
        PutDefinition(c.bytes, 900, 20, "Odd", 10);
        PutU16Reading(c.bytes, 901, 20, 1);
        PutSync(c.bytes, 902);
        PutHeader(c.bytes, 903, kReservedVariableId3);
        PutSync(c.bytes, 904);
        PutU16Reading(c.bytes, 905, 13, 1);
        cases.push_back(std::move(c));
    }
    {
        // A variable defined again with another size, one defined as a time, a version
        // and a sync, and a reserved identifier given a numeric type.
        Case c{"types changed by later definitions", EveryKind()};
        PutDefinition(c.bytes, 900, 13, "Wider", kTypeDouble);
        PutHeader(c.bytes, 901, 13);
        PutRaw(c.bytes, {1, 2, 3, 4, 5, 6, 7, 8});
        PutDefinition(c.bytes, 902, 30, "Clock", kTypeTime);
        PutHeader(c.bytes, 903, 30);
        PutRaw(c.bytes, {1, 0, 0, 0, 0, 0, 0, 0});
        PutDefinition(c.bytes, 902, 31, "Release", kTypeVersion);
        PutHeader(c.bytes, 903, 31);
        PutRaw(c.bytes, {1, 0, 2, 0, 3});
        PutDefinition(c.bytes, 902, 32, "Marker", kTypeSync);
        PutHeader(c.bytes, 903, 32);
        c.bytes.insert(c.bytes.end(), std::begin(kSyncMarker), std::end(kSyncMarker));
        PutHeader(c.bytes, 904, 32);
        PutRaw(c.bytes, {1, 2, 3, 4, 5, 6, 7, 8});
        PutSync(c.bytes, 905);
        PutDefinition(c.bytes, 906, kTimeVariableId, "Now", kTypeUnsignedInt8);
        PutHeader(c.bytes, 907, kTimeVariableId);
        PutRaw(c.bytes, {9});
        PutU16Reading(c.bytes, 908, 14, 1);
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameWalk(dir, c.bytes, false);
    }
}

// Every length the end of the file can cut a datalog to, and damage at every
// position: what the walk counts follows the handler walk through each.
TEST(DatalogCount, EveryCutAndDamagedByteCountsAsTheHandlerWalk) {
    TempDir dir;
    const Bytes whole = EveryKind();
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
        ExpectSameWalk(dir, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), false);
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at) + " damaged");
        Bytes damaged = whole;
        damaged[at] ^= 0x5A;
        ExpectSameWalk(dir, damaged, false);
    }
}

TEST(DatalogCount, TextInputsCountAsTheHandlerWalk) {
    TempDir dir;
    const std::string defs = "0,4294901764,17,0,\"Name\",\"\",3,0\n0,4294901764,18,0,\"Speed\",\"\",7,0\n";
    const std::string sync = "7,4294901760,SYNCm\xB6m\xB6\n";
    const std::string body = "1000,4294901761,100,3600000,60\n5000,17,\"Field 7\"\n7,18,300\n" + sync + "8,18,2\n";
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"definitions only", defs},
        {"samples", defs + body},
        {"a last line without its line feed", defs + body + "9,18,4"},
        {"a last line cut inside a field", defs + body + "9,17,\"Fie"},
        {"a header cut short", defs + body + "9,1"},
        {"lines ended by CR LF", "0,4294901764,18,0,\"Speed\",\"\",7,0\r\n7,18,300\r\n" + sync},
        {"garbage and an unknown identifier before a sync line",
         defs + "5,99,1\n#%garbage\n" + sync + "8,18,2\n"},
        {"an unknown identifier and no sync line after it", defs + "7,18,1\n5,99,1\n6,18,1\n"},
        {"an unsupported type code", defs + "0,4294901764,7,0,\"Odd\",\"\",11,0\n1,7,3\n" + sync + "8,18,2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameWalk(dir, Text(c.text), true);
    }
}

// Datalogs of several buffer refills in both encodings, clean and with damage spread
// through them: samples that straddle a refill, resynchronisations that step back.
TEST(DatalogCount, LargeDatalogsCountAsTheHandlerWalk) {
    TempDir dir;
    DatalogGeneratorOptions options;
    options.targetBytes = 3 * clsDatalogInput::kChunk + 777;
    options.jobRunMs = 20000;
    options.jobPauseMs = 3000;
    options.textEveryMs = 7000;
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        auto p = dir.File("large");
        {
            std::unique_ptr<clsDatalogFile> out;
            if (text) out = std::make_unique<clsTextDatalogFile>();
            else out = std::make_unique<clsBinaryDatalogFile>();
            ASSERT_TRUE(out->OpenForWrite(U16(p)));
            GenerateDatalog(*out, options);
        }
        const Bytes clean = ReadBytes(p);
        ExpectSameWalk(dir, clean, text);
        Bytes damaged = clean;
        std::mt19937 random(7);
        for (int i = 0; i < 200; ++i) damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        ExpectSameWalk(dir, damaged, text);
        // A long stretch of garbage where the search must go through refills.
        Bytes garbage = clean;
        for (std::size_t i = clsDatalogInput::kChunk - 100; i < 2 * clsDatalogInput::kChunk; ++i)
            garbage[i] = static_cast<unsigned char>(i * 7);
        ExpectSameWalk(dir, garbage, text);
    }
}

// The tap sees each byte once, in order, whatever the reading does; one set after the
// first fetch sees nothing rather than a part.
TEST(DatalogCount, TheTapSeesTheStreamOnce) {
    TempDir dir;
    Bytes bytes = EveryKind();
    PutU16Reading(bytes, 900, 99, 1);  // a resynchronisation that steps back
    PutSync(bytes, 901);
    while (bytes.size() < 2 * clsDatalogInput::kChunk + 5) PutU16Reading(bytes, 902, 13, 1);
    auto p = dir.File("tap.acf");
    WriteBytes(p, bytes);
    {
        clsBinaryDatalogFile file;
        Bytes tapped;
        file.SetTap(&Collect, &tapped);
        ASSERT_TRUE(file.Open(U16(p)));
        Counter counter{&file};
        file.SetContext(&counter);
        for (std::uint32_t id = kSyncVariableId; id <= kReservedVariableId5; ++id)
            file.RegisterHandler(id, &Counter::Handle, DatalogHandlerKind::immediate);
        CaptureOutput([&] { file.ReadAll(); });
        EXPECT_TRUE(tapped == bytes) << tapped.size() << " of " << bytes.size();
        EXPECT_EQ(file.TappedBytes(), static_cast<std::int64_t>(bytes.size()));
    }
    {
        clsBinaryDatalogFile file;
        ASSERT_TRUE(file.Open(U16(p)));
        ASSERT_NE(file.ReadNextSample(), nullptr);
        Bytes tapped;
        file.SetTap(&Collect, &tapped);
        CaptureOutput([&] { file.CountAll(); });
        EXPECT_TRUE(tapped.empty());
        EXPECT_EQ(file.TappedBytes(), 0);
    }
}
