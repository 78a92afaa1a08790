#pragma once
// The interfaces the module implements, as the host's type library defines them: the
// driver, the task file, the publisher and the descriptions collection with its entries.
//
// Conventions of every interface here: it derives from IUnknown (IKRYFile from
// IDispatch); the order of declaration is the position in the method table, IUnknown's
// three methods taking positions 0 to 2. Every method returns an HRESULT and hands its
// result, where it has one, back through its last, out parameter; texts are BSTR, flags
// VARIANT_BOOL (TRUE is -1), times DATE, map keys and list indexes VARIANT (passed by
// value). Positions the module never calls hold placeholders named ReservedN, N being
// the position, so that every method it calls sits exactly where the host has it.
// Where the host leaves the type of an object open, it is IUnknown here.

#include "host/import_target.h"
#include "host/publish_source.h"
#include "host/task_view.h"

// The driver, as the host calls it: task view columns, the medium scan, the import of
// the selected tasks.
struct IqeQELD : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Language(BSTR* tag) = 0;  // 3
    // 4: S_OK, or S_FALSE when there is no resource module for the tag.
    virtual HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT_BOOL* value) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE DefineColumns(IqeTaskView* view, VARIANT_BOOL* ok) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE ReadMedium(IqeTaskView* view, BSTR path, IUnknown* reserved,
                                                 VARIANT_BOOL* ok) = 0;  // 9
    // 10: progress may be null.
    virtual HRESULT STDMETHODCALLTYPE ImportTasks(IUnknown* target, IqeTaskList* tasks, IqeProgress* progress,
                                                  VARIANT_BOOL* ok) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OptionB(VARIANT_BOOL* value) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE get_OptionC(VARIANT_BOOL* value) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE get_OptionD(VARIANT_BOOL* value) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE IsOptionD(VARIANT_BOOL* value) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE get_OptionE(VARIANT_BOOL* value) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE IsOptionE(VARIANT_BOOL* value) = 0;  // 16
    virtual HRESULT STDMETHODCALLTYPE get_Note(BSTR* note) = 0;  // 17
    virtual HRESULT STDMETHODCALLTYPE put_Note(BSTR note) = 0;  // 18
    virtual HRESULT STDMETHODCALLTYPE get_ReservedValue(LONG* value) = 0;  // 19
};
KRY_DEFINE_IID(IqeQELD, "d239c73c-09dc-403e-b19a-fe23f8a77747")

// A task file: one task of a medium, as the host sees it.
struct IqeFile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ID(BSTR* id) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE get_Folder(BSTR* folder) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_FileName(BSTR* fileName) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_Extension(BSTR* extension) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT_BOOL* value) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_ReservedText(BSTR* text) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** properties) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE get_Selected(VARIANT_BOOL* selected) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE put_Selected(VARIANT_BOOL selected) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE get_Tag(VARIANT* tag) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE put_Tag(VARIANT tag) = 0;  // 14
};
KRY_DEFINE_IID(IqeFile, "7ae86d96-59c1-4a38-9936-85c217b13ae4")

// The task file's own interface (dual): the import of its task. Its first method follows
// IDispatch's four.
struct IKRYFile : IDispatch {
    // 7: S_OK when done, S_FALSE when stopped through the progress object.
    virtual HRESULT STDMETHODCALLTYPE Import(LONG batchIndex) = 0;
    // 8: the object is asked for IqeImportTarget.
    virtual HRESULT STDMETHODCALLTYPE putref_Target(IUnknown* target) = 0;
    // 9: the object is asked for IqeProgress.
    virtual HRESULT STDMETHODCALLTYPE putref_Progress(IUnknown* progress) = 0;
};
KRY_DEFINE_IID(IKRYFile, "f73a4c85-81a2-44c0-aefd-7a878a6992c7")

// The publisher, as the host calls it: writes the console job file from a data set. The
// host leaves the types of the ignored arguments open and fixes only their sizes; they
// are 32-bit values here.
struct IqePublisher : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Language(BSTR* tag) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_Note(BSTR* note) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE put_Note(BSTR note) = 0;  // 8
    // 9: the stored object asked for IqeProgress.
    virtual HRESULT STDMETHODCALLTYPE get_Progress(IqeProgress** progress) = 0;
    // 10: stored as it is, not asked for any interface.
    virtual HRESULT STDMETHODCALLTYPE put_Progress(IUnknown* progress) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReservedValueA(LONG* value) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE get_ReservedValueB(LONG* value) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** properties) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE get_TargetFolder(BSTR* folder) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE put_TargetFolder(BSTR folder) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE get_ReservedText(BSTR* text) = 0;  // 16
    // 17: scope and extra are ignored.
    virtual HRESULT STDMETHODCALLTYPE Publish(IqePublishSource* source, LONG scope, LONG extra,
                                              VARIANT_BOOL* succeeded) = 0;
    virtual HRESULT STDMETHODCALLTYPE PublishAll(IqePublishSource* source, LONG extra,
                                                 VARIANT_BOOL* succeeded) = 0;  // 18
    virtual HRESULT STDMETHODCALLTYPE PublishExtended(IqePublishSource* source, LONG extra,
                                                      VARIANT_BOOL* succeeded) = 0;  // 19
    virtual HRESULT STDMETHODCALLTYPE ReservedCallA(LONG argument1, LONG argument2, VARIANT_BOOL* result) = 0;  // 20
    // 21: 20 bytes of ignored arguments, taken as five 32-bit values.
    virtual HRESULT STDMETHODCALLTYPE ReservedCallB(LONG argument1, LONG argument2, LONG argument3, LONG argument4,
                                                    LONG argument5, LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedCallC(LONG argument, VARIANT_BOOL* result) = 0;  // 22
    virtual HRESULT STDMETHODCALLTYPE ReservedCallD(LONG* result) = 0;  // 23
};
KRY_DEFINE_IID(IqePublisher, "efe4d9ca-2485-4010-bb24-ec502638e285")

// One entry of the descriptions collection: the driver or the publisher.
struct IqeQELDDescription : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Kind(BSTR* kind) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_ProgID(BSTR* progId) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* description) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_Code(LONG* code) = 0;  // 7
};
KRY_DEFINE_IID(IqeQELDDescription, "383bafed-6b4f-4e74-9419-eeb6147db4df")

// The entry's second interface: the first one's methods, then two flags as VT_BOOL
// variants.
struct IqeQELDDescription2 : IqeQELDDescription {
    virtual HRESULT STDMETHODCALLTYPE get_IsPublisher(VARIANT* value) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_IsDriver(VARIANT* value) = 0;  // 9
};
KRY_DEFINE_IID(IqeQELDDescription2, "74150de7-93db-486d-9c13-421dd322621b")

// The descriptions collection, the module's entry point for the host.
struct IqeQELDDescriptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProgID(BSTR* progId) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_Language(BSTR* tag) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_ReservedValue(LONG* value) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT* value) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE IsOptionA(VARIANT_BOOL* value) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE get_OptionB(VARIANT_BOOL* value) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE IsOptionB(VARIANT_BOOL* value) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE get_OptionC(VARIANT_BOOL* value) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE IsOptionCFor(LONG ignored, VARIANT_BOOL* value) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE CreateDriver(VARIANT index, IqeQELD** driver) = 0;  // 15
    // 16: index is a kind text (VT_BSTR) or a position from 1.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IqeQELDDescription** item) = 0;
    // 17: an IEnumVARIANT over the entries.
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;  // 18
};
KRY_DEFINE_IID(IqeQELDDescriptions, "0eadb6e9-9adb-4dc6-8269-c6edb261eba8")

// The collection's second interface: positions 3 to 15 as in IqeQELDDescriptions, then
// its own. It does not derive from the first (position 16 differs); a class implementing
// both serves the shared methods with one definition each.
struct IqeQELDDescriptions2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProgID(BSTR* progId) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_Language(BSTR* tag) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_ReservedValue(LONG* value) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT* value) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE IsOptionA(VARIANT_BOOL* value) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE get_OptionB(VARIANT_BOOL* value) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE IsOptionB(VARIANT_BOOL* value) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE get_OptionC(VARIANT_BOOL* value) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE IsOptionCFor(LONG ignored, VARIANT_BOOL* value) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE CreateDriver(VARIANT index, IqeQELD** driver) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE CreatePublisher(VARIANT index, IqePublisher** publisher) = 0;  // 16
    virtual HRESULT STDMETHODCALLTYPE get_Item2(VARIANT index, IqeQELDDescription2** item) = 0;  // 17
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;  // 18
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;  // 19
};
KRY_DEFINE_IID(IqeQELDDescriptions2, "b8997b19-ec74-4443-a604-129b1fc32c37")
