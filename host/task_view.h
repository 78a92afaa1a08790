#pragma once
// The host's task view, its document and task list, through which the driver declares
// its columns and lists the tasks it found on a medium.
//
// Conventions of every interface here: it derives from IUnknown (IKRYFile from
// IDispatch); the order of declaration is the position in the method table, IUnknown's
// three methods taking positions 0 to 2. Every method returns an HRESULT and hands its
// result, where it has one, back through its last, out parameter; texts are BSTR, flags
// VARIANT_BOOL (TRUE is -1), times DATE, map keys and list indexes VARIANT (passed by
// value). Positions the module never calls hold placeholders named ReservedN, N being
// the position, so that every method it calls sits exactly where the host has it.
// Where the host leaves the type of an object open, it is IUnknown here.

#include "platform/platform.h"

struct IqeTaskDocument;
struct IqeTaskList;
struct IqeFile;

// The host's task view, handed to the driver: its document, its key fields and columns.
struct IqeTaskView : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Document(IqeTaskDocument** document) = 0;  // 3
    // 4: the result is the host's field object; the module releases it at once.
    virtual HRESULT STDMETHODCALLTYPE AddKeyField(BSTR key, BSTR caption, BSTR description, IUnknown** field) = 0;
    // 5: the module passes -1 as last; the result is released at once.
    virtual HRESULT STDMETHODCALLTYPE AddColumn(BSTR key, BSTR caption, LONG width, LONG flag, LONG last,
                                                IUnknown** column) = 0;
    // 6 to 8: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    // 9: the module passes 0.
    virtual HRESULT STDMETHODCALLTYPE Prepare(LONG mode) = 0;
};
KRY_DEFINE_IID(IqeTaskView, "243d1510-980a-4106-8d28-43aaf706a50c")

// The document behind a task view.
struct IqeTaskDocument : IUnknown {
    // 3 to 10: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Tasks(IqeTaskList** tasks) = 0;  // 11
};
KRY_DEFINE_IID(IqeTaskDocument, "361911a7-358e-41c7-b170-d2baa7fe7b90")

// The host's list of task files.
struct IqeTaskList : IUnknown {
    // 3: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    // 4: an object answering IEnumVARIANT, over the listed task files (automation's
    // usual IUnknown result: ask it for IEnumVARIANT).
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
    // 5 to 8: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    // 9: the module does not look at added.
    virtual HRESULT STDMETHODCALLTYPE Add(IqeFile* file, VARIANT_BOOL* added) = 0;
};
KRY_DEFINE_IID(IqeTaskList, "30c4d40e-ecff-429e-abdf-d0f396bd0bf2")
