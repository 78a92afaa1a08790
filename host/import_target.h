#pragma once
// The host's import target and its object model: catalog, machines and their elements
// and channels, tasks with their data, timing and totals.
//
// Conventions of every interface here: it derives from IUnknown (IKRYFile from
// IDispatch); the order of declaration is the position in the method table, IUnknown's
// three methods taking positions 0 to 2. Every method returns an HRESULT and hands its
// result, where it has one, back through its last, out parameter; texts are BSTR, flags
// VARIANT_BOOL (TRUE is -1), times DATE, map keys and list indexes VARIANT (passed by
// value). Positions the module never calls hold placeholders named ReservedN, N being
// the position, so that every method it calls sits exactly where the host has it.
// Where the host leaves the type of an object open, it is IUnknown here.

#include "host/host_common.h"

struct IqeCatalog;
struct IqeOperatorMap;
struct IqeMachineMap;
struct IqeMachine;
struct IqeMachineOwner;
struct IqeTask;
struct IqeTaskData;
struct IqeTiming;
struct IqeChannelMap;
struct IqeChannel;
struct IqeElementMap;
struct IqeElement;
struct IqeTotals;

// Where an import writes: the host's catalog and the factories of its objects. The
// results of AddOperator, AddMachine and AddNode may be null (the object exists
// already); the module then looks it up by the same key in the catalog.
struct IqeImportTarget : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Catalog(IqeCatalog** catalog) = 0;  // 3
    // 4: key is one of the driver's key fields.
    virtual HRESULT STDMETHODCALLTYPE SetReference(BSTR key, BSTR value, VARIANT_BOOL* done) = 0;
    // 5: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    // 6: the operator object's interface is the host's; it is handed on to
    // IqeTask::AddOperator.
    virtual HRESULT STDMETHODCALLTYPE AddOperator(BSTR key, BSTR name, BSTR text3, IUnknown** op) = 0;
    // 7: the module passes -1, 0, 0 and four 0.0.
    virtual HRESULT STDMETHODCALLTYPE AddMachine(BSTR key, BSTR name, BSTR text3, LONG long1, LONG long2, LONG long3,
                                                 DOUBLE double1, DOUBLE double2, DOUBLE double3, DOUBLE double4,
                                                 IqeMachine** machine) = 0;
    // 8: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    // 9: owner is the machine asked for IqeMachineOwner (null when it has none);
    // unitObject comes from IuvkUOMFactory::CreateUnit; the module passes the working
    // width in metres as double2. The element is a host object handed on to AddChannel.
    virtual HRESULT STDMETHODCALLTYPE AddMachineElement(IqeMachineOwner* owner, BSTR path, BSTR text2, BSTR text3,
                                                        IUnknown* unitObject, DOUBLE double1, DOUBLE double2,
                                                        DOUBLE double3, DOUBLE double4, LONG long1, LONG long2,
                                                        IUnknown** element) = 0;
    // 10: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    // 11: element comes from AddMachineElement; the result is released at once.
    virtual HRESULT STDMETHODCALLTYPE AddChannel(IUnknown* element, BSTR path, BSTR text2, BSTR text3, BSTR text4,
                                                 IuvkQuantity* quantity, LONG long1, LONG long2, LONG long3,
                                                 LONG long4, IUnknown** channel) = 0;
    // 12 and 13: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    // 14: field may be null.
    virtual HRESULT STDMETHODCALLTYPE AddTask(BSTR key, LONG long1, IqeNode* field, BSTR type, IqeTask** task) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddNode(BSTR key, BSTR name, IqeNode** node) = 0;  // 15
};
KRY_DEFINE_IID(IqeImportTarget, "b60685af-1c04-4e27-bd2c-b4c7c032cefd")

// The host's task types; an import target may also answer this interface.
struct IqeTaskTypeList : IUnknown {
    // 3 to 7: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    // 8: the result is released at once.
    virtual HRESULT STDMETHODCALLTYPE AddTaskType(BSTR key, BSTR name, BSTR text3, IUnknown** taskType) = 0;
};
KRY_DEFINE_IID(IqeTaskTypeList, "50dbcd49-72df-4459-b26f-d0e4029c52e5")

// The import target's catalog of operators, machines and nodes.
struct IqeCatalog : IUnknown {
    // 3 to 5: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Operators(IqeOperatorMap** operators) = 0;  // 6
    // 7: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Machines(IqeMachineMap** machines) = 0;  // 8
    // 9 to 11: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Nodes(IqeNodeMap** nodes) = 0;  // 12
};
KRY_DEFINE_IID(IqeCatalog, "9b6809ad-6b09-43b9-be48-0647ac965bb0")

// Operators by key.
struct IqeOperatorMap : IUnknown {
    // 3: key is a VT_BSTR.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IUnknown** op) = 0;
};
KRY_DEFINE_IID(IqeOperatorMap, "1c150852-9beb-466d-8267-1bcecc40858f")

// Machines by key.
struct IqeMachineMap : IUnknown {
    // 3: key is a VT_BSTR.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IqeMachine** machine) = 0;
};
KRY_DEFINE_IID(IqeMachineMap, "f9a992f6-c019-434e-bfc5-f1b40c495178")

// A machine of the host.
struct IqeMachine : IUnknown {
    // 3 to 26: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Type(BSTR type) = 0;  // 27
};
KRY_DEFINE_IID(IqeMachine, "92f5cf90-1b93-45f7-9702-c36e567aa277")

// What a machine offers to own machine elements. The module calls none of its methods:
// it asks a machine for it and hands it to IqeImportTarget::AddMachineElement.
struct IqeMachineOwner : IUnknown {};
KRY_DEFINE_IID(IqeMachineOwner, "8b54d30c-6d67-456a-a56f-fc5a5ab0838c")

// A task of the host, made by IqeImportTarget::AddTask.
struct IqeTask : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Data(IqeTaskData** data) = 0;  // 3
    // 4: the result is released at once.
    virtual HRESULT STDMETHODCALLTYPE AddOperator(IUnknown* op, LONG long1, IUnknown** entry) = 0;
    // 5: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    // 6: machine may be null; the result is released at once.
    virtual HRESULT STDMETHODCALLTYPE AddMachine(IqeMachine* machine, LONG long1, BSTR text, LONG long2,
                                                 IUnknown** entry) = 0;
    // 7 to 9: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    // 10: closes the record that AddRecord opened.
    virtual HRESULT STDMETHODCALLTYPE EndRecord(VARIANT_BOOL* done) = 0;
    // 11: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    // 12: a position record; time is in seconds since 1970, status and inOperation are
    // the record's state as the import computes it. When accepted is TRUE the module
    // sets the channel values and calls EndRecord.
    virtual HRESULT STDMETHODCALLTYPE AddRecord(DOUBLE x, DOUBLE y, DOUBLE time, LONG status, LONG inOperation,
                                                DOUBLE double6, IuvkQuantity* elapsed, IuvkQuantity* distance,
                                                IuvkQuantity* width, IuvkQuantity* spare, VARIANT_BOOL* accepted) = 0;
};
KRY_DEFINE_IID(IqeTask, "16de0a0a-1230-434f-a6fa-a2277e60565a")

// The data of a task.
struct IqeTaskData : IUnknown {
    // 3 to 13: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Timing(IqeTiming** timing) = 0;  // 14
    // 15 to 20: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Elements(IqeElementMap** elements) = 0;  // 21
    virtual HRESULT STDMETHODCALLTYPE get_Channels(IqeChannelMap** channels) = 0;  // 22
    // 23 to 40: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved30() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved31() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved32() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved34() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved35() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved36() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved37() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved38() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved39() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved40() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR name) = 0;  // 41
    // 42: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved42() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Totals(IqeTotals** totals) = 0;  // 43
    // 44 and 45: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved44() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved45() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** properties) = 0;  // 46
};
KRY_DEFINE_IID(IqeTaskData, "49a32e62-5314-4cf1-a9f5-f37cc1a75486")

// The times of a task.
struct IqeTiming : IUnknown {
    // 3 to 17: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddTime(DATE time, VARIANT_BOOL* added) = 0;  // 18
    // 19 to 22: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    // 23: the local offset from universal time.
    virtual HRESULT STDMETHODCALLTYPE put_TimeZone(DOUBLE hours) = 0;
};
KRY_DEFINE_IID(IqeTiming, "a8810754-4f64-4215-ab49-38af78313994")

// Channels by key (machine key followed by the channel's path).
struct IqeChannelMap : IUnknown {
    // 3: key is a VT_BSTR.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IqeChannel** channel) = 0;
};
KRY_DEFINE_IID(IqeChannelMap, "231405fa-246e-4b7a-9114-9e36c15d895b")

// A channel of a machine element.
struct IqeChannel : IUnknown {
    // 3 to 7: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Quantity(IuvkQuantity** quantity) = 0;  // 8
};
KRY_DEFINE_IID(IqeChannel, "6f51988e-f691-44e8-b0a5-0b1c67b17d46")

// Machine elements by key (machine key followed by the element's path).
struct IqeElementMap : IUnknown {
    // 3: key is a VT_BSTR.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IqeElement** element) = 0;
};
KRY_DEFINE_IID(IqeElementMap, "d733d768-d885-415e-9ae2-8f6a0bc5b946")

// A machine element.
struct IqeElement : IUnknown {
    // 3 to 22: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Totals(IqeTotals** totals) = 0;  // 23
};
KRY_DEFINE_IID(IqeElement, "d66446c3-fd81-4315-b9da-4f9fbe131fe2")

// Accumulated totals.
struct IqeTotals : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Area(IuvkQuantity** area) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_WorkedArea(IuvkQuantity** workedArea) = 0;  // 4
    // 5 to 20: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(IqeTotals* totals, VARIANT_BOOL* added) = 0;  // 21
};
KRY_DEFINE_IID(IqeTotals, "0530b9d0-2e71-4bf5-a336-0852b804c861")
