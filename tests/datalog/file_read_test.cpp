// Datalog files: type table, reading sample by sample, writing, encodings.

#include "bench/datalog_generator.h"
#include "tests/datalog/datalog_test_util.h"

using namespace dltest;

namespace {

// The worked example: a sync sample, the definition of 17 as u16 "Speed", and a
// reading of 300 at 1000 ms. 51 bytes.
const Bytes kWorkedExample = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x53, 0x59, 0x4E, 0x43, 0x6D, 0xB6, 0x6D, 0xB6,
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0x11, 0x00, 0x00, 0x00, 0x00, 0x53, 0x70, 0x65,
    0x65, 0x64, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x11, 0x00, 0x00,
    0x00, 0x2C, 0x01,
};

// Fills in the fields the tests vary. The auxiliary byte, text and number keep the values the
// constructor gives them; the round-trip test sets them itself on one definition.
clsVariableDefinitionDatalogSample Definition(std::uint32_t ts, std::uint32_t id, std::u16string name,
                                              std::uint32_t type) {
    clsVariableDefinitionDatalogSample d(ts);
    d.definedId = id;
    d.logName = std::move(name);
    d.dataType = type;
    return d;
}

}  // namespace

TEST(DatalogFile, NewFileHasTheSeededTypeTable) {
    clsBinaryDatalogFile binary;
    clsTextDatalogFile text;
    EXPECT_FALSE(binary.IsText());
    EXPECT_TRUE(text.IsText());
    // The reserved identifiers have types before anything is read, because no definition in a file
    // introduces them. The definition sample itself is among them; without its entry the first
    // definition could not be decoded.
    const std::pair<std::uint32_t, std::uint32_t> seeded[] = {
        {0xFFFF0000u, 20}, {0xFFFF0001u, 21}, {0xFFFF0002u, 22},
        {0xFFFF0003u, 23}, {0xFFFF0004u, 24}, {0xFFFF0005u, 25}};
    for (auto [id, code] : seeded) EXPECT_EQ(binary.FindType(id), code);
    // Ordinary identifiers and the reserved range's next value, 0xFFFF0006, must have no type
    // until a definition supplies one.
    for (std::uint32_t id : {0u, 1u, 17u, 0xFFFF0006u, 0xFFFFFFFFu}) EXPECT_FALSE(binary.FindType(id)) << id;
    // Both are left unset because the lookup is expected to fail, and neither is read afterwards.
    DatalogHandler h;
    DatalogHandlerKind k;
    EXPECT_FALSE(binary.FindHandler(kSyncVariableId, h, k));
    EXPECT_EQ(binary.Context(), nullptr);
    EXPECT_EQ(binary.LastGoodPosition(), 0);
    EXPECT_FALSE(binary.IsOpen());
    EXPECT_TRUE(binary.Close());  // nothing open: still true
}

TEST(DatalogFile, OpenAndWriteReportTheirOutcome) {
    TempDir dir;
    clsBinaryDatalogFile file;
    // A failed Open or OpenForWrite leaves the object usable: the same one goes on to write and
    // then read a file below. OpenForWrite does not create missing folders.
    EXPECT_FALSE(file.Open(U16(dir.File("missing.acf"))));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.WriteSample(clsSyncDatalogSample(0)));  // no stream
    EXPECT_FALSE(file.OpenForWrite(U16(dir.File("no/such/folder.acf"))));
    // A non-ASCII path goes through as UTF-8.
    auto p = dir.File("Schl\xC3\xA4g.acf");
    ASSERT_TRUE(file.OpenForWrite(U16(p)));
    EXPECT_TRUE(file.WriteSample(clsSyncDatalogSample(0)));
    EXPECT_TRUE(file.Close());
    // A sync sample takes 16 bytes: four for the time stamp, four for the identifier and eight for
    // the marker.
    EXPECT_EQ(ReadBytes(p).size(), 16u);
    EXPECT_TRUE(file.Open(U16(p)));
}

TEST(DatalogFile, RegisterHandlerReplacesAnEarlierOne) {
    clsBinaryDatalogFile file;
    file.RegisterHandler(17, &Recorder::Handle, DatalogHandlerKind::immediate);
    auto other = [](const clsDatalogSample&, void*) {};
    file.RegisterHandler(17, other, DatalogHandlerKind::accumulator);
    // The starting values differ from those expected below, so the checks can pass only if
    // FindHandler writes both results. They also show that the second registration replaces the
    // kind together with the function.
    DatalogHandler h = nullptr;
    DatalogHandlerKind k = DatalogHandlerKind::immediate;
    ASSERT_TRUE(file.FindHandler(17, h, k));
    EXPECT_EQ(h, static_cast<DatalogHandler>(other));
    EXPECT_EQ(k, DatalogHandlerKind::accumulator);
    EXPECT_FALSE(file.FindType(17));  // a handler gives no type
}

TEST(DatalogFile, WorkedExampleReadSampleBySampleAndWrittenBack) {
    TempDir dir;
    auto p = dir.File("example.acf");
    // Guards the hand-written table: a byte lost or added while editing it is reported here and
    // not as an obscure read error further on.
    ASSERT_EQ(kWorkedExample.size(), 51u);
    WriteBytes(p, kWorkedExample);

    clsBinaryDatalogFile file;
    ASSERT_TRUE(file.Open(U16(p)));
    auto sync = file.ReadNextSample();
    ASSERT_TRUE(sync);
    EXPECT_EQ(Describe(*sync), "0/4294901760 sync");
    // At this point just the sync sample has been read. Types are learned while reading, so
    // variable 17 is unknown until its definition has gone by.
    EXPECT_FALSE(file.FindType(17));
    auto definition = file.ReadNextSample();
    ASSERT_TRUE(definition);
    EXPECT_EQ(Describe(*definition), "0/4294901764 define 17 aux 0 type 7 num 0 \"Speed\" \"\"");
    EXPECT_EQ(file.FindType(17), 7u);  // the definition extends the type table
    auto reading = file.ReadNextSample();
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->TypeCode(), kTypeUnsignedInt16);
    EXPECT_EQ(static_cast<clsUnsignedInt16DatalogSample&>(*reading).value, 300);
    EXPECT_EQ(reading->timeStamp, 1000u);
    EXPECT_EQ(reading->variableId, 17u);
    // The end of the file is reported as an empty pointer, the value on which a reading loop
    // stops.
    EXPECT_FALSE(file.ReadNextSample());
    file.Close();

    auto back = dir.File("back.acf");
    // The samples belong to the caller and outlive the closed file, so they can be passed straight
    // to a writer. Comparing the bytes also catches a field that the reader ignores and Describe
    // does not print.
    WriteSamples<clsBinaryDatalogFile>(back, {sync.get(), definition.get(), reading.get()});
    EXPECT_EQ(ReadBytes(back), kWorkedExample);
}

TEST(DatalogFile, EveryClassRoundTripsThroughBothEncodings) {
    clsVersionDatalogSample version(0);
    version.major = 3;
    version.minor = 65535;
    version.revision = 255;
    clsSyncDatalogSample sync(0);
    clsTimeDatalogSample time(10);
    time.days = 65535;
    time.millisecondOfDay = 86399999;
    time.minutesOffset = 65535;
    std::vector<clsVariableDefinitionDatalogSample> definitions;
    const std::uint32_t codes[] = {3, 4, 5, 6, 7, 8, 9, 12, 13};
    // The identifier is 100 plus the type code, so the readings below must use 103 for the text,
    // 104 for the signed byte and so on up to 113 for the double.
    for (std::uint32_t code : codes) definitions.push_back(Definition(20, 100 + code, u"Var", code));
    definitions[0].auxByte = 255;
    definitions[0].auxText = u"aux \u00B6";
    definitions[0].auxNumber = 4000000000u;
    definitions.push_back(Definition(20, 4000000000u, u"Large id", 9));
    clsStringDatalogSample text(30, 103, 64, u"Feld \u00E4 7");
    clsSignedInt8DatalogSample i8(30, 104, -128);
    clsUnsignedInt8DatalogSample u8(30, 105, 255);
    clsSignedInt16DatalogSample i16(30, 106, -32768);
    clsUnsignedInt16DatalogSample u16(30, 107, 65535);
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int expression.
    clsSignedInt32DatalogSample i32(30, 108, -2147483647 - 1);
    clsUnsignedInt32DatalogSample u32(4294967295u, 109, 4294967295u);
    clsFloatDatalogSample f32(30, 112, -1234.5f);
    // The sum is exact in a double but has 16 digits before the point. A text form limited to 15
    // or 16 significant digits would lose the .25.
    clsDoubleDatalogSample f64(30, 113, 1e15 + 0.25);
    // This identifier lies above the signed 32-bit range and checks that neither encoding reads it
    // as negative. Its time stamp is lower than that of the u32 sample before, which does not
    // matter when reading sample by sample.
    clsUnsignedInt32DatalogSample largeId(31, 4000000000u, 7);

    std::vector<const clsDatalogSample*> samples = {&version, &sync, &time};
    // Pointers into the vector are taken only after its last push_back, since growing it would
    // move the definitions and leave the pointers dangling. The definitions must also precede the
    // readings, as the readers need them to decode the payloads.
    for (const auto& d : definitions) samples.push_back(&d);
    for (const clsDatalogSample* s : std::initializer_list<const clsDatalogSample*>{
             &text, &i8, &u8, &i16, &u16, &i32, &u32, &f32, &f64, &largeId})
        samples.push_back(s);
    // The expectation is taken from the samples themselves, not from one of the files, so an error
    // common to both encodings would still show.
    std::vector<std::string> expected;
    for (const clsDatalogSample* s : samples) expected.push_back(Describe(*s));

    TempDir dir;
    auto binary = dir.File("all.acf");
    auto text8 = dir.File("all.txt");
    WriteSamples<clsBinaryDatalogFile>(binary, samples);
    WriteSamples<clsTextDatalogFile>(text8, samples);
    clsBinaryDatalogFile b;
    ASSERT_TRUE(b.Open(U16(binary)));
    EXPECT_EQ(ReadSampleBySample(b), expected);
    clsTextDatalogFile t;
    ASSERT_TRUE(t.Open(U16(text8)));
    EXPECT_EQ(ReadSampleBySample(t), expected);
}

TEST(DatalogFile, TextLinesOfTheEncoding) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string lines;
        std::vector<std::string> samples;
    };
    // A line holds the time stamp, the identifier and then the fields its type calls for. Blanks
    // before an opening quote are skipped. In a line that ends with a line feed, a missing field
    // is no error: "7,17" for a variable of code 4 gives its initial value, -1.
    const Case cases[] = {
        {"a time sample", "1000,4294901761,100,3600000,60\n", {"1000/4294901761 time 100 3600000 60"}},
        {"a version sample", "0,4294901762,2,1,0\n", {"0/4294901762 version 2 1 0"}},
        {"a text of a variable of code 3",
         "0,4294901764,17,0,\"Name\",\"\",3,0\n5000,17,\"Field 7\"\n",
         {"0/4294901764 define 17 aux 0 type 3 num 0 \"Name\" \"\"", "5000/17 text \"Field 7\""}},
        {"a definition name with a leading blank",
         "0,4294901764,17,0, \"Speed\",\"\",7,0\n",
         {"0/4294901764 define 17 aux 0 type 7 num 0 \"Speed\" \"\""}},
        {"a time stamp above 2147483647", "4294967295,4294901762,1,2,3\n",
         {"4294967295/4294901762 version 1 2 3"}},
        {"a missing payload field keeps the initial value",
         "0,4294901764,17,0,\"S\",\"\",4,0\n7,17\n", {"0/4294901764 define 17 aux 0 type 4 num 0 \"S\" \"\"", "7/17 n4 -1"}},
        {"a sync line", "0,4294901760,SYNCm\xB6m\xB6\n", {"0/4294901760 sync"}},
        {"lines ended by CR LF, as text mode writes them on Windows",
         "0,4294901764,17,0,\"Name\",\"\",3,0\r\n5000,17,\"Field 7\"\r\n0,4294901760,SYNCm\xB6m\xB6\r\n",
         {"0/4294901764 define 17 aux 0 type 3 num 0 \"Name\" \"\"", "5000/17 text \"Field 7\"", "0/4294901760 sync"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = dir.File("lines.txt");
        WriteString(p, c.lines);
        clsTextDatalogFile file;
        ASSERT_TRUE(file.Open(U16(p)));
        EXPECT_EQ(ReadSampleBySample(file), c.samples);
    }
    // The header as the text form writes it: a text stream, whose line end is the
    // system's (CR LF on Windows).
    auto p = dir.File("header.txt");
    clsUnsignedInt16DatalogSample reading(1000, 17, 300);
    // The variable has no definition in this file. Writing needs none, because the class of the
    // sample decides how its value is printed.
    WriteSamples<clsTextDatalogFile>(p, {&reading});
#ifdef _WIN32
    EXPECT_EQ(ReadString(p), "1000,17,300\r\n");
#else
    EXPECT_EQ(ReadString(p), "1000,17,300\n");
#endif
}

TEST(DatalogFile, TextLastLineWithoutLineFeed) {
    TempDir dir;
    // 17 is a text variable, 18 a u16 one.
    const std::string defs = "0,4294901764,17,0,\"Name\",\"\",3,0\n0,4294901764,18,0,\"Speed\",\"\",7,0\n";
    const std::vector<std::string> defined = {"0/4294901764 define 17 aux 0 type 3 num 0 \"Name\" \"\"",
                                              "0/4294901764 define 18 aux 0 type 7 num 0 \"Speed\" \"\""};
    struct Case {
        std::string name;
        std::string last;  // the file's last bytes, after the definitions
        std::string sample;  // what they are read as; empty: dropped
    };
    // Without a line feed the reader cannot assume that the line is whole, so a missing field now
    // drops the sample: "7,18" gives nothing here, whereas a finished line would give the initial
    // value. For a text the closing quote is the proof of completeness. It is required even though
    // the value itself ends at a comma, as "North" shows.
    const Case cases[] = {
        // Every field there: read.
        {"a text", "5000,17,\"Field 7\"", "5000/17 text \"Field 7\""},
        {"an empty text", "5000,17,\"\"", "5000/17 text \"\""},
        {"a text with a comma", "5000,17,\"North, lower\"", "5000/17 text \"North\""},
        {"a number", "7,18,300", "7/18 n7 300"},
        {"a time sample", "1000,4294901761,100,3600000,60", "1000/4294901761 time 100 3600000 60"},
        {"a definition", "0,4294901764,19,0,\"Rate\",\"\",7,0", "0/4294901764 define 19 aux 0 type 7 num 0 \"Rate\" \"\""},
        {"a sync line", "0,4294901760,SYNCm\xB6m\xB6", "0/4294901760 sync"},
        {"a line cut between its CR and LF", "7,18,300\r", "7/18 n7 300"},
        // The same lines cut inside a field: dropped.
        {"a text without its closing quote", "5000,17,\"Field", ""},
        {"a text cut after its opening quote", "5000,17,\"", ""},
        {"a number cut before its value", "7,18,", ""},
        {"a number without its value", "7,18", ""},
        {"a time sample short of a field", "1000,4294901761,100,3600000", ""},
        {"a definition short of its last field", "0,4294901764,19,0,\"Rate\",\"\",7,", ""},
        {"a definition cut inside its name", "0,4294901764,19,0,\"Ra", ""},
        {"a sync marker cut short", "0,4294901760,SYNCm", ""},
        {"a header cut short", "7,1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = dir.File("last.txt");
        WriteString(p, defs + c.last);
        // The two definitions must be read in every case: dropping the cut line may not affect the
        // lines before it.
        std::vector<std::string> expected = defined;
        if (!c.sample.empty()) expected.push_back(c.sample);
        clsTextDatalogFile file;
        ASSERT_TRUE(file.Open(U16(p)));
        std::string output = CaptureOutput([&] { EXPECT_EQ(ReadSampleBySample(file), expected); });
        EXPECT_EQ(output, "");
    }
}

TEST(DatalogFile, TextDatalogReadsToTheSameSamplesAsItsBinaryForm) {
    TempDir dir;
    DatalogGeneratorOptions options;
    options.targetBytes = 3 * clsDatalogInput::kChunk;  // the binary read crosses buffer refills
    options.exactInText = true;
    options.jobRunMs = 20000;
    options.jobPauseMs = 3000;
    options.textEveryMs = 7000;
    DatalogGeneratorResult written;
    for (bool text : {false, true}) {
        // The generator and the reading loop work through the base class. The assignment is an if
        // and not a conditional expression because unique_ptrs to the two derived classes have no
        // common type.
        std::unique_ptr<clsDatalogFile> out;
        if (text) out = std::make_unique<clsTextDatalogFile>(); else out = std::make_unique<clsBinaryDatalogFile>();
        ASSERT_TRUE(out->OpenForWrite(U16(dir.File(text ? "day.txt" : "day.acf"))));
        written = GenerateDatalog(*out, options);
        ASSERT_FALSE(written.writeFailed);
    }
    // The result in hand comes from the last round, which wrote the text file. It still has to
    // state the size of the binary file, so the generator must produce the same samples for both
    // forms.
    EXPECT_EQ(ReadBytes(dir.File("day.acf")).size(), written.binaryBytes);

    // Index 0 holds the calls from the binary file and index 1 those from the text file.
    std::vector<std::string> calls[2];
    for (int text = 0; text < 2; ++text) {
        std::unique_ptr<clsDatalogFile> in;
        if (text) in = std::make_unique<clsTextDatalogFile>(); else in = std::make_unique<clsBinaryDatalogFile>();
        ASSERT_TRUE(in->Open(U16(dir.File(text ? "day.txt" : "day.acf"))));
        Recorder recorder;
        in->SetContext(&recorder);
        // The reserved samples are recorded too. Without these handlers the number of calls could
        // not be compared with the number of samples written.
        for (std::uint32_t id : {kSyncVariableId, kTimeVariableId, kVersionVariableId, kDefinitionVariableId})
            in->RegisterHandler(id, &Recorder::Handle, DatalogHandlerKind::immediate);
        for (const GeneratedVariable& v : written.variables) {
            DatalogHandlerKind kind = v.role == GeneratedRole::text          ? DatalogHandlerKind::stringValue
                                      : v.role == GeneratedRole::jobSwitch   ? DatalogHandlerKind::jobSwitch
                                      : v.role == GeneratedRole::accumulator ? DatalogHandlerKind::accumulator
                                                                             : DatalogHandlerKind::immediate;
            in->RegisterHandler(v.id, &Recorder::Handle, kind);
        }
        std::string output = CaptureOutput([&] { in->ReadAll(); });
        EXPECT_EQ(output, "");
        calls[text] = std::move(recorder.calls);
    }
    // Every sample but the superseded job switches reaches a handler.
    EXPECT_GT(written.supersededSwitches, 0u);
    // When two job switches share a time stamp, only the later is delivered. With 1000 samples and
    // 3 superseded switches, 997 calls are expected.
    EXPECT_EQ(calls[0].size(), written.samples - written.supersededSwitches);
    EXPECT_EQ(calls[0], calls[1]);
}
