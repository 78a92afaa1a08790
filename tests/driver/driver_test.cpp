// The driver: creation (plain and aggregated), its plain properties, the task view's
// columns, the medium scan and the import of the selected tasks, with the recording
// host's call log as the witness.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "driver/driver_ids.h"
#include "driver/path_parts.h"
#include "services/module_state.h"
#include "tests/driver/driver_fixture.h"

namespace {

using namespace drvtest;
using rec::Fault;
using rec::RecordingHost;

// An outer object aggregating the driver.
class Outer final : public IUnknown {
public:
    // Identity stays with the outer object: a request for IUnknown is answered here, and other
    // interfaces go to the inner driver's own IUnknown. If that one were asked for IUnknown
    // instead, a client could tell two objects apart, against COM's identity rule.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    // Counting only: the object lives on the test's stack, so a count of zero deletes nothing and
    // the test can read `refs` at any moment.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    // The driver's own IUnknown, filled in by the creation call. It carries one reference, which
    // the test gives back by hand.
    IUnknown* inner = nullptr;
    ULONG refs = 1;
};

TEST(DriverCreation, PlainOrAggregated) {
    // The lock count is compared with its value at the start, so objects held elsewhere in the
    // process do not matter.
    const LONG locks = GetLockCount();
    EXPECT_EQ(CreateKRYDriver(nullptr, KryIidOf<IqeQELD>(), nullptr), E_POINTER);
    // A non-null start value makes the null check below meaningful: the failing creation has to
    // clear the pointer itself.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateKRYDriver(nullptr, KryIidOf<IqeFile>(), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GetLockCount(), locks);

    Outer outer;
    // COM lets an outer object ask only for IUnknown at creation, because it needs the inner
    // object's own, non-delegating one. Asking for the driver interface directly is therefore
    // refused.
    EXPECT_EQ(CreateKRYDriver(&outer, KryIidOf<IqeQELD>(), &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CreateKRYDriver(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    EXPECT_EQ(GetLockCount(), locks + 1);
    {
        // Interfaces of the inner object count on the outer one and answer for it.
        CComRef<IqeQELD> driver;
        // The reference is counted on the outer object: 1 from its construction and 1 for `driver`
        // make 2. `identity` adds another below, and the end of the block returns both, which
        // brings the count back to 1.
        ASSERT_EQ(outer.QueryInterface(KryIidOf<IqeQELD>(), driver.OutVoid()), S_OK);
        EXPECT_EQ(outer.refs, 2u);
        CComRef<IUnknown> identity;
        ASSERT_EQ(driver->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
        VARIANT_BOOL flag = VARIANT_FALSE;
        EXPECT_EQ(driver->get_OptionA(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
    }
    EXPECT_EQ(outer.refs, 1u);
    // This Release reaches the inner object's own count, not the outer one. At zero the driver
    // goes away and gives back its module lock.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(GetLockCount(), locks);
}

// Common ground of the driver tests: a driver created without an outer object, a decoder
// configuration in the host's registry, and the host's view, import target and progress to pass to
// it. Tests write datalogs under Media(), scan them into `view`, and may then import from its task
// list into `target`.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateKRYDriver(nullptr, KryIidOf<IqeQELD>(), driver.OutVoid()), S_OK);
        ConfigureDecoder(host);
    }

    // Reaches behind the interface for what it does not offer, such as Repositories(). The cast
    // holds because the fixture's driver comes straight from CreateKRYDriver. It must not be used
    // once `driver` has been reset.
    CKRYDriver& Driver() { return *static_cast<CKRYDriver*>(driver.Get()); }
    std::filesystem::path Media() const { return host.Folder() / "media"; }

    HRESULT Read(const std::filesystem::path& path) { return ReadText(path.u16string()); }
    // A scan, with what the module wrote to standard output meanwhile.
    HRESULT ReadCapturing(std::u16string_view path, std::string& output) {
        // Flushing first keeps text that was already buffered out of the capture; the flush after
        // the scan brings the module's own text into it. Nothing between start and end of the
        // capture may leave the function early, or standard output would stay redirected.
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        HRESULT hr = ReadText(path);
        std::fflush(stdout);
        output = ::testing::internal::GetCapturedStdout();
        return hr;
    }
    HRESULT ReadText(std::u16string_view path) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        // The temporary Text lives until the end of the full expression, so the BSTR is valid
        // during the call and freed after it. The flag is dropped here; tests that care about it
        // call ReadMedium themselves.
        return driver->ReadMedium(view.Get(), Text(path), nullptr, &ok);
    }
    HRESULT ImportAll(IqeProgress* steps, VARIANT_BOOL* ok) {
        return driver->ImportTasks(target->Unknown(), &view->Tasks(), steps, ok);
    }

    // Takes the getter as a member pointer, so one helper serves each text property of a task
    // file. `text` starts as null, which leaves Take a defined pointer even if the getter fails
    // without writing.
    static std::u16string Get(IqeFile* file, HRESULT (STDMETHODCALLTYPE IqeFile::*getter)(BSTR*)) {
        BSTR text = nullptr;
        EXPECT_EQ((file->*getter)(&text), S_OK);
        return Take(text);
    }
    std::vector<std::string> ListedIds() const {
        std::vector<std::string> ids;
        for (const CComRef<IqeFile>& file : view->Tasks().Files()) ids.push_back(N(Get(file.Get(), &IqeFile::get_ID)));
        return ids;
    }
    std::vector<std::u16string> ListedPaths() const {
        std::vector<std::u16string> paths;
        for (const CComRef<IqeFile>& file : view->Tasks().Files()) paths.push_back(Get(file.Get(), &IqeFile::get_Path));
        return paths;
    }

    // Declared first because the initialisers below call it. Members are destroyed in reverse
    // order, so the driver, view, target and progress references are released while the host still
    // exists.
    RecordingHost host;
    CComRef<IqeQELD> driver;
    CComRef<rec::TaskView> view = host.NewTaskView();
    CComRef<rec::ImportTarget> target = host.NewImportTarget();
    CComRef<rec::Progress> progress = host.NewProgress();
};

TEST_F(DriverTest, PlainProperties) {
    BSTR text = nullptr;
    ASSERT_EQ(driver->get_Name(&text), S_OK);
    EXPECT_EQ(Take(text), u"Vexa Driver");
    ASSERT_EQ(driver->get_Version(&text), S_OK);
    EXPECT_EQ(Take(text), GetVersionText());
    ASSERT_EQ(driver->get_Language(&text), S_OK);
    EXPECT_EQ(Take(text), u"EN");
    EXPECT_EQ(driver->put_Language(Text(u"EN")), S_OK);

    bool null = false;
    ASSERT_EQ(driver->get_Note(&text), S_OK);
    // A null BSTR and an empty one both read as empty text, so the flag is what shows that the
    // note starts out as null.
    Take(text, &null);
    EXPECT_TRUE(null);
    ASSERT_EQ(driver->put_Note(Text(u"left by the host")), S_OK);
    ASSERT_EQ(driver->get_Note(&text), S_OK);
    EXPECT_EQ(Take(text), u"left by the host");

    using Getter = HRESULT (STDMETHODCALLTYPE IqeQELD::*)(VARIANT_BOOL*);
    const std::pair<Getter, VARIANT_BOOL> flags[] = {
        {&IqeQELD::get_OptionA, VARIANT_TRUE},  {&IqeQELD::get_OptionB, VARIANT_FALSE},
        {&IqeQELD::get_OptionC, VARIANT_FALSE}, {&IqeQELD::get_OptionD, VARIANT_FALSE},
        {&IqeQELD::IsOptionD, VARIANT_FALSE},   {&IqeQELD::get_OptionE, VARIANT_FALSE},
        {&IqeQELD::IsOptionE, VARIANT_FALSE},
    };
    for (const auto& [getter, expected] : flags) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that returned S_OK
        // without writing would be noticed. The reserved value below starts at 7 for the same
        // reason.
        VARIANT_BOOL value = 7;
        EXPECT_EQ((driver.Get()->*getter)(&value), S_OK);
        EXPECT_EQ(value, expected);
        EXPECT_EQ((driver.Get()->*getter)(nullptr), E_POINTER);
    }
    LONG reserved = 7;
    EXPECT_EQ(driver->get_ReservedValue(&reserved), S_OK);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(driver->get_ReservedValue(nullptr), E_POINTER);
    EXPECT_EQ(driver->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(driver->get_Version(nullptr), E_POINTER);
    EXPECT_EQ(driver->get_Language(nullptr), E_POINTER);
    EXPECT_EQ(driver->get_Note(nullptr), E_POINTER);

    // The driver hands out IDispatch but implements none of its four methods, so clients have to
    // call through the interface's own method table and cannot bind by name.
    CComRef<IDispatch> dispatch;
    ASSERT_EQ(driver->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(dispatch->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    CComRef<ISupportErrorInfo> support;
    ASSERT_EQ(driver->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(KryIidOf<IqeQELD>()), S_OK);
    // S_FALSE is a success code meaning "no" here. Clients ask this before relying on the thread's
    // error information for an interface.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(DriverTest, DefineColumnsDeclaresKeyFieldsAndColumns) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(driver->DefineColumns(view.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    const std::vector<std::string> expected = {
        "IqeTaskView#1.Prepare(0)",
        "IqeTaskView#1.AddKeyField(\"Task\", \"Task Type\", \"Task name\") -> KeyField#1",
        "IqeTaskView#1.AddKeyField(\"SerialNumber\", \"Serial Number\", \"Machine serial number\") -> KeyField#2",
        "IqeTaskView#1.AddKeyField(\"Farm\", \"Farm Name\", \"Farm name\") -> KeyField#3",
        "IqeTaskView#1.AddKeyField(\"Field\", \"Field Name\", \"Field name\") -> KeyField#4",
        "IqeTaskView#1.AddKeyField(\"Commodity\", \"Commodity Name\", \"Commodity name\") -> KeyField#5",
        "IqeTaskView#1.AddColumn(\"TaskName\", \"Task Name\", 45, 1, -1) -> Column#1",
        "IqeTaskView#1.AddColumn(\"FieldName\", \"Field Name\", 150, 0, -1) -> Column#2",
        "IqeTaskView#1.AddColumn(\"FarmName\", \"Farm Name\", 150, 0, -1) -> Column#3",
        "IqeTaskView#1.AddColumn(\"TaskType\", \"Task Type\", 80, 0, -1) -> Column#4",
        "IqeTaskView#1.AddColumn(\"Status\", \"Status\", 80, 0, -1) -> Column#5",
        "IqeTaskView#1.AddColumn(\"StartTime\", \"Start Time\", 120, 0, -1) -> Column#6",
        "IqeTaskView#1.AddColumn(\"EndTime\", \"End Time\", 120, 0, -1) -> Column#7",
    };
    // The whole log is compared, so an additional call, a missing one or a changed order fails the
    // test. The calls with bad arguments come afterwards and cannot disturb it.
    EXPECT_EQ(host.Log().Lines(), expected);

    EXPECT_EQ(driver->DefineColumns(view.Get(), nullptr), E_POINTER);
    EXPECT_EQ(driver->DefineColumns(nullptr, &ok), E_INVALIDARG);
}

TEST_F(DriverTest, DefineColumnsEndsAtAFailingViewCall) {
    // The third AddColumn fails. All five key fields and the first two columns are already in the
    // view and stay there: nothing is rolled back. `ok` starts as true to show that the failing
    // call resets it.
    host.Inject("IqeTaskView.AddColumn", Fault::Fail(E_ACCESSDENIED, u"View is read-only"), 3);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(driver->DefineColumns(view.Get(), &ok), E_ACCESSDENIED);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(ErrorDescription(), "View is read-only");
    EXPECT_EQ(view->KeyFields().size(), 5u);
    EXPECT_EQ(view->Columns().size(), 2u);
}

TEST_F(DriverTest, ReadMediumOnMissingAndEmptyPlaces) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // A path that does not exist, like a null path below, is no error: the scan succeeds with an
    // empty list. A folder that exists but holds no datalog gives S_FALSE instead.
    EXPECT_EQ(driver->ReadMedium(view.Get(), Text(u"/no/such/medium"), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(view->Tasks().Items().empty());
    EXPECT_EQ(driver->ReadMedium(view.Get(), nullptr, nullptr, &ok), S_OK);

    std::filesystem::create_directories(Media());
    WriteTwoJobLog(Media() / "log.txt", u"Plough", u"Sow");  // not a datalog's name
    EXPECT_EQ(Read(Media()), S_FALSE);
    EXPECT_TRUE(view->Tasks().Items().empty());
    // One Prepare(0) for each of the three scans so far, so the view is prepared even when nothing
    // is found.
    EXPECT_EQ(view->Prepares(), (std::vector<LONG>{0, 0, 0}));

    EXPECT_EQ(driver->ReadMedium(view.Get(), Text(u"/x"), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(driver->ReadMedium(nullptr, Text(u"/x"), nullptr, &ok), E_INVALIDARG);
}

TEST_F(DriverTest, ReadMediumListsEveryJobOfEveryDatalogInOrder) {
    WriteTwoJobLog(Media() / "a.acf", u"Plough", u"Sow");
    WriteTwoJobLog(Media() / "B.ACF", u"Harrow", u"Roll");
    // A folder of that name is no datalog: it is left out, with a line on standard output.
    std::filesystem::create_directories(Media() / "c.acf");
    // An ID joins the terminal, the file name without extension and the job, as in T17, a and
    // Plough. The extension matches in either case, and a.acf comes before B.ACF, which a plain
    // comparison of character codes would turn round.
    const std::vector<std::string> expected = {"T17_a_Plough", "T17_a_Sow", "T17_B_Harrow", "T17_B_Roll"};
    const std::u16string folder = Media().u16string();
    const std::u16string sep(1, FolderSeparator());
    // With or without a trailing separator the folder must give the same paths, with no doubled
    // separator. Each round uses a fresh view, so its list holds the tasks of that scan alone.
    for (const std::u16string& medium : {folder, folder + sep}) {
        CComRef<rec::TaskView> fresh = host.NewTaskView();
        view = fresh;
        std::string output;
        ASSERT_EQ(ReadCapturing(medium, output), S_OK) << N(medium);
        EXPECT_EQ(output, "Skipping " + N(folder + sep + u"c.acf") + ": not a regular file\n");
        EXPECT_EQ(ListedIds(), expected) << N(medium);
        EXPECT_EQ(ListedPaths(), (std::vector<std::u16string>{folder + sep + u"a.acf", folder + sep + u"a.acf",
                                                               folder + sep + u"B.ACF", folder + sep + u"B.ACF"}));
        // Listed tasks start out selected, so an import right after a scan takes all of them
        // unless the user deselects some.
        for (const CComRef<IqeFile>& file : view->Tasks().Files()) {
            VARIANT_BOOL selected = VARIANT_FALSE;
            ASSERT_EQ(file->get_Selected(&selected), S_OK);
            EXPECT_EQ(selected, VARIANT_TRUE);
        }
        // Still 2 after the second round, not 4: a scan replaces the repositories of the one
        // before.
        EXPECT_EQ(Driver().Repositories().size(), 2u);
    }
    // Two rounds of two datalogs with two jobs each: 2 * 2 * 2 = 8.
    EXPECT_EQ(host.Log().Count("IqeTaskList.Add"), 8u);
}

TEST_F(DriverTest, ReadMediumOnASingleFileOfAnyName) {
    WriteTwoJobLog(Media() / "log.dat", u"Plough", u"Sow");
    // The extension only filters the contents of a folder. A file named directly is read whatever
    // it is called.
    ASSERT_EQ(Read(Media() / "log.dat"), S_OK);
    EXPECT_EQ(ListedIds(), (std::vector<std::string>{"T17_log_Plough", "T17_log_Sow"}));
    IqeFile* first = view->Tasks().Files()[0].Get();
    // The folder keeps its trailing separator and the extension comes without its dot, so a caller
    // joining the parts has to add only the dot.
    EXPECT_EQ(Get(first, &IqeFile::get_Folder), Media().u16string() + FolderSeparator());
    EXPECT_EQ(Get(first, &IqeFile::get_Extension), u"dat");
}

#ifndef _WIN32
// Pipes and devices as Linux makes them (mkfifo, /dev): opening a pipe would block the
// scan until a writer came, and /dev/zero never ends.
TEST_F(DriverTest, ReadMediumReadsRegularFilesOnly) {
    WriteTwoJobLog(Media() / "a.acf", u"Plough", u"Sow");
    // A link to a datalog elsewhere is read as that datalog.
    WriteTwoJobLog(host.Folder() / "elsewhere" / "log.bin", u"Harrow", u"Roll");
    // The link's own name decides whether it is taken and what the IDs contain (T17_b_Harrow, not
    // T17_log_Harrow), while the check for a regular file looks at what it points to.
    std::filesystem::create_symlink(host.Folder() / "elsewhere" / "log.bin", Media() / "b.acf");
    const std::filesystem::path pipe = Media() / "c.acf";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    std::string output;
    ASSERT_EQ(ReadCapturing(Media().u16string(), output), S_OK);
    EXPECT_EQ(output, "Skipping " + pipe.string() + ": not a regular file\n");
    EXPECT_EQ(ListedIds(), (std::vector<std::string>{"T17_a_Plough", "T17_a_Sow", "T17_b_Harrow", "T17_b_Roll"}));

    // The one path of a scan: the scan fails and says why.
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"), pipe.string()}) {
        SCOPED_TRACE(path);
        CComRef<rec::TaskView> fresh = host.NewTaskView();
        view = fresh;
        // Clears what an earlier call may have left, so the description checked below can only
        // come from this scan.
        ClearErrorInfo();
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(driver->ReadMedium(view.Get(), Text(U(path)), nullptr, &ok), E_FAIL);
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(ErrorDescription(), "Not a regular file: " + path);
        EXPECT_TRUE(view->Tasks().Items().empty());
        // The folder scan above succeeded and filled the repositories, so an empty list here shows
        // that a refused path also drops the earlier scan's data.
        EXPECT_TRUE(Driver().Repositories().empty());
    }
}
#endif

TEST_F(DriverTest, ReadMediumFailures) {
    // A job name the job model refuses: the whole scan fails with its message.
    WriteTwoJobLog(Media() / "a.acf", std::u16string(51, u'J'), u"Sow");
    ClearErrorInfo();
    EXPECT_EQ(Read(Media()), E_FAIL);
    EXPECT_EQ(ErrorDescription(), "The text value is too long for attribute name");
    // The repository of the refused datalog remains with the driver after the failure, unlike a
    // path that is no regular file, which leaves none.
    EXPECT_EQ(Driver().Repositories().size(), 1u);

    // A failing task list call: its result, without error information.
    std::filesystem::remove(Media() / "a.acf");
    WriteTwoJobLog(Media() / "a.acf", u"Plough", u"Sow");
    // The second Add fails, so the first task stays in the list. The injected description is lost
    // on this path, whereas DefineColumns passes on the one from the view.
    host.Inject("IqeTaskList.Add", Fault::Fail(E_ACCESSDENIED, u"List is full"), 2);
    EXPECT_EQ(Read(Media()), E_ACCESSDENIED);
    EXPECT_EQ(ErrorDescription(), "<none>");
    EXPECT_EQ(view->Tasks().Items().size(), 1u);
    host.ClearFaults();

    // No document behind the view: the method's own guard reports it.
    host.Inject("IqeTaskView.get_Document", Fault::Null());
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(driver->ReadMedium(view.Get(), Text(Media().u16string()), nullptr, &ok), E_POINTER);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(ErrorDescription(), "Unknown Error");
}

TEST_F(DriverTest, TaskFilesOfAnEarlierScanKeepTheirData) {
    WriteTwoJobLog(Media() / "a.acf", u"Plough", u"Sow");
    ASSERT_EQ(Read(Media()), S_OK);
    std::vector<CComRef<IqeFile>> earlier = view->Tasks().Files();
    // A weak pointer watches the first repository without keeping it alive, so whether it survives
    // depends on the task files alone.
    std::weak_ptr<clsJobRepository> first = Driver().Repositories().at(0);

    // The second scan replaces the driver's repositories.
    std::filesystem::remove(Media() / "a.acf");
    WriteTwoJobLog(Media() / "b.acf", u"Harrow", u"Roll");
    CComRef<rec::TaskView> fresh = host.NewTaskView();
    view = fresh;
    ASSERT_EQ(Read(Media()), S_OK);
    ASSERT_EQ(Driver().Repositories().size(), 1u);
    EXPECT_NE(Driver().Repositories()[0], first.lock());
    // ... and the driver itself may go: the earlier task file still imports its own job.
    driver.Reset();
    // Also gives the comparison above its worth: had the repository been gone, lock() would have
    // returned null and differed from the new one anyway.
    ASSERT_FALSE(first.expired());

    CComRef<IKRYFile> task;
    ASSERT_EQ(earlier[0]->QueryInterface(KryIidOf<IKRYFile>(), task.OutVoid()), S_OK);
    // The task file gets its target here directly, without the driver, which no longer exists for
    // this test.
    ASSERT_EQ(task->putref_Target(target->Unknown()), S_OK);
    EXPECT_EQ(task->Import(0), S_OK);
    ASSERT_EQ(target->MadeTasks().size(), 1u);
    EXPECT_EQ(target->MadeTasks()[0]->key, u"T17_a_Plough");
    EXPECT_EQ(target->MadeTasks()[0]->Records().size(), 1u);  // rows at 1000, 1600, 2500 ms

    // The last owners of the first repository are let go here. The import target and the tasks
    // made in it still exist, so the expiry also shows that they hold no share in the repository.
    task.Reset();
    earlier.clear();
    view.Reset();
    fresh.Reset();
    EXPECT_TRUE(first.expired());
}

// Starts each import test with four listed and selected tasks in the order Plough, Sow, Harrow,
// Roll. The log is cleared after the scan, so later counts cover the import only.
class ImportTasksTest : public DriverTest {
protected:
    void SetUp() override {
        // Has to come first: the scan below needs the driver and the decoder configuration it sets
        // up.
        DriverTest::SetUp();
        WriteTwoJobLog(Media() / "a.acf", u"Plough", u"Sow");
        WriteTwoJobLog(Media() / "b.acf", u"Harrow", u"Roll");
        ASSERT_EQ(Read(Media()), S_OK);
        ASSERT_EQ(view->Tasks().Files().size(), 4u);
        host.Log().Clear();
    }
    // Flags go by list position. `files` holds references to the same task objects, so the change
    // reaches the view's list. Fewer flags than files leave the rest selected, and too many make
    // at() throw.
    void Select(std::initializer_list<bool> which) {
        auto files = view->Tasks().Files();
        std::size_t i = 0;
        for (bool selected : which) files.at(i++)->put_Selected(selected ? VARIANT_TRUE : VARIANT_FALSE);
    }
    std::vector<std::string> ImportedKeys() const {
        std::vector<std::string> keys;
        for (const auto& task : target->MadeTasks()) keys.push_back(N(task->key));
        return keys;
    }
    std::vector<std::string> SensorMachines() const {
        std::vector<std::string> keys;
        for (const auto& machine : target->MadeMachines())
            if (machine->type == u"SensorMachine") keys.push_back(N(machine->key));
        return keys;
    }
};

TEST_F(ImportTasksTest, ImportsTheSelectedTasksWithBatchIndexes) {
    Select({false, true, false, true});
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ImportAll(progress.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(ImportedKeys(), (std::vector<std::string>{"T17_a_Sow", "T17_b_Roll"}));
    // The number counts the imported tasks, not their places in the list: Sow and Roll sit at
    // positions 1 and 3 but get 0 and 1.
    EXPECT_EQ(SensorMachines(), (std::vector<std::string>{"SensorMachine0", "SensorMachine1"}));
    ASSERT_EQ(progress->Begins().size(), 1u);
    EXPECT_EQ(progress->Begins()[0].kind, 2);
    EXPECT_EQ(progress->Begins()[0].minimum, 0.0);
    // Each selected task has a stretch of 100, so two of the four give 200. Deselected tasks take
    // no share.
    EXPECT_EQ(progress->Begins()[0].maximum, 200.0);
    // Each "Sow"/"Roll" job has two rows counted 2: steps at 0 and 50 of its stretch,
    // the stretch's end, then the driver's own step.
    EXPECT_EQ(progress->Steps(), (std::vector<double>{0, 50, 100, 100, 100, 150, 200, 200}));
    EXPECT_EQ(progress->Ends(), 1);
}

TEST_F(ImportTasksTest, WithoutProgressAndWithDispatchItems) {
    view->Tasks().SetEnumerateAsDispatch(true);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ImportAll(nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(ImportedKeys().size(), 4u);
    EXPECT_EQ(host.Log().Count("IqeProgress"), 0u);
    // The driver reads a newly obtained enumerator from its start without resetting it.
    EXPECT_EQ(host.Log().Count("IEnumVARIANT.Reset"), 0u);
}

TEST_F(ImportTasksTest, StoppedImportEndsTheBatch) {
    // Step(100) comes from the first import's end, the driver, then the second import's first row.
    host.Inject("IqeProgress.Step(100)", Fault::False(), 3);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(ImportAll(progress.Get(), &ok), S_FALSE);
    // A stop inside an import counts as a cancelled batch: S_FALSE, a false flag and no End on the
    // progress. The second task had already been made when its first row was reported, hence two
    // keys.
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(progress->Ends(), 0);
    EXPECT_EQ(ImportedKeys().size(), 2u);
}

TEST_F(ImportTasksTest, ProgressAskingToStopBetweenImports) {
    // The second Step(100) is the driver's own, after the first import has finished. A stop there
    // ends the batch in good order, with S_OK, a true flag and End called, and only the remaining
    // tasks are left out.
    host.Inject("IqeProgress.Step(100)", Fault::False(), 2);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(ImportAll(progress.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(progress->Ends(), 1);
    EXPECT_EQ(ImportedKeys(), (std::vector<std::string>{"T17_a_Plough"}));
}

TEST_F(ImportTasksTest, FailingImportEndsTheBatchWithItsResult) {
    host.Inject("IqeImportTarget.AddTask", Fault::Fail(E_ACCESSDENIED, u"No room for tasks"), 2);
    VARIANT_BOOL ok = VARIANT_TRUE;
    ClearErrorInfo();
    EXPECT_EQ(ImportAll(progress.Get(), &ok), E_ACCESSDENIED);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(ErrorDescription(), "No room for tasks");
    EXPECT_EQ(progress->Ends(), 0);
    // The task imported before the failure stays in the target; the batch is not undone.
    EXPECT_EQ(ImportedKeys().size(), 1u);
}

TEST_F(ImportTasksTest, BadArgumentsAndListItems) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(driver->ImportTasks(target->Unknown(), &view->Tasks(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(driver->ImportTasks(nullptr, &view->Tasks(), nullptr, &ok), E_INVALIDARG);
    // The flag is reset even though the target is refused, so callers do not read a stale true
    // after a failure.
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(driver->ImportTasks(target->Unknown(), nullptr, nullptr, &ok), E_INVALIDARG);

    host.Inject("IqeTaskList.get__NewEnum", Fault::Null());
    EXPECT_EQ(ImportAll(progress.Get(), &ok), E_POINTER);
    host.ClearFaults();

    // An item that is no task file.
    view->Tasks().AppendItem(CVariant::Long(5).Get(), "5");
    ClearErrorInfo();
    EXPECT_EQ(ImportAll(nullptr, &ok), E_POINTER);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(ErrorDescription(), "Unknown Error");
    // The earlier calls in this test ended before importing anything, so all four keys come from
    // the last one. Items are checked as they are reached, not before the batch begins.
    EXPECT_EQ(ImportedKeys().size(), 4u);  // the tasks listed before it
}

}  // namespace
