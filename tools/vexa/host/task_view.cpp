// The host side of a medium scan.
#include "tools/vexa/host/task_view.h"

#include <cmath>
#include <cstdio>

namespace vexa {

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
    auto snapshot = std::make_shared<const std::vector<CComRef<IqeFile>>>(files);
    // An enumerator over a snapshot of the task list (VT_UNKNOWN values).
    *enumerator = static_cast<IEnumVARIANT*>(MakeObject<CEnumerator<IqeFile>>(snapshot).Detach());
    return S_OK;
}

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
    ++begins;
    minimum = min;
    maximum = max;
    position = min;
    lastDrawn_ = -1;
    Draw(false);
    return S_OK;
}

HRESULT CProgress::Step(DOUBLE pos, VARIANT_BOOL* proceed) {
    ++steps;
    position = pos;
    Draw(false);
    bool stop = stopRequested.load();
    if (stop) stopped = true;
    if (proceed) *proceed = stop ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT CProgress::End() {
    ++ends;
    position = maximum;
    Draw(true);
    return S_OK;
}

void CProgress::Draw(bool final) {
    if (!showBar_) return;
    double span = maximum - minimum;
    double fraction = span > 0 ? (position - minimum) / span : 1.0;
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    int percent = static_cast<int>(fraction * 100.0);
    if (percent == lastDrawn_) {
        // Already on the screen: the end only closes the line.
        if (final) CloseLine();
        return;
    }
    lastDrawn_ = percent;
    constexpr int kWidth = 40;
    int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = 0;
    std::fprintf(stderr, "\rimporting [%s] %3d%%%s", bar, percent, final ? "\n" : "");
    std::fflush(stderr);
    lineOpen_ = !final;
}

void CProgress::CloseLine() {
    if (!lineOpen_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    lineOpen_ = false;
}

}  // namespace vexa
