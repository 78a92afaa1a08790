#pragma once
// The recording host: test doubles of every outside interface the module calls (the
// host application's objects and the unit-of-measure component). Every call made on
// them goes, with its arguments and result, into one ordered call log, and every object
// keeps what it was given, so a test can assert both the exact calls and the results.
//
// Making one
//   rec::RecordingHost host;    // one at a time per process
// points KRYQEL_REGISTRY at a fresh registry file in a temporary folder (host.Folder(),
// removed at the end; write other registry values after making the host), writes
// HKCR\QELM.qeProperties\CLSID and HKCR\uvkUOMEngine.uvkUOMFactory\CLSID there and
// registers the two class objects in-process (CoRegisterClassObject), so that
// CreateByProgId<IqeProperties>(kPropertiesProgId) and
// CreateByProgId<IuvkUOMFactory>(kUomFactoryProgId) make recording objects. The
// destructor revokes them and restores KRYQEL_REGISTRY.
// On Windows the registry is the system's: the host points HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT of the process at scratch keys (testsupport::ScopedTestRegistry)
// and also writes the two ProgIDs where the component runtime itself reads them
// (testsupport::SharedComClasses); RegistryPath() then names no file.
//
// The objects a test hands to the module:
//   CComRef<rec::TaskView> view = host.NewTaskView();        // with its document and task list
//   CComRef<rec::Progress> progress = host.NewProgress();
//   CComRef<rec::ImportTarget> target = host.NewImportTarget();  // catalog, maps, factories
//   CComRef<rec::PublishSource> source = host.NewPublishSource()
//       .WithNode(u"F1", u"Farm One", kNodeLevelFarm)
//       .WithNode(u"P1", u"North", kNodeLevelField, u"F1")  // parent key last
//       .WithRef(u"R1", u"Wheat")
//       .WithEntry(u"Job 1", u"P1", u"R1")                   // selected unless told
//       .WithOwner(u"O1", u"Smith", u"F1").WithAlias(u"O1", u"J. Smith")
//       .Build();
// Pass them as their interface: view.Get() converts to IqeTaskView*, target->Unknown()
// gives the IUnknown of an object. After the calls, read what the module did through
// the accessors of rec_objects.h: view->KeyFields(), view->Tasks().Files(),
// target->MadeMachines(), target->MadeTasks()[0]->Records(), progress->Steps(),
// host.PropertySets() (the contents of every property object, also after it is gone).
//
// The log (host.Log())
// One line per call, in call order: object, method, arguments, and " -> " with the
// result when the call has an out value or failed:
//   IqeTaskView#1.Prepare(0)
//   IqeTaskView#1.AddColumn("TaskName", "Task Name", 45, 1, -1) -> Column#1
//   QELM.qeProperties.CreateInstance() -> IqeProperties#1
//   IqeProperties#1.Add("TaskName", "", "Plough") -> Property#1
//   IqeImportTarget#1.AddMachine("SensorMachine0", "", "SensorMachine0", -1, 0, 0, 0, 0, 0, 0) -> IqeMachine#1
//   IqeCatalog#1.get_Machines() -> IqeMachineMap#1
//   IqeMachineMap#1.get_Item("M7") -> null
//   IqeTiming#1.AddTime(2011-03-13 07:06:40) -> TRUE
//   IqeProgress#1.Step(100) -> FALSE
//   IqeNode#2.put_Level(64) -> error 0x80004005
//   IEnumVARIANT#1.Next(1) -> S_OK [IqeFile#1]
// Objects are named by kind and number: "IqeNode#2" is the second node this host made;
// the interface in front of a call is the one the call came through (the import target
// also answers as "IqeTaskTypeList#1"). Arguments: longs and doubles as numbers
// (shortest exact form), texts quoted (a null BSTR is ""), flags TRUE/FALSE, DATEs as
// date and time, VARIANTs as "text" (VT_BSTR), 3 (VT_I4) or with their type
// ("VT_I2:3", "VT_EMPTY"), objects by name, "null", or "foreign" for an object the
// host did not make (the module's task files are named "IqeFile#n" by the task list).
// Results: the out value, "error 0x8007000E" for a failure. Calls of IUnknown and
// ISupportErrorInfo are not logged. A call of a placeholder position is logged
// ("IqeNode#1.Reserved9()") and answers E_NOTIMPL.
//   host.Log().Lines()             all lines       host.Log().Text()   the same, one string
//   host.Log().Lines("IqeNode")    the lines of one kind, object or call (patterns below)
//   host.Log().Count("IqeTask.AddRecord")          host.Log().Clear()
//
// Faults
//   host.Inject(pattern, fault)          every matching call
//   host.Inject(pattern, fault, n)       only the n-th matching call (from 1)
//   host.InjectFrom(pattern, fault, n)   the n-th matching call and every later one
// A pattern names a kind, an object or a call, with or without its arguments, as the
// log writes them: "IqeNode", "IqeNode#2", "IqeNode.put_Level", "IqeNode#2.put_Level",
// "IqeProgress.Step(200)". Class objects are named by their ProgID:
// "QELM.qeProperties.CreateInstance" makes creation of the property object fail.
// Faults:
//   rec::Fault::Fail(E_ACCESSDENIED, u"Level is locked")  returns the HRESULT and installs
//       error information with that description (the object answers ISupportErrorInfo
//       for the interface, so Check() puts it into its CHResultError);
//   rec::Fault::Fail(E_FAIL)     returns the HRESULT and clears the error information;
//   rec::Fault::Null()           succeeds with a null out object (nothing is made);
//   rec::Fault::False()          succeeds with FALSE (a progress Step asking to stop,
//                                an AddRecord refusing the record).
// host.ClearFaults() forgets them all.
//
// Reference counts: every object starts with the one reference its maker holds and is
// destroyed when the last goes; obj->Refs() is its count now, host.LiveObjects() the
// number of host objects alive (class objects not counted). A test that has released
// everything it holds expects host.LiveObjects() == 0.

#include <filesystem>
#include <memory>

#include "tests/host/rec_objects.h"

namespace testsupport {
class ScopedTestRegistry;
class SharedComClasses;
}  // namespace testsupport

namespace rec {

// Describes a publish source compactly; Build() makes it. Keys tie the pieces together:
// an entry's node and reference keys, an owner's node and reference keys, a node's
// parent key, an alias's owner key and an entry's owner key (what EntriesOf finds).
// Unknown keys give null look-ups.
class PublishSourceBuilder {
public:
    explicit PublishSourceBuilder(std::shared_ptr<HostState> state) : state_(std::move(state)) {}

    PublishSourceBuilder& WithNode(std::u16string key, std::u16string name, LONG level,
                                   std::u16string parentKey = {});
    PublishSourceBuilder& WithRef(std::u16string key, std::u16string name);
    PublishSourceBuilder& WithEntry(std::u16string name, std::u16string nodeKey = {}, std::u16string refKey = {},
                                    bool selected = true, std::u16string ownerKey = {});
    PublishSourceBuilder& WithOwner(std::u16string key, std::u16string name, std::u16string nodeKey = {},
                                    std::u16string refKey = {});
    PublishSourceBuilder& WithAlias(std::u16string ownerKey, std::u16string name);
    // A null item in the entry list or the owner list, and an owner-list item that does
    // not answer IqeOwner; each takes the next position of its list.
    PublishSourceBuilder& WithNullEntry();
    PublishSourceBuilder& WithNullOwner();
    PublishSourceBuilder& WithNonOwnerItem();
    // get_Entries / get_Owners answer null.
    PublishSourceBuilder& WithoutEntryList();
    PublishSourceBuilder& WithoutOwnerList();

    CComRef<PublishSource> Build() const;

private:
    struct NodePlan {
        std::u16string key, name, parentKey;
        LONG level;
    };
    struct EntryPlan {
        bool null;
        std::u16string name, nodeKey, refKey, ownerKey;
        bool selected;
    };
    struct OwnerPlan {
        enum class Kind { Owner, Null, NonOwner } kind;
        std::u16string key, name, nodeKey, refKey;
    };
    std::shared_ptr<HostState> state_;
    std::vector<NodePlan> nodes_;
    std::vector<std::pair<std::u16string, std::u16string>> refs_;
    std::vector<EntryPlan> entries_;
    std::vector<OwnerPlan> owners_;
    std::vector<std::pair<std::u16string, std::u16string>> aliases_;
    bool noEntryList_ = false;
    bool noOwnerList_ = false;
};

class RecordingHost {
public:
    // CLSIDs under which the two components are registered.
    static constexpr CLSID kPropertiesClsid = KryGuid("6b1d2f4e-8c3a-4d57-9e21-0f7a5c3b9d14");
    static constexpr CLSID kUomFactoryClsid = KryGuid("c94e7a10-2b5d-4f68-a3c7-81d0e6f29b35");

    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    CallLog& Log() { return state_->log; }
    void Inject(std::string pattern, Fault fault, int occurrence = 0);
    void InjectFrom(std::string pattern, Fault fault, int first);
    void ClearFaults() { state_->ClearRules(); }

    int LiveObjects() const { return state_->live; }
    // The temporary folder (also for a test's own files) and the registry file in it.
    const std::filesystem::path& Folder() const { return folder_; }
    std::string RegistryPath() const;
    // Every property object's contents, in the order the objects were made.
    std::vector<std::shared_ptr<const PropertySet>> PropertySets() const;

    CComRef<TaskView> NewTaskView() { return Make<TaskView>(state_); }
    CComRef<Progress> NewProgress() { return Make<Progress>(state_); }
    CComRef<ImportTarget> NewImportTarget() { return Make<ImportTarget>(state_); }
    CComRef<Properties> NewProperties() { return Make<Properties>(state_); }
    CComRef<UomFactory> NewUomFactory() { return Make<UomFactory>(state_); }
    CComRef<Node> NewNode(std::u16string key, std::u16string name, LONG level = 0) {
        return Make<Node>(state_, std::move(key), std::move(name), level);
    }
    PublishSourceBuilder NewPublishSource() { return PublishSourceBuilder(state_); }

    const std::shared_ptr<HostState>& State() const { return state_; }

private:
    void Teardown();

    std::shared_ptr<HostState> state_;
    std::filesystem::path folder_;
    bool hadRegistry_ = false;
    std::string previousRegistry_;
    std::vector<DWORD> cookies_;
#ifdef _WIN32
    std::unique_ptr<testsupport::ScopedTestRegistry> registry_;
    std::unique_ptr<testsupport::SharedComClasses> comClasses_;
#endif
};

}  // namespace rec
