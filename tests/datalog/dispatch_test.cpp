// ReadAll: handler kinds, grouping by time stamp and the order of a group's flush.

#include <cstdio>

#include "tests/datalog/datalog_test_util.h"

using namespace dltest;

namespace {

// A datalog made of samples, written with either file class.
struct Log {
    // The log owns its samples, and the unique_ptr elements make a Log movable but not copyable.
    // That is why the test cases below are moved into their vector and why the helpers take a Log
    // by reference.
    std::vector<std::unique_ptr<clsDatalogSample>> samples;

    // Each definition is stamped 0, and its name ends in the last decimal digit of the identifier:
    // 5 gives "Var 5", and 12 would give "Var 2". Returning the log by reference lets the calls be
    // chained, and the order of the chain becomes the order in the file.
    Log& Define(std::uint32_t id, std::uint32_t type) {
        auto d = std::make_unique<clsVariableDefinitionDatalogSample>(0);
        d->definedId = id;
        d->logName = u"Var " + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
        d->dataType = type;
        samples.push_back(std::move(d));
        return *this;
    }
    // A text as it stands, trailing blanks included.
    Log& Text(std::uint32_t ts, std::uint32_t id, std::u16string text) {
        auto s = std::make_unique<clsStringDatalogSample>(ts, id);
        s->text = std::move(text);
        samples.push_back(std::move(s));
        return *this;
    }
    Log& U16(std::uint32_t ts, std::uint32_t id, std::uint16_t v) {
        samples.push_back(std::make_unique<clsUnsignedInt16DatalogSample>(ts, id, v));
        return *this;
    }
    Log& U32(std::uint32_t ts, std::uint32_t id, std::uint32_t v) {
        samples.push_back(std::make_unique<clsUnsignedInt32DatalogSample>(ts, id, v));
        return *this;
    }
    // File selects the encoding, so one log can be written in both forms and compared. The list
    // only borrows the samples and keeps them in the order they were added. Nothing is sorted by
    // time stamp, so a case can put a later time stamp before an earlier one.
    template <typename File>
    void Write(const std::filesystem::path& p) const {
        std::vector<const clsDatalogSample*> list;
        for (const auto& s : samples) list.push_back(s.get());
        WriteSamples<File>(p, list);
    }
};

// Identifiers of the fixtures and the kinds they are registered with.
constexpr std::uint32_t kA = 1, kB = 2, kC = 3;  // string values
constexpr std::uint32_t kJob = 4;                // job switch
constexpr std::uint32_t kAcc = 5;                // accumulator
constexpr std::uint32_t kNow = 9;                // immediate
constexpr std::uint32_t kNone = 8;               // no handler

// The type codes must agree with the sample classes the tests write for these identifiers: 3 for
// Text, 9 for U32 and 7 for U16. The binary reader learns the layout of a payload from the
// definition, so a mismatch would make it take the wrong number of bytes and lose its place in the
// file.
Log Definitions() {
    Log log;
    log.Define(kA, 3).Define(kB, 3).Define(kC, 3).Define(kJob, 3).Define(kAcc, 9).Define(kNow, 7).Define(kNone, 7);
    return log;
}

// One function receives every kind, so the recorded calls show the order of delivery across all
// kinds. kNone is left out on purpose: the cases need a variable that is defined but has no
// handler.
void RegisterFixtureHandlers(clsDatalogFile& file) {
    for (std::uint32_t id : {kA, kB, kC}) file.RegisterHandler(id, &Recorder::Handle, DatalogHandlerKind::stringValue);
    file.RegisterHandler(kJob, &Recorder::Handle, DatalogHandlerKind::jobSwitch);
    file.RegisterHandler(kAcc, &Recorder::Handle, DatalogHandlerKind::accumulator);
    file.RegisterHandler(kNow, &Recorder::Handle, DatalogHandlerKind::immediate);
}

// Writes the log with the given file class, reads it back through ReadAll and returns the calls in
// the order they were made. A caller that passes no output string also gets the check that the
// reader printed nothing.
template <typename File>
std::vector<std::string> ReadAllCalls(const Log& log, std::string* output = nullptr) {
    TempDir dir;
    auto p = dir.File("log");
    log.Write<File>(p);
    File file;
    // EXPECT is used here because the ASSERT macros return without a value, which does not compile
    // in a function that returns a vector.
    EXPECT_TRUE(file.Open(U16(p)));
    Recorder recorder;
    file.SetContext(&recorder);
    RegisterFixtureHandlers(file);
    std::string out = CaptureOutput([&] { file.ReadAll(); });
    if (output) *output = out;
    else EXPECT_EQ(out, "");
    return recorder.calls;
}

}  // namespace

// Samples of one time stamp are held until it changes or the reading ends. The held group then
// goes out as job switch, string values from last to first, accumulators in file order; a switch
// that is a stop goes last instead. Immediate samples are not held. Each case below isolates one
// part of this order.
TEST(DatalogReadAll, GroupsAndFlushOrder) {
    struct Case {
        std::string name;
        Log log;
        std::vector<std::string> calls;
        std::vector<std::string> textCalls;  // when the text encoding differs
    };
    std::vector<Case> cases;
    {
        Case c{"flush order C, B, A, accumulator, STOPPED", Definitions(), {}, {}};
        // The five samples at 1000 are held. The reading at 2000 changes the time stamp, so the
        // group is flushed before that reading is handed over, although the latter is immediate.
        // The stop comes last, so the texts and the accumulator still reach the job that is
        // ending.
        c.log.Text(1000, kA, u"A").Text(1000, kB, u"B").Text(1000, kC, u"C").U32(1000, kAcc, 10)
            .Text(1000, kJob, u"STOPPED Job 1").U16(2000, kNow, 1);
        c.calls = {"1000/3 text \"C\"", "1000/2 text \"B\"", "1000/1 text \"A\"", "1000/5 n9 10",
                   "1000/4 text \"STOPPED Job 1\"", "2000/9 n7 1"};
        cases.push_back(std::move(c));
    }
    {
        Case c{"a switch to a new job goes before the string values", Definitions(), {}, {}};
        // No later time stamp follows, so the flush comes from the end of the reading. A new job
        // has to be current before the values that belong to it, hence the switch overtakes the
        // text and the accumulator written before it.
        c.log.Text(1000, kA, u"A").U32(1000, kAcc, 10).Text(1000, kJob, u"Job 1");
        c.calls = {"1000/4 text \"Job 1\"", "1000/1 text \"A\"", "1000/5 n9 10"};
        cases.push_back(std::move(c));
    }
    {
        Case c{"two job switches at one time stamp: only the second", Definitions(), {}, {}};
        // A group keeps one job switch, and a later one replaces it. At 1000 the stop displaces
        // "Job 1", which no handler ever sees; at 2000 "Job 3" displaces "Job 2" in the same way.
        c.log.Text(1000, kJob, u"Job 1").Text(1000, kJob, u"STOPPED Job 1").Text(2000, kJob, u"Job 2")
            .Text(2000, kJob, u"Job 3");
        c.calls = {"1000/4 text \"STOPPED Job 1\"", "2000/4 text \"Job 3\""};
        cases.push_back(std::move(c));
    }
    {
        Case c{"a sample without handler never ends a group", Definitions(), {}, {}};
        // The reading at 2000 has no handler, so A and B remain one group and come out reversed.
        // Had it ended the group, A would have been delivered before B.
        c.log.Text(1000, kA, u"A").U16(2000, kNone, 5).Text(1000, kB, u"B");
        c.calls = {"1000/2 text \"B\"", "1000/1 text \"A\""};
        cases.push_back(std::move(c));
    }
    {
        Case c{"immediate samples go at once, held ones at the change", Definitions(), {}, {}};
        // The immediate reading at 1000 overtakes the text written before it. The two accumulator
        // readings are both kept, 10 before 11, unlike job switches, where the later one wins. The
        // text at 3000 has no successor and is flushed at the end.
        c.log.Text(1000, kA, u"A").U16(1000, kNow, 5).U32(1000, kAcc, 10).U32(1000, kAcc, 11).U16(2000, kNow, 6)
            .Text(3000, kB, u"B");
        c.calls = {"1000/9 n7 5", "1000/1 text \"A\"", "1000/5 n9 10", "1000/5 n9 11", "2000/9 n7 6",
                   "3000/2 text \"B\""};
        cases.push_back(std::move(c));
    }
    {
        Case c{"a group at time stamp 0 is flushed at the first change", Definitions(), {}, {}};
        // Zero is a valid time stamp and must not be mistaken for "no group held". The change from
        // 0 to 5 has to flush the switch and the text before the immediate reading goes out.
        c.log.Text(0, kA, u"A").Text(0, kJob, u"Job 0").U16(5, kNow, 1);
        c.calls = {"0/4 text \"Job 0\"", "0/1 text \"A\"", "5/9 n7 1"};
        cases.push_back(std::move(c));
    }
    {
        // The binary form ends a text at its zero byte and drops its trailing
        // blanks, so "STOPPED " arrives as "STOPPED" and is no stop; the text
        // form keeps the blank.
        Case c{"STOPPED is judged by the text as stored", Definitions(), {}, {}};
        c.log.Text(1000, kJob, u"STOPPED ").Text(1000, kA, u"A");
        c.calls = {"1000/4 text \"STOPPED\"", "1000/1 text \"A\""};
        // In the text form the blank after the word survives, which makes the switch a stop, so it
        // moves behind the string value. In the binary form the bare word is the name of a new job
        // and goes first.
        c.textCalls = {"1000/1 text \"A\"", "1000/4 text \"STOPPED \""};
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAllCalls<clsBinaryDatalogFile>(c.log), c.calls);
        // An empty textCalls means that both encodings must give the same calls; only the last
        // case fills it in.
        EXPECT_EQ(ReadAllCalls<clsTextDatalogFile>(c.log), c.textCalls.empty() ? c.calls : c.textCalls);
    }
}

TEST(DatalogReadAll, NothingIsHandedOverWithoutContextOrToAnEmptyFile) {
    TempDir dir;
    auto p = dir.File("log");
    Log log = Definitions();
    log.U16(1, kNow, 1).Text(1, kA, u"A");
    log.Write<clsBinaryDatalogFile>(p);
    int calls = 0;
    // The lambda captures nothing, so it converts to the plain function pointer a handler has to
    // be. The counter therefore has to travel through the context pointer.
    auto count = [](const clsDatalogSample&, void* context) {
        if (context) ++*static_cast<int*>(context);
    };
    clsBinaryDatalogFile file;
    ASSERT_TRUE(file.Open(U16(p)));
    file.RegisterHandler(kNow, count, DatalogHandlerKind::immediate);
    file.RegisterHandler(kA, count, DatalogHandlerKind::stringValue);
    // SetContext has not been called on this file, although both handlers are registered and both
    // variables occur in the log.
    file.ReadAll();
    EXPECT_EQ(calls, 0);

    auto empty = dir.File("empty");
    WriteBytes(empty, {});
    clsBinaryDatalogFile none;
    // A file of zero bytes opens successfully, and reading it ends at once without a message. Here
    // the context is set, so the missing samples alone account for the count staying at 0.
    ASSERT_TRUE(none.Open(U16(empty)));
    none.SetContext(&calls);
    none.RegisterHandler(kSyncVariableId, count, DatalogHandlerKind::immediate);
    std::string out = CaptureOutput([&] { none.ReadAll(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(calls, 0);
}

TEST(DatalogReadAll, NumericValuesOfStringVariablesArriveAsText) {
    char bigDouble[400];
    // Printed with %f, 1e300 has 301 digits before the point, the point and six decimals: 308
    // characters, which fit the buffer with their terminator. The last case expects the first 63
    // of them, the length at which the conversion cuts a text.
    std::snprintf(bigDouble, sizeof bigDouble, "%f", 1e300);
    struct Case {
        std::uint8_t code;
        Bytes payload;
        std::string text;
    };
    // Payloads are little-endian, so 0x2A 0x00 is 42. Codes 8 and 9 get the same four bytes and
    // must differ in sign: -1 against 4294967295. Floating-point values come out with six
    // decimals, as in "1.500000".
    const Case cases[] = {
        {7, {0x2A, 0x00}, "42"},
        {12, {0x00, 0x00, 0xC0, 0x3F}, "1.500000"},
        {4, {0x80}, "-128"},
        {5, {0xFF}, "255"},
        {6, {0x00, 0x80}, "-32768"},
        {8, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {9, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {13, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, "-2.500000"},
        {13, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}, std::string(bigDouble, 63)},  // 1e300, cut
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes b;
        // The definition gives variable 20 the numeric type under test, and the reading at 1000
        // then carries the raw payload. The type in the file stays numeric; only the handler kind
        // registered below asks for text.
        PutDefinition(b, 0, 20, "Value", c.code);
        PutHeader(b, 1000, 20);
        b.insert(b.end(), c.payload.begin(), c.payload.end());
        auto p = dir.File("numbers.acf");
        WriteBytes(p, b);

        clsBinaryDatalogFile file;
        ASSERT_TRUE(file.Open(U16(p)));
        Recorder recorder;
        file.SetContext(&recorder);
        file.RegisterHandler(20, &Recorder::Handle, DatalogHandlerKind::stringValue);
        file.ReadAll();
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"1000/20 text \"" + c.text + "\""});

        // The same conversion when read sample by sample; not for other kinds.
        clsBinaryDatalogFile again;
        ASSERT_TRUE(again.Open(U16(p)));
        again.RegisterHandler(20, &Recorder::Handle, DatalogHandlerKind::stringValue);
        // The first sample is the definition, which must be read before the reading can be
        // decoded. No context is set on this object, so the conversion depends on the registered
        // kind and not on a delivery.
        ASSERT_TRUE(again.ReadNextSample());
        auto converted = again.ReadNextSample();
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->TypeCode(), kTypeString);
        clsBinaryDatalogFile plain;
        ASSERT_TRUE(plain.Open(U16(p)));
        // The same bytes with an accumulator handler keep their numeric type, which shows that the
        // string kind causes the conversion.
        plain.RegisterHandler(20, &Recorder::Handle, DatalogHandlerKind::accumulator);
        ASSERT_TRUE(plain.ReadNextSample());
        EXPECT_EQ(plain.ReadNextSample()->TypeCode(), c.code);
    }
}

TEST(DatalogReadAll, DefinitionsGovernTheSamplesAfterThem) {
    TempDir dir;
    Bytes b;
    // The bytes 0x2C 0x01 are read as the u16 300 under the first definition. After the second,
    // the next reading of 17 takes eight bytes and gives 1.5. With the old type it would take two,
    // and everything after it would be read from the wrong position.
    PutDefinition(b, 0, 17, "Speed", 7);
    PutHeader(b, 10, 17);
    PutRaw(b, {0x2C, 0x01});
    PutDefinition(b, 20, 17, "Speed", 13);  // redefined as a double
    PutHeader(b, 30, 17);
    PutRaw(b, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    PutDefinition(b, 40, kTimeVariableId, "Odd", 9);  // even a reserved identifier
    PutHeader(b, 50, kTimeVariableId);
    PutU32(b, 77);
    auto p = dir.File("redefine.acf");
    WriteBytes(p, b);
    clsBinaryDatalogFile file;
    ASSERT_TRUE(file.Open(U16(p)));
    Recorder recorder;
    file.SetContext(&recorder);
    file.RegisterHandler(17, &Recorder::Handle, DatalogHandlerKind::immediate);
    file.RegisterHandler(kTimeVariableId, &Recorder::Handle, DatalogHandlerKind::immediate);
    file.ReadAll();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"10/17 n7 300", "30/17 n13 1.5", "50/4294901761 n9 77"}));
    // The type table keeps the newest definition, so after the reading it holds 13, not the 7 that
    // was in force for the first sample.
    EXPECT_EQ(file.FindType(17), 13u);
}

TEST(DatalogReadAll, HandlersMayRegisterHandlersWhileReading) {
    // As a consumer binds identifiers when their definitions arrive.
    struct Binder {
        // A borrowed pointer: the binder registers handlers on the file that is calling it, so the
        // file has to outlive the reading.
        clsDatalogFile* file;
        Recorder recorder;
        static void OnDefinition(const clsDatalogSample& s, void* context) {
            auto* self = static_cast<Binder*>(context);
            const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(s);
            // Enough identifiers to make the table grow while it is being read.
            for (std::uint32_t k = 0; k < 50; ++k)
                self->file->RegisterHandler(d.definedId + 100000 * (k + 1), &Binder::OnSample,
                                            DatalogHandlerKind::immediate);
            // Registered last, for the variable just defined. The 50 others, 170000 to 5070000 for
            // variable 70000, do not occur in the file and serve only to enlarge the table.
            self->file->RegisterHandler(d.definedId, &Binder::OnSample, DatalogHandlerKind::accumulator);
        }
        static void OnSample(const clsDatalogSample& s, void* context) {
            static_cast<Binder*>(context)->recorder.calls.push_back(Describe(s));
        }
    };
    TempDir dir;
    Bytes b;
    PutDefinition(b, 0, 70000, "A", 7);
    PutHeader(b, 5, 70000);
    PutRaw(b, {1, 0});
    // This definition has the time stamp of the reading before it. That reading is therefore still
    // held when the handler table grows again, and it must reach its handler all the same.
    PutDefinition(b, 5, 70001, "B", 7);
    PutHeader(b, 5, 70001);
    PutRaw(b, {2, 0});
    auto p = dir.File("bind.acf");
    WriteBytes(p, b);
    clsBinaryDatalogFile file;
    ASSERT_TRUE(file.Open(U16(p)));
    Binder binder{&file, {}};
    file.SetContext(&binder);
    file.RegisterHandler(kDefinitionVariableId, &Binder::OnDefinition, DatalogHandlerKind::immediate);
    file.ReadAll();
    // Both readings belong to the group of time stamp 5 and are accumulators, so they come out in
    // file order once the reading ends.
    EXPECT_EQ(binder.recorder.calls, (std::vector<std::string>{"5/70000 n7 1", "5/70001 n7 2"}));
}

TEST(DatalogReadAll, AHandlerExceptionLeavesTheFileUsable) {
    TempDir dir;
    Log log = Definitions();
    // The variable kNow gets no handler in this test, so its sample at 2 does not end the group.
    // The texts of time stamp 1 are flushed when "C" arrives at 3.
    log.Text(1, kA, u"A").Text(1, kB, u"B").U16(2, kNow, 1).Text(3, kA, u"C");
    auto p = dir.File("throw.acf");
    log.Write<clsBinaryDatalogFile>(p);
    clsBinaryDatalogFile file;
    ASSERT_TRUE(file.Open(U16(p)));
    Recorder recorder;
    file.SetContext(&recorder);
    file.RegisterHandler(kA, &Recorder::Handle, DatalogHandlerKind::stringValue);
    file.RegisterHandler(kB, [](const clsDatalogSample&, void*) { throw std::runtime_error("no"); },
                         DatalogHandlerKind::stringValue);
    // String values are flushed from last to first, so the throwing handler of B runs before A has
    // been handed over. That is why nothing has been recorded yet.
    EXPECT_THROW(file.ReadAll(), std::runtime_error);
    EXPECT_TRUE(recorder.calls.empty());
    // Read again from the start: the samples held when the exception left are gone.
    ASSERT_TRUE(file.Open(U16(p)));
    // The context and the handler of A carry over from before the second Open; only the handler of
    // B is replaced. A leftover from the aborted flush would show as an additional "B" or "A" in
    // the calls.
    file.RegisterHandler(kB, &Recorder::Handle, DatalogHandlerKind::stringValue);
    file.ReadAll();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"1/2 text \"B\"", "1/1 text \"A\"", "3/1 text \"C\""}));
}

TEST(DatalogReadAll, AHandlerMayTakeTheContextAwayOrCloseTheFile) {
    TempDir dir;
    Log log = Definitions();
    // Each time stamp from 1 to 6 has an immediate reading followed by a text. The text is held
    // until the next time stamp, so the calls run: reading 1, text 1, reading 2, text 2 and so on.
    for (std::uint16_t v = 1; v <= 6; ++v) log.U16(v, kNow, v).Text(v, kA, u"A");
    auto p = dir.File("stop.acf");
    log.Write<clsBinaryDatalogFile>(p);
    struct Stopper {
        clsDatalogFile* file;
        bool close;
        int calls = 0;
        static void OnSample(const clsDatalogSample&, void* context) {
            auto* self = static_cast<Stopper*>(context);
            // The first call passes and every later one stops the reading. In the closing variant
            // a third call still arrives and closes the file again, which is harmless because
            // Close on a file that is not open succeeds.
            if (++self->calls < 2) return;
            if (self->close) self->file->Close();
            else self->file->SetContext(nullptr);
        }
    };
    for (bool close : {false, true}) {
        clsBinaryDatalogFile file;
        ASSERT_TRUE(file.Open(U16(p)));
        Stopper stopper{&file, close};
        file.SetContext(&stopper);
        file.RegisterHandler(kNow, &Stopper::OnSample, DatalogHandlerKind::immediate);
        file.RegisterHandler(kA, &Stopper::OnSample, DatalogHandlerKind::stringValue);
        std::string out = CaptureOutput([&] { file.ReadAll(); });
        EXPECT_EQ(out, "");
        // The second call, the text of time stamp 1 flushed at the change to 2,
        // stops the reading: without a context the reading of 2 is dropped; a
        // file closed under the reader still hands over the sample it had built.
        EXPECT_EQ(stopper.calls, close ? 3 : 2) << close;
    }
}
