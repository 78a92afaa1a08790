// The task file: path splitting, dates, what it reads from its job when bound, the
// property object's column values, its host-facing properties and its dispatch side.

#include <gtest/gtest.h>

#include "driver/path_parts.h"
#include "host/checked_call.h"
#include "services/module_state.h"
#include "tests/driver/driver_fixture.h"

namespace {

using namespace drvtest;
using rec::Fault;
using rec::RecordingHost;

// Checks a task file object against jobs built in memory and a host that records what the object
// does to it. Two free-standing tests run tables through SplitPath and ToDate; the others share a
// fixture. There a test fills a job in a repository, binds a CConsoleFile to it, and reads the
// outcome through Facts(), the interface getters or the host's recorded objects. The job is
// complete before binding, since identity, texts and column values are derived from it. Later
// tests cover an object that was never bound, failed binding, stored selection and tag, interface
// lookup, and reference counts around Import.
TEST(PathParts, SplitsTheStandardWayInBothStyles) {
    struct Case {
        PathStyle style;
        std::u16string path, drive, folder, name, extension;
    };
    // The parts concatenate back to the input: the folder keeps its trailing separator and the
    // extension its dot. The split is at the last dot, so "a.b.ACF" gives "a.b" and ".ACF", but a
    // dot before the last separator does not count, as in "/a.dir/file". A leading dot leaves an
    // empty name.
    const Case cases[] = {
        {PathStyle::Windows, u"D:\\logs\\0042.acf", u"D:", u"\\logs\\", u"0042", u".acf"},
        {PathStyle::Windows, u"D:/logs/a.b.ACF", u"D:", u"/logs/", u"a.b", u".ACF"},
        {PathStyle::Windows, u"log", u"", u"", u"log", u""},
        {PathStyle::Posix, u"/media/card/0042.acf", u"", u"/media/card/", u"0042", u".acf"},
        {PathStyle::Posix, u"/media/card/log", u"", u"/media/card/", u"log", u""},
        {PathStyle::Posix, u"/media/.acf", u"", u"/media/", u"", u".acf"},
        // No drive and no '\' separator off Windows.
        {PathStyle::Posix, u"C:\\x\\y.acf", u"", u"", u"C:\\x\\y", u".acf"},
        {PathStyle::Posix, u"/a.dir/file", u"", u"/a.dir/", u"file", u""},
    };
    for (const Case& c : cases) {
        PathParts parts = SplitPath(c.path, c.style);
        EXPECT_EQ(parts.drive, c.drive) << N(c.path);
        EXPECT_EQ(parts.folder, c.folder) << N(c.path);
        EXPECT_EQ(parts.name, c.name) << N(c.path);
        EXPECT_EQ(parts.extension, c.extension) << N(c.path);
    }
    // The separator is added only when absent, so applying the function twice is harmless.
    EXPECT_EQ(WithTrailingSeparator(u"/media", PathStyle::Posix), u"/media/");
    EXPECT_EQ(WithTrailingSeparator(u"/media/", PathStyle::Posix), u"/media/");
    EXPECT_EQ(WithTrailingSeparator(u"C:\\media", PathStyle::Windows), u"C:\\media\\");
    EXPECT_EQ(WithTrailingSeparator(u"C:\\media\\", PathStyle::Windows), u"C:\\media\\");
}

// A DATE counts days from 30 December 1899, which makes 1 January 1970 day 25569. One day of 86400
// seconds earlier gives 25568, so negative input must work too.
TEST(ToDate, CountsFrom1970WithoutZoneShift) {
    EXPECT_DOUBLE_EQ(ToDate(0), 25569.0);
    EXPECT_DOUBLE_EQ(ToDate(-86400), 25568.0);
    // 1300000000 seconds are 15046 whole days plus 25600 seconds, which is 13 March 2011, 07:06:40
    // UTC. The third member is the day of the week, 0 for Sunday, and not the day of the month.
    SYSTEMTIME st{2011, 3, 0, 13, 7, 6, 40, 0};
    DATE expected = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &expected));
    EXPECT_DOUBLE_EQ(ToDate(1300000000), expected);
}

// The host is never passed to Bind, yet it records the property object that binding creates and
// can inject faults into that creation. Each test gets a new host and repository from the
// framework.
class ConsoleFileTest : public ::testing::Test {
protected:
    RecordingHost host;
    RepoBuilder repo;

    // Adds the standard job to the shared repository and returns it, so that a test can still
    // change it before binding. The interval supplies the start time; binding throws when that is
    // empty.
    clsJob& PloughJob() {
        clsJob& job = repo.Job(u"Plough", u"/logs/0042.acf");
        RepoBuilder::Set(job, u"terminal_id", u"T17");
        job.AddInterval(0, 5000, kBase);
        return job;
    }
};

// The id joins terminal, file name without extension, and task name with underscores. An empty
// terminal still leaves its underscore, giving "_0042_Plough", and an empty task name is replaced
// by "<NoName>" in both the id and taskName.
TEST_F(ConsoleFileTest, IdentityAndKeysComeFromTheJob) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::u16string>> attributes;
        // A key is the auto_id when both name and id are set, and the name when there is no id.
        // Without a name the key stays empty even if an id exists: id "7" alone gives "", with
        // "Hill" it gives "7".
        std::u16string id, taskName, farmKey, fieldKey;
    };
    const Case cases[] = {
        {"all set", {}, u"T17_0042_Plough", u"Plough", u"", u""},
        {"no name", {{u"name", u""}}, u"T17_0042_<NoName>", u"<NoName>", u"", u""},
        {"no terminal", {{u"terminal_id", u""}}, u"_0042_Plough", u"Plough", u"", u""},
        {"names without ids",
         {{u"ownership/farm/name", u"Hill"}, {u"ownership/farm_field/name", u"North"}},
         u"T17_0042_Plough", u"Plough", u"Hill", u"North"},
        {"names with ids",
         {{u"ownership/farm/name", u"Hill"}, {u"ownership/farm/auto_id", u"7"},
          {u"ownership/farm_field/name", u"North"}, {u"ownership/farm_field/auto_id", u"12"}},
         u"T17_0042_Plough", u"Plough", u"7", u"12"},
        {"ids without names",
         {{u"ownership/farm/auto_id", u"7"}, {u"ownership/farm_field/auto_id", u"12"}},
         u"T17_0042_Plough", u"Plough", u"", u""},
    };
    for (const Case& c : cases) {
        // A repository per row keeps attributes set for one case from leaking into the next.
        RepoBuilder fresh;
        clsJob& job = fresh.Job(u"Plough", u"/logs/0042.acf");
        RepoBuilder::Set(job, u"terminal_id", u"T17");
        job.AddInterval(0, 5000, kBase);
        // Applied after the defaults, so a row can blank out a value such as terminal_id.
        for (const auto& [path, value] : c.attributes) RepoBuilder::Set(job, path, value);
        CComRef<CConsoleFile> file = Bind(fresh.Repo());
        const TaskFacts& facts = file->Facts();
        EXPECT_EQ(facts.id, c.id) << c.what;
        EXPECT_EQ(facts.taskName, c.taskName) << c.what;
        EXPECT_EQ(facts.farmKey, c.farmKey) << c.what;
        EXPECT_EQ(facts.fieldKey, c.fieldKey) << c.what;
    }
}

// A text that was set is a copy, also when empty; one never set is a null text.
TEST_F(ConsoleFileTest, EmptyTextsAreCopiesOnceSet) {
    CComRef<CConsoleFile> unbound = CConsoleFile::Create();
    // A non-null start value proves that the getter really writes null instead of leaving the
    // argument untouched.
    BSTR text = reinterpret_cast<BSTR>(0x1);
    ASSERT_EQ(unbound->AsFile()->get_Extension(&text), S_OK);
    EXPECT_EQ(text, nullptr);

    PloughJob().sourcePath = u"/logs/0042";  // no extension
    CComRef<CConsoleFile> file = Bind(repo.Repo());
    bool null = true;
    ASSERT_EQ(file->AsFile()->get_Extension(&text), S_OK);
    // Null and empty BSTRs both read as empty text, so the separate flag is needed to tell them
    // apart.
    EXPECT_EQ(Take(text, &null), u"");
    EXPECT_FALSE(null);
}

TEST_F(ConsoleFileTest, HandsOutPathPartsAndFixedValues) {
    PloughJob();
    CComRef<CConsoleFile> file = Bind(repo.Repo());
    IqeFile* f = file->AsFile();
    BSTR text = nullptr;
    ASSERT_EQ(f->get_ID(&text), S_OK);
    EXPECT_EQ(Take(text), u"T17_0042_Plough");
    ASSERT_EQ(f->get_Path(&text), S_OK);
    EXPECT_EQ(Take(text), u"/logs/0042.acf");
    ASSERT_EQ(f->get_Folder(&text), S_OK);
    EXPECT_EQ(Take(text), u"/logs/");
    ASSERT_EQ(f->get_FileName(&text), S_OK);
    EXPECT_EQ(Take(text), u"0042");
    // The getter drops the dot: SplitPath yields ".acf" for this path, while the interface hands
    // out "acf".
    ASSERT_EQ(f->get_Extension(&text), S_OK);
    EXPECT_EQ(Take(text), u"acf");
    text = reinterpret_cast<BSTR>(0x1);
    ASSERT_EQ(f->get_ReservedText(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(f->get_OptionA(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // Null out pointers.
    EXPECT_EQ(f->get_ID(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Path(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Folder(nullptr), E_POINTER);
    EXPECT_EQ(f->get_FileName(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Extension(nullptr), E_POINTER);
    EXPECT_EQ(f->get_OptionA(nullptr), E_POINTER);
    EXPECT_EQ(f->get_ReservedText(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Properties(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Selected(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Tag(nullptr), E_POINTER);
}

TEST_F(ConsoleFileTest, FillsThePropertyObjectWithTheColumnValues) {
    clsJob& job = repo.Job(u"Plough", u"/logs/0042.acf");
    // The interval is added first because the explicit end time below has to replace whatever end
    // the job already has.
    job.AddInterval(0, 5000, kBase);  // start 1300000000 (07:06:40)
    RepoBuilder::Set(job, u"actual_data/end_time", u"1300060800");  // midnight of the next day
    RepoBuilder::Set(job, u"job_type", u"plowing");
    RepoBuilder::Set(job, u"job_status", u"complete");
    RepoBuilder::Set(job, u"ownership/farm/name", u"Hill");
    RepoBuilder::Set(job, u"ownership/farm_field/name", u"North");
    CComRef<CConsoleFile> file = Bind(repo.Repo());

    // One bind creates exactly one property object on the host; a second one here would mean
    // duplicate work.
    ASSERT_EQ(host.PropertySets().size(), 1u);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const rec::PropertyEntry& e : host.PropertySets()[0]->entries) {
        EXPECT_TRUE(e.second.empty());
        entries.emplace_back(N(e.name), N(e.value));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"TaskName", "Plough"},  {"FieldName", "North"},
        {"FarmName", "Hill"},    {"TaskType", "plowing"},
        {"Status", "complete"},  {"StartTime", "3/13/2011 7:06:40 AM"},
        {"EndTime", "3/14/2011"},
    };
    // Vectors are compared, so the order of the columns counts as well as their values. 1300060800
    // is exactly 15047 days, and a date at midnight is written without a time part, hence the bare
    // "3/14/2011".
    EXPECT_EQ(entries, expected);

    // get_Properties hands out the same object.
    CComRef<IqeProperties> properties;
    ASSERT_EQ(file->get_Properties(properties.Out()), S_OK);
    ASSERT_NE(rec::RecordedAs<rec::Properties>(properties.Get()), nullptr);
    // The returned pointer is traced back to its recorded object, and the label identifies it as
    // the one filled during binding.
    EXPECT_EQ(rec::RecordedAs<rec::Properties>(properties.Get())->Contents().label, host.PropertySets()[0]->label);
}

TEST_F(ConsoleFileTest, BindingFailsOnTimesThatAreNot32BitNumbers) {
    struct Case {
        std::u16string start;
        HRESULT hr;
    };
    // Empty text and words cannot be converted and give a type mismatch. 3000000000 is a number
    // but exceeds the signed 32-bit maximum of 2147483647, so it gives an overflow.
    const Case cases[] = {{u"", DISP_E_TYPEMISMATCH}, {u"soon", DISP_E_TYPEMISMATCH}, {u"3000000000", DISP_E_OVERFLOW}};
    for (const Case& c : cases) {
        RepoBuilder fresh;
        clsJob& job = fresh.Job(u"Plough");
        // A valid end time leaves the start time as the one value that can make binding fail.
        RepoBuilder::Set(job, u"actual_data/end_time", u"1300000000");
        RepoBuilder::Set(job, u"actual_data/start_time", c.start);
        CComRef<CConsoleFile> file = CConsoleFile::Create();
        try {
            // Initialize reports failure by throwing CHResultError, unlike the interface methods,
            // which return an HRESULT. Reaching the next line therefore means the bad time was
            // accepted.
            file->Initialize(fresh.Repo(), 0);
            ADD_FAILURE() << "no failure for " << N(c.start);
        } catch (const CHResultError& e) {
            EXPECT_EQ(e.Error(), c.hr) << N(c.start);
        }
    }
}

// The creation error does not come through: the injected E_OUTOFMEMORY surfaces as E_POINTER, the
// code for the missing object.
TEST_F(ConsoleFileTest, BindingWithoutAPropertyObjectFailsWithEPointer) {
    PloughJob();
    host.Inject("QELM.qeProperties.CreateInstance", Fault::Fail(E_OUTOFMEMORY));
    CComRef<CConsoleFile> file = CConsoleFile::Create();
    try {
        file->Initialize(repo.Repo(), 0);
        ADD_FAILURE() << "no failure";
    } catch (const CHResultError& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
    // After the failed bind the object still exists but holds no property object, so the getter
    // answers E_POINTER as it does on a file that was never bound.
    CComRef<IqeProperties> properties;
    EXPECT_EQ(file->get_Properties(properties.Out()), E_POINTER);
}

TEST_F(ConsoleFileTest, UnboundFileHandsOutNullTexts) {
    CComRef<CConsoleFile> file = CConsoleFile::Create();
    BSTR text = reinterpret_cast<BSTR>(0x1);
    bool null = false;
    ASSERT_EQ(file->get_ID(&text), S_OK);
    Take(text, &null);
    EXPECT_TRUE(null);
    CComRef<IqeProperties> properties;
    EXPECT_EQ(file->get_Properties(properties.Out()), E_POINTER);
    // Import of a file that was never bound is refused cleanly.
    EXPECT_EQ(file->Import(0), E_UNEXPECTED);
    // The message travels beside the HRESULT as error information, so callers get both a code and
    // a readable text.
    EXPECT_EQ(ErrorDescription(), "The task has no data to import.");
}

TEST_F(ConsoleFileTest, SelectionAndTagAreKept) {
    PloughJob();
    CComRef<CConsoleFile> file = Bind(repo.Repo());
    VARIANT_BOOL selected = VARIANT_TRUE;
    ASSERT_EQ(file->get_Selected(&selected), S_OK);
    EXPECT_EQ(selected, VARIANT_FALSE);
    ASSERT_EQ(file->put_Selected(VARIANT_TRUE), S_OK);
    ASSERT_EQ(file->get_Selected(&selected), S_OK);
    EXPECT_EQ(selected, VARIANT_TRUE);

    VARIANT tag;
    // The getter fills an uninitialised VARIANT, so it must overwrite without clearing the old
    // content. The empty result owns nothing, which is why the same variable can be reused below
    // without VariantClear.
    ASSERT_EQ(file->get_Tag(&tag), S_OK);
    EXPECT_EQ(tag.vt, VT_EMPTY);
    {
        // The inner scope destroys the caller's variant before the tag is read again; a tag that
        // merely shared the string would then point at freed memory.
        CVariant given = CVariant::Text(u"row 7");
        ASSERT_EQ(file->put_Tag(given.Get()), S_OK);
    }  // the task file keeps a copy of its own
    ASSERT_EQ(file->get_Tag(&tag), S_OK);
    ASSERT_EQ(tag.vt, VT_BSTR);
    EXPECT_EQ(KryBstrView(tag.bstrVal), u"row 7");
    // The caller owns the string it was handed and has to free it.
    VariantClear(&tag);

    VARIANT bad;
    VariantInit(&bad);
#ifdef _WIN32
    bad.vt = 15;  // the system copies arrays too; a type number no variant has it refuses
#else
    bad.vt = VT_ARRAY | VT_I4;
#endif
    // A variant that cannot be copied is refused with the copy error, not stored.
    EXPECT_EQ(file->put_Tag(bad), DISP_E_BADVARTYPE);
}

TEST_F(ConsoleFileTest, AnswersItsInterfacesAndHoldsTheModuleLock) {
    PloughJob();
    // Compared as a difference, because other live objects may already hold the module.
    const LONG locksBefore = GetLockCount();
    CComRef<CConsoleFile> file = Bind(repo.Repo());
    EXPECT_EQ(GetLockCount(), locksBefore + 1);

    CComRef<IUnknown> unknown, fileItf;
    ASSERT_EQ(file->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    ASSERT_EQ(file->QueryInterface(KryIidOf<IqeFile>(), fileItf.OutVoid()), S_OK);
    // COM identity requires one and the same IUnknown pointer per object. Here it coincides with
    // the IqeFile pointer, so the IUnknown answer comes from that base.
    EXPECT_EQ(unknown.Get(), fileItf.Get());
    CComRef<IDispatch> dispatch;
    CComRef<IKRYFile> own;
    ASSERT_EQ(file->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    ASSERT_EQ(file->QueryInterface(KryIidOf<IKRYFile>(), own.OutVoid()), S_OK);
    // IDispatch is reachable through IKRYFile, and both queries must lead to the same base
    // subobject.
    EXPECT_EQ(static_cast<IDispatch*>(own.Get()), dispatch.Get());
    CComRef<IUnknown> none;
    EXPECT_EQ(file->QueryInterface(KryIidOf<IqeQELD>(), none.OutVoid()), E_NOINTERFACE);

    CComRef<ISupportErrorInfo> support;
    ASSERT_EQ(file->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(KryIidOf<IqeFile>()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(KryIidOf<IKRYFile>()), S_OK);
    // S_FALSE, not an error code, is the answer for an interface without rich error information.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    // The dispatch side has no type information to work with.
    UINT count = 0;
    ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x1);
    // Which code comes back depends on how the type library lookup fails, so either is accepted
    // and kept for comparison with the calls below. The out pointer must be nulled on failure.
    const HRESULT lookup = dispatch->GetTypeInfo(0, 0, &info);
    EXPECT_TRUE(lookup == TYPE_E_LIBNOTREGISTERED || lookup == TYPE_E_ELEMENTNOTFOUND) << std::hex << lookup;
    EXPECT_EQ(info, nullptr);
    // The count is 1, so index 0 is the only valid one; a bad index is reported with its own code
    // instead of the lookup error.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    char16_t name[] = u"Import";
    LPOLESTR names[] = {KrySysText(name)};
    DISPID id = 0;
    // Name lookup and Invoke both depend on the type information, so they fail with the very code
    // that GetTypeInfo returned.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), lookup);
    DISPPARAMS none_params{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none_params, nullptr, nullptr, nullptr), lookup);

    // Each of these references keeps the object alive, and the module lock goes only with the
    // object. All must be dropped before the count is compared.
    unknown.Reset(), fileItf.Reset(), dispatch.Reset(), own.Reset(), support.Reset();
    file.Reset();
    EXPECT_EQ(GetLockCount(), locksBefore);
}

TEST_F(ConsoleFileTest, TargetAndProgressKeepOnlyTheirInterfaces) {
    PloughJob();
    CComRef<CConsoleFile> file = Bind(repo.Repo());
    CComRef<rec::ImportTarget> target = host.NewImportTarget();
    CComRef<rec::Progress> progress = host.NewProgress();
    // A progress object is no import target: the target stays empty.
    EXPECT_EQ(file->putref_Target(progress->Unknown()), S_OK);
    EXPECT_EQ(file->putref_Progress(nullptr), S_OK);
    EXPECT_EQ(file->Import(0), E_POINTER);
    // Drops the error information left by the failed import so that it cannot be mistaken for that
    // of a later call.
    ClearErrorInfo();
    // The one reference is the test's own: the rejected target assignment must not have kept any.
    EXPECT_EQ(progress->Refs(), 1u);

    EXPECT_EQ(file->putref_Target(target->Unknown()), S_OK);
    EXPECT_EQ(file->putref_Progress(progress->Unknown()), S_OK);
    // Two references are the test's and the file's, so a count of 1 later on means the file has
    // let go.
    EXPECT_EQ(target->Refs(), 2u);
    EXPECT_EQ(progress->Refs(), 2u);
    EXPECT_EQ(file->Import(0), S_OK);
    // The progress object is released at the end of the import; the target is kept.
    EXPECT_EQ(progress->Refs(), 1u);
    EXPECT_EQ(target->Refs(), 2u);
    // Null is a valid argument and is the way to make the file release its target.
    EXPECT_EQ(file->putref_Target(nullptr), S_OK);
    EXPECT_EQ(target->Refs(), 1u);
}

}  // namespace
