// Damaged datalogs: the diagnostics on standard output and where reading goes on.

#include "tests/datalog/datalog_test_util.h"

using namespace dltest;

namespace {

std::string Pos(std::size_t p) { return std::to_string(p); }

// The text has no line feed because the outcome of the search is printed on the same line. An
// expected string is therefore this text followed directly by Found or kNotFound.
std::string Resyncing(std::size_t at) { return "We are resyncing starting at file position(" + Pos(at) + ") ..."; }
std::string Found(std::size_t at) { return "found a valid sync sample at file position(" + Pos(at) + ")\n"; }
const std::string kNotFound = "didn't find a valid sync sample!\n";
std::string Unsupported(int code) { return "\n\nFound an unsupported log type: " + std::to_string(code) + "!\n\n"; }

// What one reading leaves behind: the printed diagnostics, and the handler calls as strings such
// as "1000/17 n7 300", which is log time, identifier, data type and value.
struct Result {
    std::string output;
    std::vector<std::string> calls;
};

// Reads a datalog with ReadAll: 17 and the sync identifier are immediate, 3 a
// string value.
template <typename File>
Result ReadAllOf(const std::string& bytes) {
    TempDir dir;
    auto p = dir.File("damaged");
    WriteString(p, bytes);
    File file;
    // A non-fatal check is needed here, as the ASSERT macros return without a value and do not
    // compile in a function that returns a Result.
    EXPECT_TRUE(file.Open(U16(p)));
    Recorder recorder;
    file.SetContext(&recorder);
    file.RegisterHandler(17, &Recorder::Handle, DatalogHandlerKind::immediate);
    file.RegisterHandler(kSyncVariableId, &Recorder::Handle, DatalogHandlerKind::immediate);
    // A string value is held with the group of its log time instead of being passed on at once,
    // which lets a case show that damage does not lose it.
    file.RegisterHandler(3, &Recorder::Handle, DatalogHandlerKind::stringValue);
    Result r;
    r.output = CaptureOutput([&] { file.ReadAll(); });
    r.calls = recorder.calls;
    return r;
}

void PutReading(Bytes& b, std::uint32_t ts, std::uint16_t v) {
    PutHeader(b, ts, 17);
    // Low byte first: 300 is 0x012C and is written as 2C 01.
    PutRaw(b, {v & 0xFF, v >> 8});
}

}  // namespace

TEST(DatalogResync, BinaryDiagnosticsAndWhereReadingGoesOn) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string output;
        std::vector<std::string> calls;
    };
    std::vector<Case> cases;
    {
        // The first header names an identifier that is neither reserved nor
        // defined: the search starts at position 0.
        Case c{"resync from position 0", {}, {}, {}};
        PutHeader(c.bytes, 0, 99);
        PutRaw(c.bytes, {1, 2, 3, 4});
        PutSync(c.bytes, 0);  // marker at 20..27
        PutDefinition(c.bytes, 0, 17, "Speed", 7);
        PutReading(c.bytes, 1000, 300);
        // The 8 bytes of the unknown header are consumed before the search starts, hence 8. The
        // sync sample fills bytes 12 to 27, and the position found is the one just behind its
        // marker.
        c.output = "We are resyncing starting at file position(8) ...found a valid sync sample at file position(28)\n";
        // The sync identifier has a handler, yet no sync call is expected: the search consumes the
        // marker itself, and reading resumes with the header after it.
        c.calls = {"1000/17 n7 300"};
        cases.push_back(std::move(c));
    }
    {
        Case c{"the marker found one byte in", {}, {}, {}};
        PutDefinition(c.bytes, 0, 17, "Speed", 7);
        std::size_t good = c.bytes.size();
        PutHeader(c.bytes, 1000, 98);  // damaged: an unknown identifier
        // The first 0x53 is a stray byte equal to the first marker byte. A search that gave up on
        // the mismatch at the second byte without trying it as a new start would miss the marker.
        // One stray byte and 8 marker bytes give the 9 below.
        PutRaw(c.bytes, {0x53, 0x53, 0x59, 0x4E, 0x43, 0x6D, 0xB6, 0x6D, 0xB6});
        PutReading(c.bytes, 2000, 7);
        c.output = Resyncing(good + 8) + Found(good + 8 + 9);
        c.calls = {"2000/17 n7 7"};
        cases.push_back(std::move(c));
    }
    {
        Case c{"no marker before the end: the held group is still flushed", {}, {}, {}};
        PutDefinition(c.bytes, 0, 3, "Farm", 3);
        PutHeader(c.bytes, 500, 3);
        PutText(c.bytes, "Hof");
        std::size_t good = c.bytes.size();
        PutHeader(c.bytes, 600, 98);
        // The first four bytes agree with the marker and the fifth does not, so a partial match
        // must not count as found.
        PutRaw(c.bytes, {0x53, 0x59, 0x4E, 0x43, 0x00, 1, 2, 3, 4, 5, 6, 7});
        c.output = Resyncing(good + 8) + kNotFound;
        c.calls = {"500/3 text \"Hof\""};
        cases.push_back(std::move(c));
    }
    {
        Case c{"an unsupported type code from a definition", {}, {}, {}};
        PutDefinition(c.bytes, 0, 17, "Speed", 7);
        PutDefinition(c.bytes, 0, 7, "Odd", 10);
        std::size_t good = c.bytes.size();
        PutHeader(c.bytes, 100, 7);
        PutRaw(c.bytes, {0xAA, 0xBB});
        PutSync(c.bytes, 100);
        std::size_t afterMarker = c.bytes.size();
        PutReading(c.bytes, 200, 5);
        PutHeader(c.bytes, 300, 7);  // every later sample of 7 does it again
        PutSync(c.bytes, 300);
        std::size_t afterSecond = c.bytes.size();
        // Each search starts behind the 8 header bytes of the sample of 7. The second sync sample
        // is 16 bytes long, so afterSecond - 16 is the end of the header before it.
        c.output = Unsupported(10) + Resyncing(good + 8) + Found(afterMarker) + Unsupported(10) +
                   Resyncing(afterSecond - 16) + Found(afterSecond);
        c.calls = {"200/17 n7 5"};
        cases.push_back(std::move(c));
    }
    {
        Case c{"the reserved type 23 has no class", {}, {}, {}};
        PutHeader(c.bytes, 0, kReservedVariableId3);
        PutSync(c.bytes, 1);
        // The search starts behind the header at 8; the sync sample covers bytes 8 to 23, which
        // puts the end of its marker at 24. No handler is called.
        c.output = Unsupported(23) + Resyncing(8) + Found(24);
        cases.push_back(std::move(c));
    }
    {
        Case c{"an unknown header as the very last bytes", {}, {}, {}};
        PutDefinition(c.bytes, 0, 17, "Speed", 7);
        PutReading(c.bytes, 10, 1);
        std::size_t good = c.bytes.size();
        PutHeader(c.bytes, 20, 98);
        // Here the search starts exactly at the end of the file, and it must still print both
        // halves of the message and end.
        c.output = Resyncing(good + 8) + kNotFound;
        c.calls = {"10/17 n7 1"};
        cases.push_back(std::move(c));
    }
    {
        // A sync sample whose marker does not match is dropped, and the reader
        // searches on from where the sample began.
        Case c{"a damaged sync marker", {}, {}, {}};
        PutSync(c.bytes, 0);
        PutDefinition(c.bytes, 0, 17, "Speed", 7);
        std::size_t good = c.bytes.size();
        PutHeader(c.bytes, 1000, kSyncVariableId);
        PutRaw(c.bytes, {0x53, 0x59, 0x4E, 0x43, 0x6D, 0xB6, 0x6D, 0x00});
        PutReading(c.bytes, 1000, 1);
        PutSync(c.bytes, 2000);
        std::size_t afterMarker = c.bytes.size();
        PutReading(c.bytes, 2000, 2);
        // The damaged sample's header and all 8 marker bytes count as read, hence good + 16. The
        // reading at 1000 lies before the next intact marker and is lost, although it is valid
        // itself.
        c.output = Resyncing(good + 16) + Found(afterMarker);
        c.calls = {"0/4294901760 sync", "2000/17 n7 2"};
        cases.push_back(std::move(c));
    }
    {
        Case c{"a text without its zero byte within 64 bytes", {}, {}, {}};
        PutDefinition(c.bytes, 0, 3, "Farm", 3);
        std::size_t good = c.bytes.size();
        PutHeader(c.bytes, 10, 3);
        c.bytes.insert(c.bytes.end(), 70, 'x');
        c.bytes.push_back(0);
        PutSync(c.bytes, 20);
        std::size_t afterMarker = c.bytes.size();
        PutHeader(c.bytes, 30, 3);
        PutText(c.bytes, "Hof");
        // At most 64 bytes are taken for a text, its zero byte included. The search starts behind
        // those 64, so the remaining six 'x' and the zero byte are skipped as damage.
        c.output = Resyncing(good + 8 + 64) + Found(afterMarker);
        c.calls = {"30/3 text \"Hof\""};
        cases.push_back(std::move(c));
    }
    {
        Case c{"a definition whose name runs past 64 bytes", {}, {}, {}};
        PutHeader(c.bytes, 0, kDefinitionVariableId);
        PutU32(c.bytes, 17);
        c.bytes.push_back(0);
        // With 64 letters the zero byte is the 65th, one past the limit.
        c.bytes.insert(c.bytes.end(), 64, 'n');
        PutText(c.bytes, "");
        c.bytes.push_back(7);
        PutU32(c.bytes, 0);
        PutSync(c.bytes, 0);
        std::size_t afterMarker = c.bytes.size();
        PutReading(c.bytes, 10, 1);  // 17 was never defined
        // The name starts behind 8 header bytes, 4 of the identifier and 1 more. As the definition
        // was dropped, the later reading of 17 is an unknown identifier and starts a second
        // search.
        c.output = Resyncing(8 + 5 + 64) + Found(afterMarker) + Resyncing(afterMarker + 8) + kNotFound;
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = ReadAllOf<clsBinaryDatalogFile>(Str(c.bytes));
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.calls, c.calls);
    }
}

TEST(DatalogResync, TextDiagnosticsAndWhereReadingGoesOn) {
    const std::string definition = "0,4294901764,17,0,\"Speed\",\"\",7,0\n";
    const std::string unknown = "5,99,1\n";
    const std::string skipped = "6,17,1\n";
    const std::string sync = "7,4294901760,SYNCm\xB6m\xB6\n";
    const std::string after = "8,17,2\n";
    {
        // Reading goes on with the line after the sync sample's line.
        Result r = ReadAllOf<clsTextDatalogFile>(definition + unknown + skipped + sync + after);
        std::size_t good = definition.size();
        // The position found is that of the line feed behind the marker. With lines of 33, 7, 7
        // and 22 bytes the search starts at 40 and ends at 68; the rest of the sync line must then
        // be passed over before the next sample is read.
        std::size_t marker = good + unknown.size() + skipped.size() + sync.size() - 1;
        EXPECT_EQ(r.output, Resyncing(good + unknown.size()) + Found(marker));
        EXPECT_EQ(r.calls, std::vector<std::string>{"8/17 n7 2"});
    }
    {
        Result r = ReadAllOf<clsTextDatalogFile>(definition + "1,17,5\n" + unknown + skipped);
        std::size_t good = definition.size() + 7;
        EXPECT_EQ(r.output, Resyncing(good + unknown.size()) + kNotFound);
        EXPECT_EQ(r.calls, std::vector<std::string>{"1/17 n7 5"});
    }
    {
        const std::string odd = "0,4294901764,7,0,\"Odd\",\"\",11,0\n";
        const std::string bad = "1,7,3\n";
        Result r = ReadAllOf<clsTextDatalogFile>(definition + odd + bad + sync + after);
        std::size_t good = definition.size() + odd.size();
        // The text reader consumes the whole bad line before it searches, where the binary reader
        // has consumed only the header.
        EXPECT_EQ(r.output, Unsupported(11) + Resyncing(good + bad.size()) + Found(good + bad.size() + sync.size() - 1));
        EXPECT_EQ(r.calls, std::vector<std::string>{"8/17 n7 2"});
    }
}
