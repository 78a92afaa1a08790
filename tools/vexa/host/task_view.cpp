// The host side of a medium scan.
#include "tools/vexa/host/task_view.h"

#include <cmath>
#include <cstdio>

namespace vexa {

// A key that is not a string is converted into a separate VARIANT, leaving the caller's unchanged:
// a VT_I4 of 7 gives "7". If the conversion fails, the result is empty text. VariantClear frees
// the converted string, so its text is taken first.
std::u16string KeyText(const VARIANT& key) {
    if (key.vt == VT_BSTR) return TextOf(key.bstrVal);
    VARIANT text;
    VariantInit(&text);
    std::u16string result;
    if (SUCCEEDED(VariantChangeType(&text, &key, 0, VT_BSTR))) result = TextOf(text.bstrVal);
    VariantClear(&text);
    return result;
}

HRESULT HandOutItem(IUnknown** out) {
    if (!out) return E_POINTER;
    auto item = MakeObject<CItem>();
    *out = static_cast<IVexaItem*>(item.Detach());
    return S_OK;
}

// The value is stored before onAdd runs, so it stays in values even when onAdd fails and its error
// is returned. The second argument is not used.
HRESULT CPropertySet::Add(BSTR name, BSTR, BSTR value, IUnknown** entry) {
    if (entry) *entry = nullptr;
    values.emplace_back(TextOf(name), TextOf(value));
    if (onAdd) {
        HRESULT hr = onAdd(values.back().first, values.back().second);
        if (FAILED(hr)) return hr;
    }
    return entry ? HandOutItem(entry) : S_OK;
}

std::u16string CPropertySet::Value(std::u16string_view name) const {
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        if (it->first == name) return it->second;
    return {};
}

HRESULT CTaskList::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator) return E_POINTER;
    // The enumerator gets its own copy of the list, so files added during an enumeration do not
    // disturb it.
    auto snapshot = std::make_shared<const std::vector<CComRef<IqeFile>>>(files);
    // An enumerator over a snapshot of the task list (VT_UNKNOWN values).
    *enumerator = static_cast<IEnumVARIANT*>(MakeObject<CEnumerator<IqeFile>>(snapshot).Detach());
    return S_OK;
}

// Does not look for duplicates: a file added twice is listed twice.
HRESULT CTaskList::Add(IqeFile* file, VARIANT_BOOL* added) {
    if (added) *added = VARIANT_FALSE;
    if (!file) return E_INVALIDARG;
    files.emplace_back(file);
    if (added) *added = VARIANT_TRUE;
    return S_OK;
}

HRESULT CTaskView::AddKeyField(BSTR key, BSTR caption, BSTR description, IUnknown** field) {
    if (field) *field = nullptr;
    keyFields.push_back({TextOf(key), TextOf(caption), TextOf(description)});
    return field ? HandOutItem(field) : S_OK;
}

HRESULT CTaskView::AddColumn(BSTR key, BSTR caption, LONG width, LONG flag, LONG last, IUnknown** column) {
    if (column) *column = nullptr;
    columns.push_back({TextOf(key), TextOf(caption), width, flag, last});
    return column ? HandOutItem(column) : S_OK;
}

std::atomic<bool> CProgress::stopRequested{false};

HRESULT CProgress::Begin(LONG, DOUBLE min, DOUBLE max) {
    minimum = min;
    maximum = max;
    position = min;
    // Rates and time left are counted from here, not from when the line's clock started.
    if (line_) begun_ = line_->Elapsed();
    Draw(true);
    return S_OK;
}

// A stop is told only through proceed; the call itself still returns S_OK. The stopped flag stays
// set so that the import can be recognised as stopped afterwards.
HRESULT CProgress::Step(DOUBLE pos, VARIANT_BOOL* proceed) {
    position = pos;
    if (line_ && line_->Due()) Draw(false);
    bool stop = stopRequested.load();
    if (stop) stopped = true;
    if (proceed) *proceed = stop ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT CProgress::End() {
    position = maximum;
    Draw(false);
    return S_OK;
}

void CProgress::Draw(bool force) {
    if (!line_ || !line_->Shown()) return;
    const double span = maximum - minimum;
    // With a range of 0 to 200, position 50 gives 0.25. An empty or reversed range counts as
    // complete, which also avoids dividing by zero.
    double fraction = span > 0 ? (position - minimum) / span : 1.0;
    // Needed before the clamp, since a NaN fails both of its comparisons and would pass through.
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    ProgressState state;
    state.label = "importing";
    state.fraction = fraction;
    // At a fraction of 0.25 after 30 seconds, the time left below is 30 * 0.75 / 0.25, or 90
    // seconds.
    const double seconds = line_->Elapsed() - begun_;
    if (counts_) {
        const Counts counts = counts_();
        if (counts.tasks > 0) {
            // Shows task 1 even before the first task has begun.
            state.count = "task " + std::to_string(counts.task < 1 ? 1 : counts.task);
            state.count.append("/").append(std::to_string(counts.tasks));
        }
        state.amount = std::to_string(counts.records) + " records";
        if (seconds > 0.2) state.rate = ShortCount(static_cast<double>(counts.records) / seconds) + " records/s";
    }
    // The time left, at the pace so far, once there is a pace to go by.
    if (fraction > 0.01 && fraction < 1 && seconds > 0.5) state.eta = "ETA " + ClockText(seconds * (1 - fraction) / fraction);
    line_->Update(state, force);
}

}  // namespace vexa
