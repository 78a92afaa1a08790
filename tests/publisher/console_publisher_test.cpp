// The publisher object as the host uses it: its interfaces and lifetime, its fields,
// the publish calls with their flag, result and error information.

#include <functional>

#include "host/com_values.h"
#include "services/localization.h"
#include "services/module_state.h"
#include "publish_fixture.h"
#include "publisher/console_publisher.h"

namespace {

using namespace pubtest;
using rec::Fault;

// Drives a publisher object through its COM-style interfaces and checks the results, out values,
// error information and files it leaves behind. The PublisherObject tests create their own object,
// while the Publisher tests share one made in SetUp. A publish test builds a recording source
// through the host, sets the target folder, makes the call and then compares the folder's
// contents, sometimes with the log of host calls. Log, injected faults and job file outlast a
// single call, so the looping tests reset what they depend on before each round.
CComRef<IqePublisher> NewPublisher() {
    CComRef<IqePublisher> publisher;
    EXPECT_EQ(CreateConsolePublisher(publisher.Out()), S_OK);
    return publisher;
}

// A BSTR argument that frees itself.
class Text {
public:
    // The constructor allocates the BSTR and the destructor frees it, so copying is deleted below:
    // two owners would free the same string twice.
    explicit Text(std::u16string_view text) : bstr_(KryBstrFromView(text)) {}
    ~Text() { SysFreeString(bstr_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Lends the string without giving up ownership. A temporary such as put_Language(Text(u"EN"))
    // lives until the end of the full expression, so the pointer is valid during the call but not
    // after it.
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

// A text getter's result: whether it was null, and its text.
struct Got {
    HRESULT hr;
    // Kept apart from the text because a null BSTR and an empty one both give an empty string
    // here, and the tests tell them apart.
    bool null;
    std::u16string text;
};
// Copies the text out of the local BSTR, so the result stays usable after that string is gone.
Got GetText(const std::function<HRESULT(BSTR*)>& getter) {
    CBstr out;
    HRESULT hr = getter(out.Out());
    return {hr, out.Get() == nullptr, std::u16string(out.View())};
}

class Publisher : public PublishTest {
protected:
    void SetUp() override {
        PublishTest::SetUp();
        publisher = NewPublisher();
        // NewPublisher only records a failed creation and carries on. This fatal check makes the
        // framework skip the test body, so the tests can use publisher without checking it.
        ASSERT_TRUE(publisher);
    }
    void SetTarget(const fs::path& folder) {
        // A fatal failure leaves only this helper; the calling test still runs on with whatever
        // folder was set before.
        ASSERT_EQ(publisher->put_TargetFolder(Text(U16(folder))), S_OK);
    }

    CComRef<IqePublisher> publisher;
};

TEST(PublisherObject, AnswersItsInterfacesWithOneIdentity) {
    EXPECT_EQ(CreateConsolePublisher(nullptr), E_POINTER);
    // The count belongs to the module, not to one object, so the test compares against a starting
    // value instead of assuming zero.
    const LONG locksBefore = GetLockCount();
    CComRef<IqePublisher> publisher = NewPublisher();
    // One lock stands for one object, not for one reference: the count is still just one higher
    // after five of the six references are released below.
    EXPECT_EQ(GetLockCount(), locksBefore + 1);

    CComRef<IUnknown> unknown, again;
    CComRef<IDispatch> dispatch;
    CComRef<ISupportErrorInfo> support;
    ASSERT_EQ(publisher->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    ASSERT_EQ(publisher->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    ASSERT_EQ(publisher->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked,
    // since that is how callers decide whether two pointers mean one object.
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(dispatch.Get()));
    ASSERT_EQ(support->QueryInterface(IID_IUnknown, again.OutVoid()), S_OK);
    EXPECT_EQ(again.Get(), unknown.Get());
    CComRef<IqePublisher> back;
    ASSERT_EQ(dispatch->QueryInterface(KryIidOf<IqePublisher>(), back.OutVoid()), S_OK);
    EXPECT_EQ(back.Get(), publisher.Get());

    // Starts non-null so that the check below proves the failed query itself wrote null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(publisher->QueryInterface(KryIidOf<IqeQELD>(), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(publisher->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(support->InterfaceSupportsErrorInfo(KryIidOf<IqePublisher>()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    UINT count = 7;
    // IDispatch can be queried, but nothing behind it works: type information, name lookup and
    // Invoke all answer E_NOTIMPL, so late-bound callers get no further.
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(dispatch->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

    publisher.Reset();
    unknown.Reset();
    again.Reset();
    dispatch.Reset();
    support.Reset();
    EXPECT_EQ(GetLockCount(), locksBefore + 1);  // back still holds it
    back.Reset();
    EXPECT_EQ(GetLockCount(), locksBefore);
}

// The publish calls get a null source and no target folder as well. Either of those with a valid
// flag pointer gives S_OK, so E_POINTER here shows that the missing flag pointer takes precedence.
TEST(PublisherObject, NullOutPointersGiveEPointer) {
    CComRef<IqePublisher> p = NewPublisher();
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"get_Language", [&] { return p->get_Language(nullptr); }},
        {"get_Name", [&] { return p->get_Name(nullptr); }},
        {"get_Version", [&] { return p->get_Version(nullptr); }},
        {"get_Note", [&] { return p->get_Note(nullptr); }},
        {"get_Progress", [&] { return p->get_Progress(nullptr); }},
        {"get_ReservedValueA", [&] { return p->get_ReservedValueA(nullptr); }},
        {"get_ReservedValueB", [&] { return p->get_ReservedValueB(nullptr); }},
        {"get_Properties", [&] { return p->get_Properties(nullptr); }},
        {"get_TargetFolder", [&] { return p->get_TargetFolder(nullptr); }},
        {"get_ReservedText", [&] { return p->get_ReservedText(nullptr); }},
        {"Publish", [&] { return p->Publish(nullptr, 0, 0, nullptr); }},
        {"PublishAll", [&] { return p->PublishAll(nullptr, 0, nullptr); }},
        {"PublishExtended", [&] { return p->PublishExtended(nullptr, 0, nullptr); }},
        {"ReservedCallA", [&] { return p->ReservedCallA(1, 2, nullptr); }},
        {"ReservedCallB", [&] { return p->ReservedCallB(1, 2, 3, 4, 5, nullptr); }},
        {"ReservedCallC", [&] { return p->ReservedCallC(1, nullptr); }},
        {"ReservedCallD", [&] { return p->ReservedCallD(nullptr); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), E_POINTER) << name;
}

TEST(PublisherObject, FieldsAndReservedCalls) {
    CComRef<IqePublisher> p = NewPublisher();
    // A text that was never set reads as S_OK with a null BSTR, not as an error or an empty
    // string.
    const std::pair<const char*, std::function<HRESULT(BSTR*)>> neverSet[] = {
        {"get_Note", [&](BSTR* out) { return p->get_Note(out); }},
        {"get_TargetFolder", [&](BSTR* out) { return p->get_TargetFolder(out); }},
        {"get_ReservedText", [&](BSTR* out) { return p->get_ReservedText(out); }},
    };
    for (const auto& [name, getter] : neverSet) {
        Got got = GetText(getter);
        EXPECT_EQ(got.hr, S_OK) << name;
        EXPECT_TRUE(got.null) << name;
    }
    Got version = GetText([&](BSTR* out) { return p->get_Version(out); });
#ifndef _WIN32  // on Windows the text is read from the module file's version resource; the test program has none
    EXPECT_EQ(version.text, u"2.0.0.238");
#endif
    EXPECT_EQ(version.text, GetVersionText());

    // Setters keep a copy; getters hand out a fresh one each time.
    {
        // The inner scope frees this string before the getters run, so a setter that kept only the
        // pointer would leave them reading freed memory.
        Text note(u"for the console");
        EXPECT_EQ(p->put_Note(note), S_OK);
    }
    // Raw pointers keep both results alive together; comparing addresses would prove nothing if
    // the first had been freed before the second was allocated.
    BSTR first = nullptr, second = nullptr;
    ASSERT_EQ(p->get_Note(&first), S_OK);
    ASSERT_EQ(p->get_Note(&second), S_OK);
    EXPECT_EQ(KryBstrView(first), u"for the console");
    EXPECT_NE(first, second);
    SysFreeString(first);
    SysFreeString(second);
    // Null is a valid argument and clears the field back to its never-set state.
    EXPECT_EQ(p->put_Note(nullptr), S_OK);
    EXPECT_TRUE(GetText([&](BSTR* out) { return p->get_Note(out); }).null);
    EXPECT_EQ(p->put_TargetFolder(Text(u"/media/card")), S_OK);
    EXPECT_EQ(GetText([&](BSTR* out) { return p->get_TargetFolder(out); }).text, u"/media/card");

    // The non-default start values, set again before each reuse, show that every call really
    // writes its zero or FALSE.
    LONG value = 9;
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(p->get_ReservedValueA(&value), S_OK);
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_EQ(p->get_ReservedValueB(&value), S_OK);
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_EQ(p->ReservedCallB(1, 2, 3, 4, 5, &value), S_OK);
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_EQ(p->ReservedCallD(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(p->ReservedCallA(1, 2, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    EXPECT_EQ(p->ReservedCallC(1, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST(PublisherObject, NameStaysEnglishWhenTheLanguageModuleIsMissing) {
    CComRef<IqePublisher> p = NewPublisher();
    EXPECT_EQ(GetText([&](BSTR* out) { return p->get_Language(out); }).text, u"EN");
    EXPECT_EQ(GetText([&](BSTR* out) { return p->get_Name(out); }).text, u"OMT Vexa Publisher");
    // S_FALSE is a success code, so a caller testing only for failure will not notice the refusal.
    // Name and language both stay as they were.
    EXPECT_EQ(p->put_Language(Text(u"XX")), S_FALSE);
    EXPECT_EQ(GetText([&](BSTR* out) { return p->get_Name(out); }).text, u"OMT Vexa Publisher");
    EXPECT_EQ(GetText([&](BSTR* out) { return p->get_Language(out); }).text, u"EN");
    // The language is the module's: another object speaks the same.
    EXPECT_EQ(p->put_Language(Text(u"en-US")), S_OK);
    EXPECT_EQ(GetText([&](BSTR* out) { return NewPublisher()->get_Language(out); }).text, u"en-US");
    // Puts the shared language back, or later tests in the same process would start with en-US.
    EXPECT_EQ(p->put_Language(Text(u"EN")), S_OK);
}

TEST_F(Publisher, ProgressIsHeldAndAskedForOnRequest) {
    CComRef<IqeProgress> got;
    EXPECT_EQ(publisher->get_Progress(got.Out()), S_OK);
    EXPECT_FALSE(got);
    CComRef<IqeProperties> properties;
    EXPECT_EQ(publisher->get_Properties(properties.Out()), S_OK);
    EXPECT_FALSE(properties);

    CComRef<rec::Progress> progress = host.NewProgress();
    EXPECT_EQ(publisher->put_Progress(progress->Unknown()), S_OK);
    EXPECT_EQ(publisher->get_Progress(got.Out()), S_OK);
    EXPECT_EQ(got.Get(), progress->As<IqeProgress>());
    // Drops the getter's reference; otherwise the count of 1 expected after the replacement below
    // would be 2.
    got.Reset();

    // An object that is no progress object is stored all the same, but not handed out.
    CComRef<rec::Node> node = host.NewNode(u"N", u"Farm");
    EXPECT_EQ(publisher->put_Progress(node->Unknown()), S_OK);
    EXPECT_EQ(progress->Refs(), 1u);  // the previous one was released
    IqeProgress* out = reinterpret_cast<IqeProgress*>(1);
    // The interface is asked for when reading, not when storing. That is why put_Progress accepted
    // the node and the mismatch appears only here.
    EXPECT_EQ(publisher->get_Progress(&out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(publisher->get_Properties(properties.Out()), S_OK);
    EXPECT_FALSE(properties);

    // The publisher never calls the progress object, and lets it go with its last reference.
    EXPECT_EQ(host.Log().Lines(), std::vector<std::string>{});
    progress.Reset();
    node.Reset();
    // The test has dropped its own references, so the one object left is the node, held by the
    // publisher.
    EXPECT_EQ(host.LiveObjects(), 1);
    publisher.Reset();
    EXPECT_EQ(host.LiveObjects(), 0);
}

TEST_F(Publisher, PublishWritesTheJobFileAndSetsTheFlag) {
    auto source = host.NewPublishSource()
                      .WithNode(u"F", u"Farm", kNodeLevelFarm)
                      .WithNode(u"P", u"Field", kNodeLevelField, u"F")
                      .WithRef(u"R", u"Wheat")
                      .WithEntry(u"Plough", u"P", u"R", true, u"O1")
                      .WithOwner(u"O1", u"Smith")
                      .WithOwner(u"O2", u"Jones", u"F")
                      .Build();
    // Plough gives the first record. Smith (O1) owns that entry and so gets none, while Jones (O2)
    // has no entries and gets a record with an empty reference and only the farm, because its node
    // F is the farm itself.
    const std::string expected = Header() + Record("Plough", "Wheat", "Farm", "Field") + Record("Jones", "", "Farm");
    SetTarget(target);
    WriteBytes(jobFile, "an older job file");
    const std::pair<const char*, std::function<HRESULT(VARIANT_BOOL*)>> calls[] = {
        {"Publish", [&](VARIANT_BOOL* ok) { return publisher->Publish(source.Get(), 3, 4, ok); }},
        {"PublishAll", [&](VARIANT_BOOL* ok) { return publisher->PublishAll(source.Get(), 4, ok); }},
        {"PublishExtended", [&](VARIANT_BOOL* ok) { return publisher->PublishExtended(source.Get(), 4, ok); }},
    };
    // Method names from the first call are the reference: all three publish calls must ask the
    // host the same things in the same order, despite their different arguments.
    std::vector<std::string> firstLog;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        host.Log().Clear();
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(call(&ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        EXPECT_EQ(Hex(JobFileBytes().value()), Hex(expected));
        EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
        EXPECT_FALSE(TakeErrorInfo().present);
        // Object numbers differ (EntriesOf makes new lists), the calls do not.
        std::vector<std::string> methods;
        for (const rec::CallRecord& r : host.Log().Records()) methods.push_back(r.iface + "." + r.method);
        if (firstLog.empty()) firstLog = methods;
        EXPECT_EQ(methods, firstLog);
    }
}

TEST_F(Publisher, PublishWithoutTargetFolderDoesNothing) {
    auto source = host.NewPublishSource().WithEntry(u"Plough").Build();
    for (bool emptyFolder : {false, true}) {
        SCOPED_TRACE(emptyFolder ? "empty folder" : "folder never set");
        if (emptyFolder) {
            ASSERT_EQ(publisher->put_TargetFolder(Text(u"")), S_OK);
        }
        VARIANT_BOOL ok = VARIANT_TRUE;
        // Having no folder is not reported as a failure: the flag alone says nothing was
        // published. A failed publish also gives S_OK and FALSE but adds error information.
        EXPECT_EQ(publisher->Publish(source.Get(), 0, 0, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_FALSE(TakeErrorInfo().present);
    }
    EXPECT_EQ(host.Log().Lines(), std::vector<std::string>{});
    EXPECT_TRUE(Names(target).empty());
}

TEST_F(Publisher, NullFlagPointerCreatesNoFile) {
    auto source = host.NewPublishSource().WithEntry(u"Plough").Build();
    SetTarget(target);
    // The folder is valid here, so the null flag pointer is the only thing that can keep the file
    // from being created.
    EXPECT_EQ(publisher->Publish(source.Get(), 0, 0, nullptr), E_POINTER);
    EXPECT_TRUE(Names(target).empty());
}

TEST_F(Publisher, MissingFolderGivesEFailWithoutErrorInformation) {
    auto source = host.NewPublishSource().WithEntry(u"Plough").Build();
    SetTarget(target / "missing");
    VARIANT_BOOL ok = VARIANT_TRUE;
    // Unlike the failures in the next test, a job file that cannot even be created shows in the
    // HRESULT itself.
    EXPECT_EQ(publisher->Publish(source.Get(), 0, 0, &ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(TakeErrorInfo().present);
    EXPECT_FALSE(fs::exists(target / "missing"));
}

// Failed publishes: S_OK, the flag FALSE, error information without a source, and the
// previous job file as it was, with nothing else left in the folder.
TEST_F(Publisher, FailedPublishReportsAndKeepsThePreviousFile) {
    struct Case {
        const char* name;
        bool nullSource;
        Fault fault;
        std::u16string description;
        bool renameFails = false;
    } cases[] = {
        {"null source", true, {}, u"Unexpected exception."},
        {"host call fails in the second pass", false, Fault::Fail(E_ACCESSDENIED, u"Owner is locked"),
         u"Owner is locked"},
        {"host call fails without a description", false, Fault::Fail(E_FAIL), u"Unknown Error"},
        {"job file cannot be put in place", false, {}, u"The job file could not be written.", true},
    };
    SetTarget(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults stay injected in the host across rounds, so the one from the row before would
        // otherwise fire in this one.
        host.ClearFaults();
        // The path may hold a file from the row before, and create_directory could not make a
        // folder in its place. remove_all also copes with a folder that has contents.
        fs::remove_all(jobFile);
        if (c.renameFails) {
            // A folder with something in it cannot be replaced by a rename, so everything up to
            // that last step succeeds.
            fs::create_directory(jobFile);
            WriteBytes(jobFile / "keep", "kept");
        } else {
            WriteBytes(jobFile, "the last good job file");
        }
        // The first owner is written, the second one's name fails.
        auto source = host.NewPublishSource().WithEntry(u"Plough").WithOwner(u"O1", u"Smith").WithOwner(u"O2",
                                                                                                  u"Jones").Build();
        // Neither owner has entries, so both names are read. Occurrence 2 is therefore Jones,
        // reached when Smith's record has already gone to the new file.
        if (c.fault.kind == Fault::Kind::Fail && !c.nullSource && !c.renameFails)
            host.Inject("IqeOwner.get_Name", c.fault, 2);

        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(publisher->Publish(c.nullSource ? nullptr : source.Get(), 0, 0, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_FALSE);
        ErrorText error = TakeErrorInfo();
        EXPECT_TRUE(error.present);
        if (c.renameFails) {
            // The system's reason follows (its words differ between the systems).
            EXPECT_EQ(error.description.rfind(c.description + u" ", 0), 0u) << error.description.size();
            // Longer than the fixed sentence plus its space, so at least one character of the
            // system's reason must follow.
            EXPECT_GT(error.description.size(), c.description.size() + 1);
        } else {
            // The host's own description is passed on unchanged; a failure without one becomes
            // "Unknown Error".
            EXPECT_EQ(error.description, c.description);
        }
        EXPECT_EQ(error.source, u"");
        // The one name is the old file or, in the rename case, the blocking folder; a leftover
        // temporary file would show up as a second.
        EXPECT_EQ(Names(target), std::set<std::string>{"JOBFILE.hx3"});
        if (c.renameFails) {
            EXPECT_EQ(ReadBytes(jobFile / "keep").value(), "kept");
        } else {
            EXPECT_EQ(JobFileBytes().value(), "the last good job file");
        }
    }
}

}  // namespace
