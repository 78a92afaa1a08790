// The recording host itself: creation through its registered class objects, told
// failures and nulls as the module's checked calls see them, the publish source, and
// reference counts that return to zero.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "host/checked_call.h"
#include "tests/host/recording_host.h"

namespace {

using rec::Fault;
using rec::RecordingHost;

// Owns a BSTR for a call argument. A temporary Text lives until the end of the full expression, so
// the text stays valid through the call and the Check around it and is freed afterwards. Copying
// is off because two owners would free the same BSTR. The conversion lends the pointer, so a
// callee must not free it.
class Text {
public:
    explicit Text(std::u16string_view text) : bstr_(KryBstrFromView(text)) {}
    ~Text() { SysFreeString(bstr_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

// A task file the host did not make, as the module's own would be.
class ForeignFile final : public IqeFile {
public:
    // Hands out the object for two interface ids and otherwise leaves null in the out pointer, as
    // COM requires on failure. A successful query counts as a reference that the caller has to
    // release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = iid == IID_IUnknown || iid == KryIidOf<IqeFile>() ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts down without deleting, because the test keeps this object on the stack. The count can
    // therefore still be read after the last outside holder has let go.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // This getter and the property methods after it refuse with E_NOTIMPL. The test needs the
    // object's identity and reference count, not its contents.
    HRESULT STDMETHODCALLTYPE get_ID(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Folder(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FileName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Extension(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReservedText(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Selected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Selected(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Tag(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Tag(VARIANT) override { return E_NOTIMPL; }

    // Starts at 1 for the test's own hold, so a balanced run ends at 1 and not at 0. It is public
    // so that the test can compare it directly.
    ULONG refs = 1;
};

TEST(RecordingHost, ComponentsAreCreatedByProgIdThroughTheirClassObjects) {
    {
        // The inner block ends the host before the last check. Objects declared after it are
        // destroyed first, so they are released while the host still exists.
        RecordingHost host;
#ifndef _WIN32  // on Windows the registry is the system's, not a file
        EXPECT_TRUE(std::filesystem::exists(host.RegistryPath()));
#endif
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(KrySysText(kUomFactoryProgId), &clsid), S_OK);
        EXPECT_EQ(clsid, RecordingHost::kUomFactoryClsid);

        CComRef<IqeProperties> properties = CreateByProgId<IqeProperties>(kPropertiesProgId);
        ASSERT_TRUE(properties);
        CComRef<IUnknown> entry;
        // The second argument is a null BSTR, which the log writes as "", the same as an empty
        // text.
        Check(properties, properties->Add(Text(u"TaskName"), nullptr, Text(u"Plough"), entry.Out()));
        entry.Reset();

        CComRef<IuvkUOMFactory> factory = CreateByProgId<IuvkUOMFactory>(kUomFactoryProgId);
        ASSERT_TRUE(factory);
        CComRef<IuvkQuantity> perHour, area;
        // A unit and its per-unit travel as one number: 35 and 309 are read back as 35 * 1000 +
        // 309 = 35309. Putting 35309 into the second quantity, which was made with 0 and 0, splits
        // it again into 35 and 309.
        Check(factory, factory->CreateQuantity(35, 309, perHour.Out()));
        Check(factory, factory->CreateQuantity(0, 0, area.Out()));
        LONG unit = 0;
        Check(perHour, perHour->get_Unit(&unit));
        Check(area, area->put_Unit(unit));
        Check(area, area->put_Value(12.5));

        // Compares the whole log, so an extra, missing or reordered call fails here. Looking up
        // the CLSID above leaves no line, and neither do the reference count calls.
        EXPECT_EQ(host.Log().Lines(), (std::vector<std::string>{
                                          "QELM.qeProperties.CreateInstance() -> IqeProperties#1",
                                          "IqeProperties#1.Add(\"TaskName\", \"\", \"Plough\") -> Property#1",
                                          "uvkUOMEngine.uvkUOMFactory.CreateInstance() -> IuvkUOMFactory#1",
                                          "IuvkUOMFactory#1.CreateQuantity(35, 309) -> IuvkQuantity#1",
                                          "IuvkUOMFactory#1.CreateQuantity(0, 0) -> IuvkQuantity#2",
                                          "IuvkQuantity#1.get_Unit() -> 35309",
                                          "IuvkQuantity#2.put_Unit(35309)",
                                          "IuvkQuantity#2.put_Value(12.5)",
                                      }));
        // Goes from the interface pointer back to the recording object behind it, whose accessors
        // show what was stored. The pointer is asserted because the next lines dereference it.
        auto* quantity = rec::RecordedAs<rec::Quantity>(area.Get());
        ASSERT_NE(quantity, nullptr);
        EXPECT_EQ(quantity->UnitCode(), 35);
        EXPECT_EQ(quantity->PerUnitCode(), 309);
        EXPECT_EQ(quantity->Value(), 12.5);

        // Lets go of the property object first, so the check below reads the contents that the
        // host keeps beyond the object's life.
        properties.Reset();
        ASSERT_EQ(host.PropertySets().size(), 1u);
        EXPECT_EQ(host.PropertySets()[0]->Value(u"TaskName"), u"Plough");

        // The rule is set after the successful creation and the log comparison, so it affects just
        // the next creation. CreateByProgId reports the failure as an empty reference, not as an
        // exception.
        host.Inject("QELM.qeProperties.CreateInstance", Fault::Fail(E_OUTOFMEMORY));
        EXPECT_FALSE(CreateByProgId<IqeProperties>(kPropertiesProgId));
    }
    // Once the host is gone, its class objects are too.
    CComRef<IUnknown> none;
    // Asks by CLSID and not by ProgID, so no registry look-up of the name can be the cause of the
    // failure. The answer depends on the class object having been revoked.
    EXPECT_EQ(CoCreateInstance(RecordingHost::kPropertiesClsid, nullptr, CLSCTX_ALL, IID_IUnknown, none.OutVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST(RecordingHost, ToldFailureArrivesThroughCheckWithItsErrorInformation) {
    RecordingHost host;
    CComRef<rec::Node> node = host.NewNode(u"F1", u"Farm One");
    // Check is given the interface pointer the call went through. That is how the error can carry
    // the id of IqeNode, which is compared below.
    IqeNode* asNode = node.Get();

    host.Inject("IqeNode.put_Level", Fault::Fail(E_ACCESSDENIED, u"Level is locked"));
    try {
        Check(asNode, asNode->put_Level(kNodeLevelFarm));
        // FAIL records the failure and returns from the test. It covers the case where Check lets
        // the error code pass without throwing.
        FAIL() << "no error raised";
    } catch (const CHResultError& error) {
        EXPECT_EQ(error.Error(), E_ACCESSDENIED);
        EXPECT_EQ(error.Iid(), KryIidOf<IqeNode>());
        EXPECT_EQ(error.Description(), u"Level is locked");
    }
    // The told failure replaces the work of the call, so the level keeps the default 0 from
    // NewNode. Reading it through the accessor adds no line to the log.
    EXPECT_EQ(node->Level(), 0);

    // Without a description the object clears what an earlier failure left behind.
    ICreateErrorInfo* stale = nullptr;
    ASSERT_EQ(CreateErrorInfo(&stale), S_OK);
    SetErrorInfo(0, reinterpret_cast<IErrorInfo*>(stale));
    // SetErrorInfo holds a reference of its own, so the test gives up the one it got from
    // CreateErrorInfo.
    stale->Release();
    // This pattern names one object and one argument, written as the log writes them. The earlier
    // put_Level rule stays in force beside it.
    host.Inject("IqeNode#1.put_Parent(null)", Fault::Fail(E_FAIL));
    try {
        Check(asNode, asNode->put_Parent(nullptr));
        FAIL() << "no error raised";
    } catch (const CHResultError& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
        // Would find the stale object from above if the failing call had left the thread's error
        // information in place.
        EXPECT_EQ(error.ErrorInfo(), nullptr);
    }

    // Occurrences: only the second step, and every step from the fourth on, answer FALSE.
    CComRef<rec::Progress> progressObject = host.NewProgress();
    IqeProgress* progress = progressObject->As<IqeProgress>();
    // Each rule counts its own matches from 1, and both patterns match the same five steps. Step 2
    // is answered by the first rule but still counts for the second, so the second starts at step
    // 4 (position 400) and not at step 5.
    host.Inject("IqeProgress.Step", Fault::False(), 2);
    host.InjectFrom("IqeProgress#1.Step", Fault::False(), 4);
    std::vector<VARIANT_BOOL> answers;
    for (double position : {100.0, 200.0, 300.0, 400.0, 500.0}) {
        VARIANT_BOOL proceed = VARIANT_TRUE;
        // A FALSE answer is still a successful HRESULT, so Check does not throw and the loop
        // reaches all five positions.
        Check(progress, progress->Step(position, &proceed));
        answers.push_back(proceed);
    }
    EXPECT_EQ(answers, (std::vector<VARIANT_BOOL>{VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE,
                                                  VARIANT_FALSE}));
    EXPECT_EQ(host.Log().Lines("IqeNode#1"), (std::vector<std::string>{
                                                 "IqeNode#1.put_Level(128) -> error 0x80070005",
                                                 "IqeNode#1.put_Parent(null) -> error 0x80004005",
                                             }));
    EXPECT_EQ(host.Log().Lines("IqeProgress.Step(200)"),
              (std::vector<std::string>{"IqeProgress#1.Step(200) -> FALSE"}));
}

TEST(RecordingHost, NullAnswerBecomesEPointerThroughRequiredAndTheCatalogStillFindsTheObject) {
    RecordingHost host;
    CComRef<rec::ImportTarget> target = host.NewImportTarget();
    // Puts the node into the catalog without an AddNode call, so it does not count among the nodes
    // the target made.
    target->PreloadNode(u"F1", u"Farm One", kNodeLevelFarm);
    IqeImportTarget* asTarget = target.Get();

    host.Inject("IqeImportTarget.AddNode", Fault::Null());
    CComRef<IqeNode> node;
    // The null fault returns success, so Check passes and the node stays empty. A caller that
    // needs the object has to ask for it through Required, which turns the null into E_POINTER.
    Check(asTarget, asTarget->AddNode(Text(u"F1"), Text(u"Farm One"), node.Out()));
    EXPECT_FALSE(node);
    try {
        Required(node);
        FAIL() << "no error raised";
    } catch (const CHResultError& error) {
        EXPECT_EQ(error.Error(), E_POINTER);
    }
    // Empty for two reasons: the null fault made nothing, and the preloaded node is not listed as
    // made.
    EXPECT_TRUE(target->MadeNodes().empty());

    CComRef<IqeCatalog> catalog;
    CComRef<IqeNodeMap> nodes;
    Check(asTarget, asTarget->get_Catalog(catalog.Out()));
    Check(catalog, catalog->get_Nodes(nodes.Out()));
    CVariant key = CVariant::Text(u"F1");
    Check(nodes, nodes->get_Item(key.Get(), node.Out()));
    ASSERT_TRUE(node);
    LONG level = 0;
    Check(node, node->get_Level(&level));
    EXPECT_EQ(level, kNodeLevelFarm);
    // A key that is not text is the host's own refusal.
    CVariant number = CVariant::Long(1);
    // Called without Check because the failure code itself is the expected result. The long key
    // appears in the log as a plain 1, without quotes.
    EXPECT_EQ(nodes->get_Item(number.Get(), node.Out()), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(host.Log().Lines().back(), "IqeNodeMap#1.get_Item(1) -> error 0x80020005");
}

TEST(RecordingHost, PublishSourceDescribedByTheBuilder) {
    RecordingHost host;
    // The parent keys form the chain P, F, T. Job 1 belongs to owner O1, while Job 2 names no
    // owner, has an empty reference key and is not selected.
    CComRef<rec::PublishSource> source = host.NewPublishSource()
                                             .WithNode(u"T", u"Top", kNodeLevel100)
                                             .WithNode(u"F", u"Farm", kNodeLevelFarm, u"T")
                                             .WithNode(u"P", u"Plot", kNodeLevelField, u"F")
                                             .WithRef(u"R", u"Wheat")
                                             .WithEntry(u"Job 1", u"P", u"R", true, u"O1")
                                             .WithEntry(u"Job 2", u"P", u"", false)
                                             .WithOwner(u"O1", u"Smith", u"F")
                                             .WithOwner(u"O2", u"Jones")
                                             .WithNonOwnerItem()
                                             .WithAlias(u"O2", u"")
                                             .Build();
    IqePublishSource* asSource = source.Get();

    CComRef<IqeEntryList> entries;
    Check(asSource, asSource->get_Entries(entries.Out()));
    LONG count = 0;
    Check(entries, entries->get_Count(&count));
    EXPECT_EQ(count, 2);
    CComRef<IqeEntry> entry;
    Check(entries, entries->get_Item(CVariant::Long(1).Get(), entry.Out()));
    BSTR nodeKey = nullptr;
    Check(entry, entry->get_NodeKey(&nodeKey));
    CComRef<IqeNodeMap> nodes;
    Check(asSource, asSource->get_Nodes(nodes.Out()));
    CComRef<IqeNode> node;
    // The key is built while nodeKey is still valid. The caller owns the BSTR from get_NodeKey and
    // frees it on the next line, before the look-up uses the key.
    CVariant key = CVariant::Text(KryBstrView(nodeKey));
    SysFreeString(nodeKey);
    Check(nodes, nodes->get_Item(key.Get(), node.Out()));
    std::vector<LONG> levels;
    // Climbs from the plot to the top and stops when get_Parent yields null for a node without a
    // parent.
    while (node) {
        LONG level = 0;
        Check(node, node->get_Level(&level));
        levels.push_back(level);
        CComRef<IqeNode> parent;
        Check(node, node->get_Parent(parent.Out()));
        node = parent;
    }
    EXPECT_EQ(levels, (std::vector<LONG>{kNodeLevelField, kNodeLevelFarm, kNodeLevel100}));

    // EntriesOf finds an owner's entries; an owner without any gets an empty list.
    for (auto [owner, expected] : {std::pair{u"O1", 1}, std::pair{u"O2", 0}}) {
        CComRef<IqeEntryList> own;
        Check(asSource, asSource->EntriesOf(Text(owner), own.Out()));
        Check(own, own->get_Count(&count));
        EXPECT_EQ(count, expected);
    }
    CComRef<IqeOwnerList> owners;
    Check(asSource, asSource->get_Owners(owners.Out()));
    CComRef<IUnknown> item;
    // Positions start at 1, so 3 is the item added after O1 and O2. Fetching it succeeds as
    // IUnknown, and the refusal comes when it is asked for IqeOwner.
    Check(owners, owners->get_Item(CVariant::Long(3).Get(), item.Out()));
    CComRef<IqeOwner> owner;
    EXPECT_EQ(item->QueryInterface(KryIidOf<IqeOwner>(), owner.OutVoid()), E_NOINTERFACE);

    host.Inject("IqePublishSource.get_Refs", Fault::Fail(E_UNEXPECTED, u"Refs are offline"));
    CComRef<IqeRefMap> refs;
    EXPECT_THROW(Check(asSource, asSource->get_Refs(refs.Out())), CHResultError);

    CComRef<rec::PublishSource> bare = host.NewPublishSource().WithoutEntryList().WithoutOwnerList().Build();
    // Both references still hold lists of the first source here, so the nulls checked below come
    // from these two calls.
    Check(bare->As<IqePublishSource>(), bare->get_Entries(entries.Out()));
    Check(bare->As<IqePublishSource>(), bare->get_Owners(owners.Out()));
    EXPECT_FALSE(entries);
    EXPECT_FALSE(owners);
}

TEST(RecordingHost, ReferenceCountsReturnToZeroAfterAnImportShapedWalk) {
    RecordingHost host;
    // Declared outside the inner block so that it outlives the task list and the variants that
    // hold references to it.
    ForeignFile foreignFile;
    {
        CComRef<rec::ImportTarget> target = host.NewImportTarget();
        CComRef<rec::UomFactory> factory = host.NewUomFactory();
        IqeImportTarget* asTarget = target.Get();

        CComRef<IqeMachine> machine;
        Check(asTarget, asTarget->AddMachine(Text(u"SensorMachine0"), Text(u"Tractor"), Text(u"SensorMachine0"), -1,
                                             0, 0, 0.0, 0.0, 0.0, 0.0, machine.Out()));
        CComRef<IqeMachineOwner> machineOwner;
        ASSERT_EQ(machine->QueryInterface(KryIidOf<IqeMachineOwner>(), machineOwner.OutVoid()), S_OK);
        CComRef<IUnknown> unit, element, channel;
        Check(factory->As<IuvkUOMFactory>(), factory->CreateUnit(33, 0, unit.Out()));
        Check(asTarget, asTarget->AddMachineElement(machineOwner.Get(), Text(u"/Machine"), nullptr, nullptr,
                                                    unit.Get(), 0.0, 4.5, 0.0, 0.0, 4, 4, element.Out()));
        CComRef<IuvkQuantity> speed, elapsed;
        Check(factory->As<IuvkUOMFactory>(), factory->CreateQuantity(0, 0, speed.Out()));
        Check(factory->As<IuvkUOMFactory>(), factory->CreateQuantity(277, 0, elapsed.Out()));
        // The key is joined to the machine's name and not to the element's: "/Speed" becomes
        // "SensorMachine0/Speed", just as "/Machine" became "SensorMachine0/Machine".
        Check(asTarget, asTarget->AddChannel(element.Get(), Text(u"/Speed"), Text(u"Speed"), Text(u"Speed"),
                                             Text(u"Speed"), speed.Get(), 0, -1, 0, 0, channel.Out()));

        CComRef<IqeTask> task;
        CComRef<IqeTaskData> data;
        CComRef<IqeChannelMap> channels;
        CComRef<IqeChannel> speedChannel;
        CComRef<IuvkQuantity> speedQuantity;
        Check(asTarget, asTarget->AddTask(Text(u"T17_0042_Plough"), 0, nullptr, Text(u"Plough"), task.Out()));
        Check(task, task->get_Data(data.Out()));
        Check(data, data->get_Channels(channels.Out()));
        Check(channels, channels->get_Item(CVariant::Text(u"SensorMachine0/Speed").Get(), speedChannel.Out()));
        Check(speedChannel, speedChannel->get_Quantity(speedQuantity.Out()));
        // Set before AddRecord, so the record can take 1.5 from this quantity. It was created
        // after the speed quantity, which is why the log calls it IuvkQuantity#2.
        Check(elapsed, elapsed->put_Value(1.5));
        VARIANT_BOOL accepted = VARIANT_FALSE, done = VARIANT_FALSE;
        Check(task, task->AddRecord(8.5, 47.25, 1300000000.0, 1, -1, 1.0, elapsed.Get(), nullptr, nullptr, nullptr,
                                    &accepted));
        // The channel's value is put between AddRecord and EndRecord, while the record is open,
        // and ends up in that record as 7.5.
        Check(speedQuantity, speedQuantity->put_Value(7.5));
        Check(task, task->EndRecord(&done));
        CComRef<IqeTiming> timing;
        Check(data, data->get_Timing(timing.Out()));
        VARIANT_BOOL added = VARIANT_FALSE;
        Check(timing, timing->AddTime(KryDateFromUnixSeconds(1300000000), &added));

        ASSERT_EQ(target->MadeTasks().size(), 1u);
        const auto& records = target->MadeTasks()[0]->Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].ended);
        EXPECT_EQ(records[0].elapsed, 1.5);
        // A measure that was not given is kept as NaN, which is unequal even to itself, so it
        // needs isnan and not a comparison.
        EXPECT_TRUE(std::isnan(records[0].distance));
        EXPECT_EQ(records[0].channels,
                  (std::vector<std::pair<std::u16string, double>>{{u"SensorMachine0/Speed", 7.5}}));
        EXPECT_EQ(target->MadeElements()[0]->key, u"SensorMachine0/Machine");
        EXPECT_EQ(host.Log().Lines("IqeTiming"),
                  (std::vector<std::string>{"IqeTiming#1.AddTime(2011-03-13 07:06:40) -> TRUE"}));
        EXPECT_EQ(host.Log().Lines("IqeTask.AddRecord"),
                  (std::vector<std::string>{"IqeTask#1.AddRecord(8.5, 47.25, 1300000000, 1, -1, 1, IuvkQuantity#2, "
                                            "null, null, null) -> TRUE"}));
        // AddRef returns the new count. The channel hands back the same object that was passed to
        // AddChannel, so speed and speedQuantity are two holds on one quantity.
        EXPECT_EQ(speedQuantity->AddRef(), 4u);  // the test's two, the channel's, this one
        speedQuantity->Release();

        // The task list keeps the files added to it; an enumerator keeps its list alive
        // after the view is gone.
        CComRef<rec::TaskView> view = host.NewTaskView();
        VARIANT_BOOL listed = VARIANT_FALSE;
        Check(view->Tasks().As<IqeTaskList>(), view->Tasks().Add(&foreignFile, &listed));
        // Appends an item that is not a file, under the name the log is to use. Files() still
        // reports one entry, while the enumerator delivers two.
        view->Tasks().AppendItem(CVariant::Object(target->Unknown()).Get(), "IqeImportTarget#1");
        EXPECT_EQ(view->Tasks().Files().size(), 1u);
        CComRef<IqeTaskList> list;
        CComRef<IqeTaskDocument> document;
        Check(view->As<IqeTaskView>(), view->get_Document(document.Out()));
        Check(document, document->get_Tasks(list.Out()));
        CComRef<IUnknown> enumUnknown;
        Check(list, list->get__NewEnum(enumUnknown.Out()));
        CComRef<IEnumVARIANT> enumerator;
        ASSERT_EQ(enumUnknown->QueryInterface(IID_IEnumVARIANT, enumerator.OutVoid()), S_OK);
        // Drops the view, the document and the list before enumerating, so the list survives
        // through the enumerator alone.
        view.Reset();
        document.Reset();
        list.Reset();
        VARIANT items[3];
        ULONG fetched = 0;
        // Asking for 3 from a list of 2 gives S_FALSE with fetched at 2. The third variant is not
        // filled, so the test must not read or clear it.
        EXPECT_EQ(enumerator->Next(3, items, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 2u);
        EXPECT_EQ(items[0].vt, VT_UNKNOWN);
        EXPECT_EQ(items[0].punkVal, static_cast<IUnknown*>(&foreignFile));
        // Each fetched variant carries a reference. Without these two clears the final counts
        // would not come back to their starting values.
        VariantClear(&items[0]);
        VariantClear(&items[1]);
        EXPECT_EQ(host.Log().Lines("IqeTaskList.Add"),
                  (std::vector<std::string>{"IqeTaskList#1.Add(IqeFile#1) -> TRUE"}));
        EXPECT_EQ(host.Log().Lines().back(), "IEnumVARIANT#1.Next(3) -> S_FALSE [IqeFile#1, IqeImportTarget#1]");
        // Shows that the counter really moves, so the zero after the block means something.
        EXPECT_GT(host.LiveObjects(), 0);
    }
    EXPECT_EQ(host.LiveObjects(), 0);
    // The foreign file is not among the host's live objects, so its own count has to show that the
    // list and the variants released it.
    EXPECT_EQ(foreignFile.refs, 1u);
}

}  // namespace
