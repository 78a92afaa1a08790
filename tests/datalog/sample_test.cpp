// Sample classes: initial values, payload encodings, values and helpers.

#include <chrono>
#include <cmath>

#include "tests/datalog/datalog_test_util.h"

using namespace dltest;

namespace {

// Feeds payload bytes to a sample's binary read through a real stream.
struct PayloadReader {
    // Declared before the stream and the input so that it is destroyed last, after the destructor
    // body has closed the file inside it.
    TempDir dir;
    std::FILE* file = nullptr;
    clsDatalogInput input;

    // Binary mode matters here: a text-mode stream may translate line ends on some platforms, and
    // the byte counts checked through Position would then drift.
    explicit PayloadReader(const Bytes& bytes) {
        auto p = dir.File("payload.bin");
        WriteBytes(p, bytes);
        file = std::fopen(p.string().c_str(), "rb");
        input.Attach(file);
    }
    ~PayloadReader() {
        // The input lets go of the stream before fclose, because the input itself is destroyed
        // only after this body has run.
        input.Detach();
        if (file) std::fclose(file);
    }
};

// The text a sample's WriteText produces.
std::string TextPayload(const clsDatalogSample& sample) {
    TempDir dir;
    auto p = dir.File("payload.txt");
    // Opened as binary so that a line feed stays one byte on every platform; the expected lines in
    // TextPayloadLines end in a bare "\n".
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    EXPECT_TRUE(sample.WriteText(f));
    // Closing flushes the buffered output, so this has to come before the file is read back. The
    // check above is EXPECT and not ASSERT because a fatal assertion needs a function that returns
    // void.
    std::fclose(f);
    return ReadString(p);
}

// The bytes a sample's WriteBinary produces.
Bytes BinaryPayload(const clsDatalogSample& sample) {
    TempDir dir;
    auto p = dir.File("payload.bin");
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    EXPECT_TRUE(sample.WriteBinary(f));
    std::fclose(f);
    return ReadBytes(p);
}

}  // namespace

TEST(DatalogSample, InitialValuesAfterConstruction) {
    struct Case {
        std::unique_ptr<clsDatalogSample> sample;
        std::string expected;
    };
    // Filled with push_back, which moves each row in; a braced initializer list for the vector
    // would have to copy the unique_ptr, which cannot be copied.
    std::vector<Case> cases;
    // Describe puts the first constructor argument before the slash and the second after it. The
    // number after "n" is the type code, 4 to 9 for the integers, 12 for float and 13 for double.
    // Signed integers start at -1, unsigned integers and reals at 0.
    cases.push_back({std::make_unique<clsSignedInt8DatalogSample>(1, 2), "1/2 n4 -1"});
    cases.push_back({std::make_unique<clsUnsignedInt8DatalogSample>(1, 2), "1/2 n5 0"});
    cases.push_back({std::make_unique<clsSignedInt16DatalogSample>(1, 2), "1/2 n6 -1"});
    cases.push_back({std::make_unique<clsUnsignedInt16DatalogSample>(1, 2), "1/2 n7 0"});
    cases.push_back({std::make_unique<clsSignedInt32DatalogSample>(1, 2), "1/2 n8 -1"});
    cases.push_back({std::make_unique<clsUnsignedInt32DatalogSample>(1, 2), "1/2 n9 0"});
    cases.push_back({std::make_unique<clsFloatDatalogSample>(1, 2), "1/2 n12 0"});
    cases.push_back({std::make_unique<clsDoubleDatalogSample>(1, 2), "1/2 n13 0"});
    // These classes take one argument; the number after the slash is fixed by the class. Sync has
    // 4294901760, which is 0xFFFF0000, and time, version and definition have that value plus 1, 2
    // and 4.
    cases.push_back({std::make_unique<clsSyncDatalogSample>(7), "7/4294901760 sync"});
    cases.push_back({std::make_unique<clsTimeDatalogSample>(7), "7/4294901761 time 0 0 0"});
    cases.push_back({std::make_unique<clsVersionDatalogSample>(7), "7/4294901762 version 0 1 0"});
    cases.push_back({std::make_unique<clsVariableDefinitionDatalogSample>(7),
                     "7/4294901764 define 0 aux 0 type 9 num 0 \"\" \"\""});
    cases.push_back({std::make_unique<clsStringDatalogSample>(3, 4), "3/4 text \"\""});
    for (const Case& c : cases) EXPECT_EQ(Describe(*c.sample), c.expected);

    clsStringDatalogSample usual(0, 1);
    EXPECT_EQ(usual.capacity, 64u);
    // An explicit capacity of 0 is replaced by the default of 64, so the text "x" still has room.
    clsStringDatalogSample zero(0, 1, 0, u"x");
    EXPECT_EQ(zero.capacity, 64u);
    // Trailing blanks go, then the text is cut to the capacity.
    EXPECT_EQ(clsStringDatalogSample(0, 1, 64, u"ABC   ").text, u"ABC");
    EXPECT_EQ(clsStringDatalogSample(0, 1, 4, u"ABCDEFG").text, u"ABCD");
    EXPECT_EQ(clsStringDatalogSample(0, 1, 64, u"  ").text, u"");
    // A freshly built signed 8-bit sample whose payload was never read.
    EXPECT_EQ(clsSignedInt8DatalogSample(0, 1).GetValue(), -1.0);
}

TEST(DatalogSample, NumericBinaryPayloadsAndValues) {
    struct Case {
        std::uint32_t code;
        Bytes payload;
        double value;
    };
    // Payloads are little-endian: 34 12 is 0x1234, which is 4660, and 00 00 C0 3F is 0x3FC00000,
    // the float 1.5. The limits of the signed types are here to catch a wrong sign extension or an
    // unsigned read.
    const Case cases[] = {
        {kTypeUnsignedInt32, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {kTypeSignedInt32, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
        {kTypeSignedInt32, {0x00, 0x00, 0x00, 0x80}, -2147483648.0},
        {kTypeSignedInt8, {0x80}, -128.0},
        {kTypeUnsignedInt8, {0xFF}, 255.0},
        {kTypeUnsignedInt16, {0x34, 0x12}, 4660.0},
        {kTypeSignedInt16, {0xFE, 0xFF}, -2.0},
        {kTypeFloat, {0x00, 0x00, 0xC0, 0x3F}, 1.5},
        {kTypeFloat, {0xCD, 0xCC, 0xCC, 0x3D}, static_cast<double>(0.1f)},  // widened exactly
        {kTypeDouble, {0, 0, 0, 0, 0, 0, 0x02, 0xC0}, -2.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        std::unique_ptr<clsDatalogSample> sample;
        // The concrete class decides how many bytes are read and how they are interpreted. The
        // default branch stands for kTypeDouble, so a new code in the table needs its own case
        // here or it will be read as a double.
        switch (c.code) {
        case kTypeSignedInt8: sample = std::make_unique<clsSignedInt8DatalogSample>(0, 1); break;
        case kTypeUnsignedInt8: sample = std::make_unique<clsUnsignedInt8DatalogSample>(0, 1); break;
        case kTypeSignedInt16: sample = std::make_unique<clsSignedInt16DatalogSample>(0, 1); break;
        case kTypeUnsignedInt16: sample = std::make_unique<clsUnsignedInt16DatalogSample>(0, 1); break;
        case kTypeSignedInt32: sample = std::make_unique<clsSignedInt32DatalogSample>(0, 1); break;
        case kTypeUnsignedInt32: sample = std::make_unique<clsUnsignedInt32DatalogSample>(0, 1); break;
        case kTypeFloat: sample = std::make_unique<clsFloatDatalogSample>(0, 1); break;
        default: sample = std::make_unique<clsDoubleDatalogSample>(0, 1); break;
        }
        PayloadReader reader(c.payload);
        EXPECT_TRUE(sample->ReadBinary(reader.input));
        // A sample has to take exactly its own width, since whatever follows on the stream is read
        // from this position.
        EXPECT_EQ(reader.input.Position(), static_cast<std::int64_t>(c.payload.size()));
        // The downcast is unchecked and relies on every class made in the switch being a number
        // sample. Exact comparison works because each expected value is exactly what the payload
        // encodes.
        EXPECT_EQ(static_cast<clsNumberSample&>(*sample).GetValue(), c.value);
        // Written back byte for byte.
        EXPECT_EQ(BinaryPayload(*sample), c.payload);
    }
}

TEST(DatalogSample, StringBinaryPayloads) {
    struct Case {
        std::string name;
        Bytes payload;
        bool valid;
        std::u16string text;
        std::int64_t consumed;
    };
    // Parentheses choose the count-and-value constructor; braces would give a vector of two bytes.
    // With the zero added this makes 64 bytes, exactly the default capacity.
    Bytes of63(63, 'x');
    of63.push_back(0);
    // The zero is the 65th byte. The read gives up after 64, so it never gets to see it, and the
    // expected position is 64.
    Bytes of64(64, 'y');
    of64.push_back(0);
    Bytes blanks = {'A', 'B', 'C', ' ', ' ', ' ', 0};
    Bytes onlyBlanks = {' ', ' ', ' ', 0};
    Bytes highByte = {'a', 0xB6, 'b', 0};
    Bytes empty = {0};
    const Case cases[] = {
        {"63 bytes and a zero are read whole", of63, true, std::u16string(63, u'x'), 64},
        {"64 bytes without a zero fail", of64, false, u"earlier", 64},
        {"trailing blanks are removed", blanks, true, u"ABC", 7},
        {"blanks only give the empty text", onlyBlanks, true, u"", 4},
        {"byte B6 becomes U+00B6", highByte, true, u"a\u00B6b", 4},
        {"a zero byte alone is the empty text", empty, true, u"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting text makes both outcomes visible: a failed read must leave "earlier" in
        // place, while a valid empty payload must replace it.
        clsStringDatalogSample sample(0, 1, 64, u"earlier");
        PayloadReader reader(c.payload);
        EXPECT_EQ(sample.ReadBinary(reader.input), c.valid);
        EXPECT_EQ(sample.text, c.text);
        // A failed read leaves the stream just after the last byte it took.
        EXPECT_EQ(reader.input.Position(), c.consumed);
    }
    // A smaller capacity takes fewer bytes: 3 characters and the zero fit in 4.
    clsStringDatalogSample small(0, 1, 4);
    PayloadReader ok(Bytes{'a', 'b', 'c', 0});
    EXPECT_TRUE(small.ReadBinary(ok.input));
    EXPECT_EQ(small.text, u"abc");
    // The fourth byte is "d" and not a zero, so the capacity of 4 is used up and the read fails;
    // the text from the successful read before it stays.
    PayloadReader tooLong(Bytes{'a', 'b', 'c', 'd', 0});
    EXPECT_FALSE(small.ReadBinary(tooLong.input));
    EXPECT_EQ(small.text, u"abc");
}

TEST(DatalogSample, SyncTimeVersionAndDefinitionBinaryPayloads) {
    {
        clsSyncDatalogSample sync(0);
        PayloadReader good(Bytes(std::begin(kSyncMarker), std::end(kSyncMarker)));
        EXPECT_TRUE(sync.ReadBinary(good.input));
        Bytes damaged(std::begin(kSyncMarker), std::end(kSyncMarker));
        // Only the last of the eight marker bytes is changed, so a comparison that stopped early
        // would miss it. The position shows that all eight were taken.
        damaged[7] = 0xB7;
        PayloadReader bad(damaged);
        EXPECT_FALSE(sync.ReadBinary(bad.input));
        EXPECT_EQ(bad.input.Position(), 8);
        // The marker is written intact even after the failed read, so the damaged bytes are not
        // carried over into the sample's output.
        EXPECT_EQ(BinaryPayload(sync), Bytes(std::begin(kSyncMarker), std::end(kSyncMarker)));
    }
    {
        // Two bytes of days (0x0064 = 100), four of milliseconds (0x0036EE80 = 3600000) and two of
        // minutes offset (0x003C = 60).
        Bytes payload = {0x64, 0x00, 0x80, 0xEE, 0x36, 0x00, 0x3C, 0x00};
        clsTimeDatalogSample time(0);
        PayloadReader reader(payload);
        EXPECT_TRUE(time.ReadBinary(reader.input));
        EXPECT_EQ(Describe(time), "0/4294901761 time 100 3600000 60");
        EXPECT_EQ(BinaryPayload(time), payload);
    }
    {
        // Two bytes each for major and minor, one for revision: 0A 01 is 0x010A, which is 266.
        Bytes payload = {0x02, 0x00, 0x0A, 0x01, 0x07};
        clsVersionDatalogSample version(0);
        PayloadReader reader(payload);
        EXPECT_TRUE(version.ReadBinary(reader.input));
        EXPECT_EQ(Describe(version), "0/4294901762 version 2 266 7");
        EXPECT_EQ(BinaryPayload(version), payload);
    }
    {
        // Layout: a 32-bit defined id, the aux byte, two zero-terminated texts, one type byte and
        // a 32-bit number. 0x01020304 is 16909060 in decimal, and 4000000000 shows that the last
        // number is unsigned.
        Bytes payload;
        PutU32(payload, 0x01020304);
        payload.push_back(9);
        PutText(payload, "Rate");
        PutText(payload, "kg/ha");
        payload.push_back(0xFC);  // the type byte fills the low byte only
        PutU32(payload, 4000000000u);
        clsVariableDefinitionDatalogSample definition(0);
        PayloadReader reader(payload);
        EXPECT_TRUE(definition.ReadBinary(reader.input));
        EXPECT_EQ(Describe(definition), "0/4294901764 define 16909060 aux 9 type 252 num 4000000000 \"Rate\" \"kg/ha\"");
        EXPECT_EQ(BinaryPayload(definition), payload);
    }
    {
        // A log name of 63 bytes fits; one of 64 bytes without its zero fails.
        for (std::size_t length : {std::size_t(63), std::size_t(64)}) {
            Bytes payload;
            PutU32(payload, 5);
            payload.push_back(0);
            // After the name come its zero, the lone zero of an empty second text, the type byte 7
            // and the 32-bit number. With 64 name bytes the read fails before it reaches any of
            // these.
            payload.insert(payload.end(), length, 'n');
            payload.push_back(0);
            payload.push_back(0);
            payload.push_back(7);
            PutU32(payload, 0);
            clsVariableDefinitionDatalogSample definition(0);
            PayloadReader reader(payload);
            EXPECT_EQ(definition.ReadBinary(reader.input), length == 63) << length;
            if (length == 63) {
                EXPECT_EQ(definition.logName, std::u16string(63, u'n'));
            }
        }
    }
}

TEST(DatalogSample, TextPayloadLines) {
    clsSignedInt8DatalogSample i8(0, 1, -128);
    clsUnsignedInt8DatalogSample u8(0, 1, 255);
    clsSignedInt16DatalogSample i16(0, 1, -300);
    clsUnsignedInt16DatalogSample u16(0, 1, 300);
    // The literal 2147483648 does not fit a 32-bit int, so the lowest value is written as a
    // subtraction that stays within int.
    clsSignedInt32DatalogSample i32(0, 1, -2147483647 - 1);
    clsUnsignedInt32DatalogSample u32(0, 1, 4294967295u);
    clsFloatDatalogSample f32(0, 1, 1.5f);
    clsDoubleDatalogSample f64(0, 1, -0.125);
    // Shows that large values are written in fixed notation with six decimals and not with an
    // exponent.
    clsDoubleDatalogSample big(0, 1, 1e20);
    clsSyncDatalogSample sync(0);
    clsTimeDatalogSample time(0);
    time.days = 100;
    time.millisecondOfDay = 3600000;
    time.minutesOffset = 60;
    clsVersionDatalogSample version(0);
    version.major = 2;
    version.minor = 3;
    version.revision = 4;
    clsVariableDefinitionDatalogSample definition(0);
    definition.definedId = 4294967295u;  // "%d": written as -1
    definition.auxByte = 200;
    definition.logName = u"Speed";
    definition.dataType = 7;
    // Holds the same value as definedId but is written unsigned, so one line shows both forms: -1
    // first and 4294967295 last.
    definition.auxNumber = 4294967295u;
    clsStringDatalogSample text(0, 1, 64, u"Field 7");
    clsStringDatalogSample high(0, 1, 64, u"\u00B6\u0141");  // no byte for U+0141
    struct Case {
        const clsDatalogSample* sample;
        std::string line;
    };
    // A hex escape runs on for as long as hex digits follow. "\xB6m" and "\xB6?" end where
    // intended because neither "m" nor "?" is one; a letter from a to f there would need the
    // literal to be split.
    const Case cases[] = {
        {&i8, "-128\n"},
        {&u8, "255\n"},
        {&i16, "-300\n"},
        {&u16, "300\n"},
        {&i32, "-2147483648\n"},
        {&u32, "4294967295\n"},
        {&f32, "1.500000\n"},
        {&f64, "-0.125000\n"},
        {&big, "100000000000000000000.000000\n"},
        {&sync, "SYNCm\xB6m\xB6\n"},
        {&time, "100,3600000,60\n"},
        {&version, "2,3,4\n"},
        {&definition, "-1,200,\"Speed\",\"\",7,4294967295\n"},
        {&text, "\"Field 7\"\n"},
        {&high, "\"\xB6?\"\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextPayload(*c.sample), c.line) << Describe(*c.sample);

    // The bare base writes nothing and reads without touching its input.
    clsDatalogSample base(1, 2);
    TempDir dir;
    std::FILE* f = std::fopen(dir.File("x").string().c_str(), "wb");
    EXPECT_FALSE(base.WriteBinary(f));
    EXPECT_FALSE(base.WriteText(f));
    std::fclose(f);
    PayloadReader reader(Bytes{1, 2, 3});
    EXPECT_TRUE(base.ReadBinary(reader.input));
    EXPECT_EQ(reader.input.Position(), 0);
    clsTextFields fields("1,2");
    EXPECT_TRUE(base.ReadText(fields));
}

TEST(DatalogSample, TextFieldsAreCleanedAndCut) {
    struct Case {
        std::string fields;
        std::u16string logName;
    };
    // The fields are id, aux byte, name, second text, type and number. The 80 letters are cut to
    // 63, one less than 64. In the last row the comma ends the name after "a" and pushes the later
    // fields one place on, yet ReadText still returns true.
    const Case cases[] = {
        {"17,0,\"Speed\",\"\",7,0\n", u"Speed"},
        {"17,0, \"Speed\",\"\",7,0\n", u"Speed"},       // a leading blank and the quotes go
        {"17,0,Speed,\"\",7,0\n", u"Speed"},            // no quotes: nothing to drop
        {"17,0,\"Speed  \",\"\",7,0\n", u"Speed  "},    // trailing blanks stay
        {"17,0,\"" + std::string(80, 'L') + "\",\"\",7,0\n", std::u16string(63, u'L')},
        {"17,0,\"a,b\",\"\",7,0\n", u"a"},               // a comma splits the text
    };
    for (const Case& c : cases) {
        clsVariableDefinitionDatalogSample definition(0);
        clsTextFields fields(c.fields);
        EXPECT_TRUE(definition.ReadText(fields));
        EXPECT_EQ(definition.logName, c.logName) << c.fields;
    }
    // A string field cut to capacity - 1 characters; the line feed and quotes go.
    clsStringDatalogSample text(0, 1);
    const std::string longField = "\"" + std::string(70, 'x') + "\"\n";
    clsTextFields longLine(longField);
    EXPECT_TRUE(text.ReadText(longLine));
    // ReadText keeps one character less than the capacity, here 63 of the default 64. The
    // constructor differs: it fills the whole capacity, as "ABCD" at capacity 4 shows.
    EXPECT_EQ(text.text, std::u16string(63, u'x'));
    // Numbers: 32-bit fields take values above 2147483647 and "%d" forms of them.
    clsVariableDefinitionDatalogSample definition(0);
    // The id -1 must come back as 4294967295, because WriteText writes ids above 2147483647 in
    // that negative form.
    clsTextFields numbers("-1,0,\"\",\"\",13,4294967295\n");
    EXPECT_TRUE(definition.ReadText(numbers));
    EXPECT_EQ(definition.definedId, 4294967295u);
    EXPECT_EQ(definition.dataType, 13u);
    EXPECT_EQ(definition.auxNumber, 4294967295u);
    // A sync field is valid when its first 8 characters are the marker.
    clsSyncDatalogSample sync(0);
    clsTextFields good("SYNCm\xB6m\xB6\n");
    EXPECT_TRUE(sync.ReadText(good));
    // The last marker byte is missing, so the line has only seven characters before the line feed.
    clsTextFields bad("SYNCm\xB6m\n");
    EXPECT_FALSE(sync.ReadText(bad));
}

TEST(DatalogSample, IsNumericOfDefinitions) {
    clsVariableDefinitionDatalogSample definition(0);
    for (std::uint32_t code = 0; code <= 30; ++code) {
        definition.dataType = code;
        // Double definitions count as not numeric here even though clsDoubleDatalogSample is
        // itself a number sample, so the two notions must not be swapped for each other.
        bool expected = (code >= 4 && code <= 9) || code == 12;  // 13 (double) and 3 (text) are not
        EXPECT_EQ(definition.IsNumeric(), expected) << code;
    }
}

TEST(DatalogSample, SetNowTakesUniversalTimeInWholeSeconds) {
    using namespace std::chrono;
    auto since2000 = [] {
        // 946684800 is the number of seconds from 1970-01-01 to 2000-01-01, that is 10957 days of
        // 86400 seconds.
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - 946684800;
    };
    clsTimeDatalogSample time(0);
    // A value other than 0, so that the last check proves SetNow resets the offset and does not
    // merely leave it alone.
    time.minutesOffset = 99;
    // The clock is read on both sides of SetNow, since a second may tick over in between. All
    // three values are cut to whole seconds, so the bounds can be compared directly.
    std::int64_t before = since2000();
    time.SetNow();
    std::int64_t after = since2000();
    // Widened before multiplying: from 24856 days on, the product would exceed a signed 32-bit
    // int.
    std::int64_t got = static_cast<std::int64_t>(time.days) * 86400 + time.millisecondOfDay / 1000;
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
    EXPECT_EQ(time.millisecondOfDay % 1000, 0u);
    EXPECT_LT(time.millisecondOfDay, 86400000u);
    EXPECT_EQ(time.minutesOffset, 0);
}

TEST(DatalogSample, CloneKeepsClassAndFields) {
    clsVariableDefinitionDatalogSample definition(5);
    definition.definedId = 17;
    definition.logName = u"Speed";
    definition.dataType = 7;
    // A capacity other than the default 64, so that a clone falling back to the default would be
    // noticed.
    clsStringDatalogSample text(6, 3, 16, u"Hello");
    clsFloatDatalogSample number(7, 9, 2.5f);
    // The list type is spelled out because the three addresses have different pointer types, and a
    // plain braced list could not deduce a common one.
    for (const clsDatalogSample* s : std::initializer_list<const clsDatalogSample*>{&definition, &text, &number}) {
        auto copy = CloneSample(*s);
        EXPECT_EQ(copy->TypeCode(), s->TypeCode());
        EXPECT_EQ(Describe(*copy), Describe(*s));
    }
    // Checked separately because Describe does not print the capacity, so the comparison in the
    // loop would not notice its loss.
    EXPECT_EQ(static_cast<clsStringDatalogSample&>(*CloneSample(text)).capacity, 16u);
}
