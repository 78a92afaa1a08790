// The console job file as the console reads it: header, records, texts in the ANSI code
// page cut to 15 bytes, the level walk, the two passes over the host's data set, and a
// previous job file that survives every failure.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "host/hresult_error.h"
#include "publish_fixture.h"

namespace {

using namespace pubtest;
using rec::Fault;

// Adds the ways these tests run the writer to the publishing fixture: a plain write into target, a
// write of one entry that gives back the bytes, and a write that has to raise CHResultError. The
// opener parameter lets a test put a stream of its own in place of the new file.
class JobFile : public PublishTest {
protected:
    // Passes the writer's answer through. False means that the file could not be created; the
    // later failures come out as exceptions, so a test expects those through FailingWrite or
    // EXPECT_THROW.
    bool Write(IqePublishSource* source, JobFileOpener open = OpenNewJobFile) {
        return WriteJobFile(U16(target), source, open);
    }
    // Writes a source of one selected entry with this name and no node or reference.
    std::optional<std::string> WriteEntryNamed(std::u16string name) {
        auto source = host.NewPublishSource().WithEntry(std::move(name)).WithoutOwnerList().Build();
        // EXPECT and not ASSERT, since the fatal macros of GoogleTest return without a value and
        // do not compile in a function that gives a result.
        EXPECT_TRUE(Write(source.Get()));
        return JobFileBytes();
    }
    // Runs a write that must fail with an HRESULT error; gives the error.
    CHResultError FailingWrite(IqePublishSource* source, JobFileOpener open = OpenNewJobFile) {
        try {
            // The bool is dropped on purpose: a write that returns false, like one that succeeds,
            // falls through to ADD_FAILURE below. An exception of another type is not caught here
            // and fails the test by itself.
            Write(source, open);
        } catch (const CHResultError& e) {
            return e;
        }
        ADD_FAILURE() << "the write did not raise an HRESULT error";
        // ADD_FAILURE does not leave the function, so something must be returned. S_OK also
        // differs from the error codes the callers compare with.
        return CHResultError(S_OK);
    }
};

TEST_F(JobFile, SourceWithoutListsGivesTheNineByteHeader) {
    auto source = host.NewPublishSource().WithoutEntryList().WithoutOwnerList().Build();
    ASSERT_TRUE(Write(source.Get()));
    // 48 52 56 58 33 is HRVX3 in ASCII and four more bytes follow, 5 + 4 = 9. A list that is
    // absent counts as an empty one and is no error.
    EXPECT_EQ(Hex(JobFileBytes().value()), "48 52 56 58 33 01 00 00 00");
    EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
}

// Three entries (the second not selected) and two owners: the first has entries and
// gets no record, the second has none and an alias with an empty name.
TEST_F(JobFile, EntriesThenOwnersWithoutEntriesByteForByte) {
    // WithEntry takes name, node key, reference key, selected flag and owner key; WithOwner takes
    // key, name, node key and reference key. The fourth argument of WithNode is the parent's key,
    // so P1 leads to F1 and on to G1, which is how one node key fills three texts of a record.
    auto source = host.NewPublishSource()
                      .WithNode(u"G1", u"Valley", kNodeLevel100)
                      .WithNode(u"F1", u"Farm One", kNodeLevelFarm, u"G1")
                      .WithNode(u"P1", u"North", kNodeLevelField, u"F1")
                      .WithNode(u"P2", u"South", kNodeLevelField, u"F1")
                      .WithRef(u"R1", u"Wheat")
                      .WithRef(u"R2", u"Barley")
                      .WithEntry(u"Plough North", u"P1", u"R1", true, u"O1")
                      .WithEntry(u"Skipped", u"P2", u"R2", false, u"O1")
                      .WithEntry(u"Drill South", u"P2", u"R2", true, u"O1")
                      .WithOwner(u"O1", u"Smith", u"F1", u"R1")
                      .WithOwner(u"O2", u"Jones", u"F1")
                      .WithAlias(u"O2", u"")
                      .Build();
    ASSERT_TRUE(Write(source.Get()));

    // After the header, each record is 01 00 00 00 and five zero-terminated texts: name,
    // reference, farm, field, level 0x100 node. A text without a value is still written as a lone
    // zero, as for the reference and field of Jones. The literals are split because a hex escape
    // takes in all hex digits after it: \x00 joined to Drill would swallow the D.
    const char expected[] =
        "HRVX3" "\x01\x00" "\x00\x00"
        "\x01\x00\x00\x00" "Plough North\0" "Wheat\0" "Farm One\0" "North\0" "Valley\0"
        "\x01\x00\x00\x00" "Drill South\0" "Barley\0" "Farm One\0" "South\0" "Valley\0"
        "\x01\x00\x00\x00" "Jones\0" "\0" "Farm One\0" "\0" "Valley\0";
    // The length is given because the data holds zeros: built from the pointer alone, the string
    // would end after the six bytes HRVX3 and 01. The subtraction drops the terminator the
    // compiler adds to the literal.
    const std::string wanted(expected, sizeof expected - 1);
    const std::string written = JobFileBytes().value();
    EXPECT_EQ(written, wanted) << Hex(written) << "\n" << Hex(wanted);
    EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});

    // Each list's count is asked again before every index; entries are fetched by VT_I4
    // index, maps by VT_BSTR key.
    EXPECT_EQ(host.Log().Lines("IqeEntryList#1"),
              (std::vector<std::string>{
                  "IqeEntryList#1.get_Count() -> 3", "IqeEntryList#1.get_Item(1) -> IqeEntry#1",
                  "IqeEntryList#1.get_Count() -> 3", "IqeEntryList#1.get_Item(2) -> IqeEntry#2",
                  "IqeEntryList#1.get_Count() -> 3", "IqeEntryList#1.get_Item(3) -> IqeEntry#3",
                  "IqeEntryList#1.get_Count() -> 3"}))
        << host.Log().Text();
    // Just the keys of the two selected entries reach this call. F1 and G1 are reached as parents
    // of the nodes found, and the node of O2 does not come through it either, although its record
    // holds Farm One.
    EXPECT_EQ(host.Log().Lines("IqeNodeMap.get_Item"),
              (std::vector<std::string>{"IqeNodeMap#1.get_Item(\"P1\") -> IqeNode#3",
                                        "IqeNodeMap#1.get_Item(\"P2\") -> IqeNode#4"}));
    // The unselected entry is asked nothing beyond its flag.
    EXPECT_EQ(host.Log().Lines("IqeEntry#2"), std::vector<std::string>{"IqeEntry#2.get_Selected() -> FALSE"});
    // The owner with entries is looked up in no alias map; the other one is.
    EXPECT_EQ(host.Log().Lines("IqeAliasMap.get_Item"),
              std::vector<std::string>{"IqeAliasMap#1.get_Item(\"O2\") -> IqeAlias#1"});
    // The test's own reference has to go before the count. Any object still alive after that is
    // held by a reference that was not released.
    source.Reset();
    EXPECT_EQ(host.LiveObjects(), 0);
}

TEST_F(JobFile, TextsAreConvertedToTheAnsiCodePageAndCutToFifteenBytes) {
    // The same bytes on Windows, where the conversion is the system's own (no best fit
    // there either, and a surrogate pair is one character).
    struct Case {
        // A u16string carries its own length, so a case can hold a zero code unit in the middle;
        // Ab, zero, Cd is built with length 5 for that reason.
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNO"},  // 24 characters
        {u"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},           // exactly 15
        {u"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},          // 16
        {u"Gr\u00FCnland", "Gr\xFCnland"},                 // in Windows-1252
        {u"\u03A9-Feld \u20AC", "?-Feld \x80"},     // Omega is not, the euro sign is
        {u"\U0001F33E Rye", "? Rye"},               // a pair of surrogates is one character
        {u"", ""},
        {std::u16string(u"Ab\0Cd", 5), "Ab"},               // the text ends at a zero code unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rec::Utf8(c.text));
        host.Log().Clear();
        // Compared as hex so that a mismatch in bytes such as FC or 80 can be read in the output.
        // If no file was written, value() throws and the test fails there.
        EXPECT_EQ(Hex(WriteEntryNamed(c.text).value()), Hex(Header() + Record(c.bytes)));
    }
}

TEST_F(JobFile, EveryTextFieldIsCut) {
    auto source = host.NewPublishSource()
                      .WithNode(u"G", u"Level hundred node name", kNodeLevel100)
                      .WithNode(u"F", u"A farm with a long name", kNodeLevelFarm, u"G")
                      .WithNode(u"P", u"A field with a long name", kNodeLevelField, u"F")
                      .WithRef(u"R", u"A reference with a long name")
                      .WithEntry(u"An entry with a long name", u"P", u"R")
                      .WithoutOwnerList()
                      .Build();
    ASSERT_TRUE(Write(source.Get()));
    // Each expected text is exactly 15 bytes, spaces included. "A field with a " keeps its
    // trailing space as the fifteenth byte, so the cut does not trim.
    EXPECT_EQ(JobFileBytes().value(), Header() + Record("An entry with a", "A reference wit", "A farm with a l",
                                                        "A field with a ", "Level hundred n"));
}

#ifndef _WIN32  // KRYQEL_ANSI_CODEPAGE is the stand-in's; on Windows the ANSI code page is the system's
TEST_F(JobFile, MultiByteCodePageIsCutByBytes) {
    const char* previous = std::getenv("KRYQEL_ANSI_CODEPAGE");
    // Copied because the string getenv points to may change with the next setenv. From here on
    // previous is only tested for null, which tells an unset variable from one set to an empty
    // text.
    const std::string saved = previous ? previous : "";
    setenv("KRYQEL_ANSI_CODEPAGE", "SHIFT_JIS", 1);
    // Eight two-byte characters: the cut at 15 bytes keeps seven and a lone lead byte.
    auto bytes = WriteEntryNamed(u"\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5");
    // Restored before the comparison, because value() may throw and the changed code page would
    // then stay in force for the tests that follow in this process.
    if (previous) setenv("KRYQEL_ANSI_CODEPAGE", saved.c_str(), 1);
    else unsetenv("KRYQEL_ANSI_CODEPAGE");
    std::string sevenAndALead;
    // 93 FA is U+65E5 in Shift_JIS. Seven of them make 14 bytes, and the fifteenth is the 93 of
    // the eighth character, whose FA is lost.
    for (int i = 0; i < 7; ++i) sevenAndALead += "\x93\xfa";
    sevenAndALead += '\x93';
    EXPECT_EQ(Hex(bytes.value()), Hex(Header() + Record(sevenAndALead)));
}
#endif

TEST_F(JobFile, LevelWalkFillsFarmFieldAndLevel100) {
    struct Case {
        const char* name;
        // Adds the nodes of the case to the builder. The entry made in the loop below looks for
        // key N, so N is where the walk starts.
        std::function<rec::PublishSourceBuilder(rec::PublishSourceBuilder)> nodes;
        std::string record;
    } cases[] = {
        {"field under farm under level 0x100",
         [](rec::PublishSourceBuilder b) {
             // The walk goes upwards from N: Field from N, Farm from its parent F, Valley from G.
             // It ends at the node without a parent.
             return b.WithNode(u"G", u"Valley", kNodeLevel100)
                 .WithNode(u"F", u"Farm", kNodeLevelFarm, u"G")
                 .WithNode(u"N", u"Field", kNodeLevelField, u"F");
         },
         Record("Job", "", "Farm", "Field", "Valley")},
        {"no level 0x100 node",
         [](rec::PublishSourceBuilder b) {
             return b.WithNode(u"F", u"Farm", kNodeLevelFarm).WithNode(u"N", u"Field", kNodeLevelField, u"F");
         },
         Record("Job", "", "Farm", "Field", "")},
        {"other codes add nothing, the higher node of a level wins",
         [](rec::PublishSourceBuilder b) {
             // From N the walk meets Lower, then Other, then Upper. Code 0x20 fills no text but
             // does not stop the walk, and Upper overwrites Lower because it is met later.
             return b.WithNode(u"U", u"Upper", kNodeLevelFarm)
                 .WithNode(u"X", u"Other", 0x20, u"U")
                 .WithNode(u"L", u"Lower", kNodeLevelFarm, u"X")
                 .WithNode(u"N", u"Field", kNodeLevelField, u"L");
         },
         Record("Job", "", "Upper", "Field", "")},
        {"entry's node is the farm itself",
         [](rec::PublishSourceBuilder b) { return b.WithNode(u"N", u"Farm", kNodeLevelFarm); },
         Record("Job", "", "Farm", "", "")},
        {"no node under the key", [](rec::PublishSourceBuilder b) { return b.WithNode(u"Z", u"Farm", 0x80); },
         Record("Job")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the last case the map holds only Z, so N finds nothing. The entry still gets its
        // record, with just the name filled.
        auto source = c.nodes(host.NewPublishSource()).WithEntry(u"Job", u"N").WithoutOwnerList().Build();
        ASSERT_TRUE(Write(source.Get()));
        EXPECT_EQ(Hex(JobFileBytes().value()), Hex(Header() + c.record));
    }
}

TEST_F(JobFile, NodeWhoseLevelCannotBeReadContributesNothing) {
    auto source = host.NewPublishSource()
                      .WithNode(u"F", u"Farm", kNodeLevelFarm)
                      .WithNode(u"N", u"Field", kNodeLevelField, u"F")
                      .WithEntry(u"Job", u"N")
                      .WithoutOwnerList()
                      .Build();
    host.Inject("IqeNode.get_Level", Fault::Fail(E_FAIL, u"no level"), 1);  // the field's
    ASSERT_TRUE(Write(source.Get()));
    // An unreadable level costs only that node's text: the walk goes on to the parent and still
    // finds Farm. This differs from a failed get_Name of an entry, which ends the whole write.
    EXPECT_EQ(JobFileBytes().value(), Header() + Record("Job", "", "Farm", "", ""));
    EXPECT_EQ(host.Log().Count("IqeNode#2.get_Name"), 0u);
}

TEST_F(JobFile, LoopInTheNodeHierarchyFailsInsteadOfHanging) {
    auto source = host.NewPublishSource()
                      .WithNode(u"A", u"Farm", kNodeLevelFarm, u"B")
                      .WithNode(u"B", u"Field", kNodeLevelField, u"A")
                      .WithEntry(u"Job", u"A")
                      .Build();
    CHResultError error = FailingWrite(source.Get());
    // A is the parent of B and B of A, so the walk would never reach a node without a parent. The
    // writer has to notice this itself and raise the error.
    EXPECT_EQ(error.Error(), E_UNEXPECTED);
    EXPECT_FALSE(fs::exists(jobFile));
    EXPECT_TRUE(Names(target).empty());
    // Opens the ring again by taking away A's parent. Objects that hold counted references to each
    // other would never get down to zero.
    rec::RecordedAs<rec::Node>(source->Nodes().Find(u"A"))->SetParent(nullptr);
}

TEST_F(JobFile, OwnersGetARecordOnlyWithoutEntries) {
    // The four owners cover the choices: O1 takes the name of its alias, O2 has an empty alias and
    // keeps its own name, O3 has no alias, node or reference. O4 has an entry that is not
    // selected, and that is enough to lose the owner record, so neither of the two appears in the
    // file.
    auto source = host.NewPublishSource()
                      .WithNode(u"F", u"Farm", kNodeLevelFarm)
                      .WithNode(u"P", u"Field", kNodeLevelField, u"F")
                      .WithRef(u"R", u"Wheat")
                      .WithEntry(u"Not selected", u"P", u"R", false, u"O4")
                      .WithOwner(u"O1", u"Smith", u"P", u"R")
                      .WithAlias(u"O1", u"J. Smith")
                      .WithOwner(u"O2", u"Jones", u"F")
                      .WithAlias(u"O2", u"")
                      .WithOwner(u"O3", u"Brown")
                      .WithOwner(u"O4", u"Green", u"F", u"R")  // one entry: no record
                      .Build();
    ASSERT_TRUE(Write(source.Get()));
    EXPECT_EQ(Hex(JobFileBytes().value()), Hex(Header() + Record("J. Smith", "Wheat", "Farm", "Field", "") +
                                                Record("Jones", "", "Farm", "", "") + Record("Brown")));
    // Each owner is asked for its entries by its key.
    EXPECT_EQ(host.Log().Lines("IqePublishSource.EntriesOf"),
              (std::vector<std::string>{"IqePublishSource#1.EntriesOf(\"O1\") -> IqeEntryList#2",
                                        "IqePublishSource#1.EntriesOf(\"O2\") -> IqeEntryList#3",
                                        "IqePublishSource#1.EntriesOf(\"O3\") -> IqeEntryList#4",
                                        "IqePublishSource#1.EntriesOf(\"O4\") -> IqeEntryList#5"}));
}

TEST_F(JobFile, OwnerWhoseEntryListIsNullGetsARecord) {
    auto source = host.NewPublishSource().WithoutEntryList().WithOwner(u"O1", u"Smith").Build();
    // A null list that comes without an error counts as no entries. A null node, reference or
    // alias map, in contrast, raises E_POINTER.
    host.Inject("IqePublishSource.EntriesOf", Fault::Null());
    ASSERT_TRUE(Write(source.Get()));
    EXPECT_EQ(JobFileBytes().value(), Header() + Record("Smith"));
}

TEST_F(JobFile, FolderEndingWithASeparatorGetsTwo) {
    // The separator is appended without a look at the end of the folder text. The write below
    // shows that the doubled one still leads to the same file.
    EXPECT_EQ(JobFilePath(u"/media/card/"), u"/media/card//JOBFILE.hx3");
    EXPECT_EQ(JobFilePath(u"/media/card"), u"/media/card/JOBFILE.hx3");
    auto source = host.NewPublishSource().WithoutEntryList().WithoutOwnerList().Build();
    ASSERT_TRUE(WriteJobFile(U16(target) + u"/", source.Get()));
    EXPECT_EQ(JobFileBytes(), Header());
}

TEST_F(JobFile, FileThatCannotBeCreatedWritesNothing) {
    auto source = host.NewPublishSource().WithEntry(u"Job").Build();
    EXPECT_FALSE(WriteJobFile(U16(target / "missing"), source.Get()));
    EXPECT_FALSE(fs::exists(target / "missing"));
    // A folder text that cannot name a file: an unpaired surrogate, a zero code unit.
    EXPECT_FALSE(WriteJobFile(U16(target) + u"\xD800", source.Get()));
    // The explicit length 2 keeps the zero code unit and the x. Without it the literal would end
    // at once, the folder would be plain target, and the write would succeed.
    EXPECT_FALSE(WriteJobFile(U16(target) + std::u16string(u"\0x", 2), source.Get()));
    EXPECT_TRUE(Names(target).empty());
    // An empty log shows that the file is opened before the source is asked for anything, so a bad
    // folder costs no host calls.
    EXPECT_EQ(host.Log().Lines(), std::vector<std::string>{});
}

TEST_F(JobFile, SuccessReplacesThePreviousFile) {
    // The old content has 42 bytes and the new file 9 + 12 = 21, so a tail left over from the old
    // file would show up in the comparison.
    WriteBytes(jobFile, "previous job file, longer than the new one");
    auto source = host.NewPublishSource().WithEntry(u"Job").WithoutOwnerList().Build();
    ASSERT_TRUE(Write(source.Get()));
    EXPECT_EQ(JobFileBytes().value(), Header() + Record("Job"));
    EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
}

TEST_F(JobFile, NewFileTakesAFreeNameAndLeavesOthersAlone) {
    const fs::path stranger = target / "JOBFILE.hx3.1.tmp";
    // Takes a temporary name of the kind the writer may want for its own new file. It has to pass
    // over the name and neither overwrite nor delete the file.
    WriteBytes(stranger, "someone else's");
    auto source = host.NewPublishSource().WithEntry(u"Job").WithoutOwnerList().Build();
    ASSERT_TRUE(Write(source.Get()));
    EXPECT_EQ(ReadBytes(stranger).value(), "someone else's");
    EXPECT_EQ(JobFileBytes().value(), Header() + Record("Job"));
    EXPECT_EQ(Names(target), (std::set<std::string>{"JOBFILE.hx3", "JOBFILE.hx3.1.tmp"}));
}

// Every failure leaves the previous job file as it was and no new file behind.
TEST_F(JobFile, FailuresKeepThePreviousFile) {
    // Rows with a null pattern fail through the data built into the source; the others fail
    // through an injected fault. Where the occurrence is 2, the first entry or owner has already
    // been handled, so the failure strikes in the middle of the output and not at its start.
    struct Case {
        const char* name;
        std::function<rec::PublishSourceBuilder(rec::PublishSourceBuilder)> build;
        const char* pattern;  // a told fault, or null
        Fault fault;
        HRESULT hr;
        std::u16string description;
        int occurrence = 0;  // of the told fault; 0 for every matching call
    } cases[] = {
        {"null entry", [](auto b) { return b.WithEntry(u"A").WithNullEntry(); }, nullptr, {}, E_POINTER, u""},
        {"null owner", [](auto b) { return b.WithOwner(u"O", u"A").WithNullOwner(); }, nullptr, {}, E_POINTER, u""},
        {"item that is no owner", [](auto b) { return b.WithNonOwnerItem(); }, nullptr, {}, E_POINTER, u""},
        {"null node map", [](auto b) { return b.WithEntry(u"A"); }, "IqePublishSource.get_Nodes", Fault::Null(),
         E_POINTER, u""},
        {"null reference map", [](auto b) { return b.WithEntry(u"A"); }, "IqePublishSource.get_Refs",
         Fault::Null(), E_POINTER, u""},
        {"null alias map", [](auto b) { return b.WithOwner(u"O", u"A"); }, "IqePublishSource.get_Aliases",
         Fault::Null(), E_POINTER, u""},
        {"failed host call with a description",
         [](auto b) { return b.WithEntry(u"A").WithEntry(u"B"); }, "IqeEntry.get_Name",
         Fault::Fail(E_ACCESSDENIED, u"Entry is locked"), E_ACCESSDENIED, u"Entry is locked", 2},
        {"failed count in the second pass",
         [](auto b) { return b.WithOwner(u"O", u"A").WithOwner(u"P", u"B"); }, "IqeOwnerList.get_Count",
         Fault::Fail(E_FAIL), E_FAIL, u"", 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the fault of an earlier row would stay active and could strike first in a
        // later one.
        host.ClearFaults();
        WriteBytes(jobFile, "the last good job file");
        auto source = c.build(host.NewPublishSource()).Build();
        if (c.pattern) host.Inject(c.pattern, c.fault, c.occurrence);
        CHResultError error = FailingWrite(source.Get());
        EXPECT_EQ(error.Error(), c.hr);
        EXPECT_EQ(error.Description(), c.description);
        EXPECT_EQ(JobFileBytes().value(), "the last good job file");
        // The job file as the only name in the folder also proves that the partly written new file
        // was removed.
        EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
    }
}

TEST_F(JobFile, NullSourceIsAnUnexpectedFailure) {
    WriteBytes(jobFile, "the last good job file");
    // This is no CHResultError, so FailingWrite would let it through; the test names the type
    // itself.
    EXPECT_THROW(Write(nullptr), std::invalid_argument);
    EXPECT_EQ(JobFileBytes().value(), "the last good job file");
    EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
}

// A full medium: every write of the new file fails.
std::FILE* OpenOnFullDevice(const std::string&) { return std::fopen("/dev/full", "wb"); }

TEST_F(JobFile, WriteFailureKeepsThePreviousFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
    WriteBytes(jobFile, "the last good job file");
    // Enough records that the stream's buffer is written out before the flush, too.
    auto builder = host.NewPublishSource().WithoutOwnerList();
    for (int i = 0; i < 1000; ++i) builder.WithEntry(u"Job " + rec::Utf16(std::to_string(i)));
    for (bool many : {false, true}) {
        SCOPED_TRACE(many ? "fails while writing" : "fails at the flush");
        auto source = many ? builder.Build() : host.NewPublishSource().WithEntry(u"Job").Build();
        CHResultError error = FailingWrite(source.Get(), OpenOnFullDevice);
        // The system's reason of the write that failed, not just that one did.
        EXPECT_EQ(error.Description(), std::u16string(kJobFileWriteFailed) + u" No space left on device.");
        EXPECT_EQ(JobFileBytes().value(), "the last good job file");
        EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
    }
}

TEST_F(JobFile, FileThatCannotBeRenamedIntoPlaceLeavesNothingBehind) {
    // JOBFILE.hx3 is a folder with something in it: the new file cannot replace it.
    fs::create_directory(jobFile);
    WriteBytes(jobFile / "keep", "kept");
    auto source = host.NewPublishSource().WithEntry(u"Job").WithoutOwnerList().Build();
    CHResultError error = FailingWrite(source.Get());
    // The rename's own reason, in the system's words.
    const std::u16string head = std::u16string(kJobFileWriteFailed) + u" ";
    ASSERT_EQ(error.Description().rfind(head, 0), 0u);
#ifdef _WIN32
    EXPECT_GT(error.Description().size(), head.size());
#else
    EXPECT_EQ(error.Description().substr(head.size()), u"Is a directory.");
#endif
    EXPECT_EQ(ReadBytes(jobFile / "keep").value(), "kept");
    EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
}

}  // namespace
