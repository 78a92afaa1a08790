// The recording host's task view, document, task list and its enumerator.

#include "tests/host/rec_objects.h"

namespace rec {

HRESULT TaskList::get__NewEnum(IUnknown** enumerator) {
    auto call = Begin<IqeTaskList>("get__NewEnum");
    if (!enumerator) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IUnknown>(enumerator, nullptr);
    // The enumerator gets the list itself, not a snapshot, and asks it for its items on each call,
    // so files added later can still turn up in a running enumeration.
    auto made = Make<Enumerator>(SharedState(), this);
    return call.Out<IUnknown>(enumerator, made->Unknown());
}

HRESULT TaskList::Add(IqeFile* file, VARIANT_BOOL* added) {
    // A recording object added as a file keeps its own name; a foreign one (the
    // module's task file) is named when it is first added.
    std::string label = RenderObject(file);
    if (label == "foreign") label = "IqeFile#" + std::to_string(State().NextOrdinal("IqeFile"));
    auto call = Begin<IqeTaskList>("Add", AsText{label});
    if (!added) return call.Error(E_POINTER);
    if (call.Fails()) return call.Fail();
    // A null file is not listed, but the call itself goes through and reports VARIANT_FALSE in
    // `added`.
    if (file) items_.push_back({label, CVariant::Object(file)});
    return call.Out(added, file ? VARIANT_TRUE : VARIANT_FALSE);
}

// Asks each listed object for IqeFile and skips values that hold no object or do not support it.
// Positions here can therefore differ from those in the list: a file, a string and another file
// give two results.
std::vector<CComRef<IqeFile>> TaskList::Files() const {
    std::vector<CComRef<IqeFile>> files;
    for (const Listed& item : items_) {
        const VARIANT& v = item.value.Get();
        IUnknown* object = v.vt == VT_UNKNOWN ? v.punkVal : v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
        CComRef<IqeFile> file;
        if (object && SUCCEEDED(object->QueryInterface(KryIidOf<IqeFile>(), file.OutVoid())) && file)
            files.push_back(file);
    }
    return files;
}

// Takes a value of whatever variant type and begins no call, so a list can be given items that Add
// would not accept, for Next to hand out.
void TaskList::AppendItem(const VARIANT& value, std::string label) {
    items_.push_back({std::move(label), CVariant::Copy(value)});
}

// Copies up to `count` items from position_ onwards and advances past them. The log text gathers
// the labels of the items handed out, in order.
HRESULT Enumerator::Next(ULONG count, VARIANT* items, ULONG* fetched) {
    auto call = Begin<IEnumVARIANT>("Next", static_cast<LONG>(count));
    if (fetched) *fetched = 0;
    // IEnumVARIANT lets `fetched` be null only when one item is asked for; with a larger count the
    // caller could not tell how many slots were filled.
    if (!items || (count != 1 && !fetched)) return call.Error(E_POINTER);
    if (call.Fails()) return call.Fail();
    const auto& listed = list_->Items();
    std::string handed;
    ULONG n = 0;
    for (; n < count && position_ < listed.size(); ++n, ++position_) {
        // The slots are output memory that may hold garbage, so they are initialised, not cleared;
        // clearing could release a pointer that was never valid.
        VariantInit(&items[n]);
        const VARIANT& source = listed[position_].value.Get();
        IDispatch* dispatch = nullptr;
        // When the list enumerates as dispatch, an IUnknown item that supports IDispatch is handed
        // out as VT_DISPATCH. Other items are copied with the type they were stored with.
        if (list_->EnumeratesAsDispatch() && source.vt == VT_UNKNOWN && source.punkVal &&
            SUCCEEDED(source.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) &&
            dispatch) {
            items[n].vt = VT_DISPATCH;
            items[n].pdispVal = dispatch;  // the reference the request added
        } else {
            // VariantCopy duplicates strings and adds references, so the caller can clear its copy
            // without touching the list's item.
            VariantCopy(&items[n], &source);
        }
        handed += (n ? ", " : "") + listed[position_].label;
    }
    if (fetched) *fetched = n;
    // S_FALSE means fewer items than asked for: with two left and a count of three, `fetched` is 2
    // and both items are still valid. A count of zero gives S_OK.
    HRESULT hr = n == count ? S_OK : S_FALSE;
    return call.Done((hr == S_OK ? "S_OK [" : "S_FALSE [") + handed + "]", hr);
}

HRESULT Enumerator::Skip(ULONG count) {
    auto call = Begin<IEnumVARIANT>("Skip", static_cast<LONG>(count));
    if (call.Fails()) return call.Fail();
    // The inner min keeps the unsigned subtraction from wrapping if position_ lies beyond the end.
    // With five items, position 3 and a count of 4, two are left, so the position moves to 5 and
    // the result is S_FALSE.
    std::size_t left = list_->Items().size() - std::min(position_, list_->Items().size());
    std::size_t skipped = std::min<std::size_t>(count, left);
    position_ += skipped;
    HRESULT hr = skipped == count ? S_OK : S_FALSE;
    return call.Done(hr == S_OK ? "S_OK" : "S_FALSE", hr);
}

HRESULT Enumerator::Reset() {
    auto call = Begin<IEnumVARIANT>("Reset");
    if (call.Fails()) return call.Fail();
    position_ = 0;
    return call.Done();
}

HRESULT Enumerator::Clone(IEnumVARIANT** copy) {
    auto call = Begin<IEnumVARIANT>("Clone");
    if (!copy) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IEnumVARIANT>(copy, nullptr);
    // The copy starts at the current position on the same list; from then on the two advance
    // independently.
    auto made = Make<Enumerator>(SharedState(), list_.Get(), position_);
    return call.Out<IEnumVARIANT>(copy, made.Get());
}

TaskDocument::TaskDocument(std::shared_ptr<HostState> state)
    : Object(std::move(state)), tasks_(Make<TaskList>(SharedState())) {}

HRESULT TaskDocument::get_Tasks(IqeTaskList** tasks) {
    // The one list made in the constructor is handed out each time, so files added through one
    // pointer are seen through the others.
    return Begin<IqeTaskDocument>("get_Tasks").Out<IqeTaskList>(tasks, tasks_.Get());
}

TaskView::TaskView(std::shared_ptr<HostState> state)
    : Object(std::move(state)), document_(Make<TaskDocument>(SharedState())) {}

HRESULT TaskView::get_Document(IqeTaskDocument** document) {
    return Begin<IqeTaskView>("get_Document").Out<IqeTaskDocument>(document, document_.Get());
}

HRESULT TaskView::AddKeyField(BSTR key, BSTR caption, BSTR description, IUnknown** field) {
    auto call = Begin<IqeTaskView>("AddKeyField", key, caption, description);
    if (!field) return call.Error(E_POINTER);
    *field = nullptr;
    if (call.Fails()) return call.Fail();
    // Recorded ahead of the Nulls check: a call that returns a null field still counts as having
    // added it, whereas a failing call records nothing.
    keyFields_.push_back({std::u16string(KryBstrView(key)), std::u16string(KryBstrView(caption)),
                          std::u16string(KryBstrView(description))});
    if (call.Nulls()) return call.Out<IUnknown>(field, nullptr);
    auto made = Make<Item>(SharedState(), "KeyField", std::u16string(KryBstrView(key)));
    return call.Out<IUnknown>(field, made->Unknown());
}

HRESULT TaskView::AddColumn(BSTR key, BSTR caption, LONG width, LONG flag, LONG last, IUnknown** column) {
    auto call = Begin<IqeTaskView>("AddColumn", key, caption, width, flag, last);
    if (!column) return call.Error(E_POINTER);
    *column = nullptr;
    if (call.Fails()) return call.Fail();
    // As in AddKeyField, the column is kept even when the caller is given a null object. The
    // returned Item carries only the key; caption, width and flags are found in columns_ alone.
    columns_.push_back({std::u16string(KryBstrView(key)), std::u16string(KryBstrView(caption)), width, flag, last});
    if (call.Nulls()) return call.Out<IUnknown>(column, nullptr);
    auto made = Make<Item>(SharedState(), "Column", std::u16string(KryBstrView(key)));
    return call.Out<IUnknown>(column, made->Unknown());
}

HRESULT TaskView::Prepare(LONG mode) {
    auto call = Begin<IqeTaskView>("Prepare", mode);
    if (call.Fails()) return call.Fail();
    prepares_.push_back(mode);
    return call.Done();
}

}  // namespace rec
