#pragma once
// The host side of a medium scan: the task view with its document and task list, the
// enumerator over the listed task files, the property object every task file fills,
// the throw-away objects some host calls hand back, and the progress object.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/host/com_base.h"

namespace vexa {

// What a host call hands back when the module only releases the result.
struct IVexaItem : IUnknown {};
KRY_DEFINE_IID(IVexaItem, "c41f8a27-6e3d-4b90-a5c2-73d9e0b1f468")
class CItem final : public CHostObject<IVexaItem> {};
// A new item as an IUnknown result.
HRESULT HandOutItem(IUnknown** out);

// Named text values, in the order they were added.
class CPropertySet final : public CHostObject<IqeProperties> {
public:
    HRESULT STDMETHODCALLTYPE Add(BSTR name, BSTR second, BSTR value, IUnknown** entry) override;

    // The last value added under name; empty when there is none.
    std::u16string Value(std::u16string_view name) const;

    std::vector<std::pair<std::u16string, std::u16string>> values;
    // Called for every Add (the import's task data writes its properties through it).
    // Called for every value added; its failure (a store error) is Add's result.
    std::function<HRESULT(const std::u16string& name, const std::u16string& value)> onAdd;
};

struct ViewColumn {
    std::u16string key, caption;
    LONG width = 0, flag = 0, last = 0;
};
struct ViewKeyField {
    std::u16string key, caption, description;
};

class CTaskList final : public CHostObject<IqeTaskList> {
public:
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) override;
    HRESULT STDMETHODCALLTYPE Add(IqeFile* file, VARIANT_BOOL* added) override;

    std::vector<CComRef<IqeFile>> files;
};

class CTaskDocument final : public CHostObject<IqeTaskDocument> {
public:
    CTaskDocument() : tasks(MakeObject<CTaskList>()) {}
    HRESULT STDMETHODCALLTYPE get_Tasks(IqeTaskList** out) override { return HandOut<IqeTaskList>(tasks.Get(), out); }

    CComRef<CTaskList> tasks;
};

class CTaskView final : public CHostObject<IqeTaskView> {
public:
    CTaskView() : document(MakeObject<CTaskDocument>()) {}
    HRESULT STDMETHODCALLTYPE get_Document(IqeTaskDocument** out) override {
        return HandOut<IqeTaskDocument>(document.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE AddKeyField(BSTR key, BSTR caption, BSTR description, IUnknown** field) override;
    HRESULT STDMETHODCALLTYPE AddColumn(BSTR key, BSTR caption, LONG width, LONG flag, LONG last,
                                        IUnknown** column) override;
    HRESULT STDMETHODCALLTYPE Prepare(LONG) override {
        ++prepared;
        return S_OK;
    }

    CComRef<CTaskDocument> document;
    std::vector<ViewKeyField> keyFields;
    std::vector<ViewColumn> columns;
    int prepared = 0;
};

// The progress object of an import: the module's Begin, Step and End drawn as the
// "importing" phase of the progress line (how far, the task, the records and their rate,
// the time left), and the way to stop an import (a stop signal makes the next Step answer
// FALSE).
class CProgress final : public CHostObject<IqeProgress> {
public:
    // What the import has done so far, besides what the module says.
    struct Counts {
        std::int64_t task = 0, tasks = 0;  // the tasks begun, of those selected
        std::int64_t records = 0;
    };
    // line may be null (nothing drawn); counts may be empty.
    CProgress(ProgressLine* line, std::function<Counts()> counts) : line_(line), counts_(std::move(counts)) {}
    HRESULT STDMETHODCALLTYPE Begin(LONG kind, DOUBLE minimum, DOUBLE maximum) override;
    HRESULT STDMETHODCALLTYPE Step(DOUBLE position, VARIANT_BOOL* proceed) override;
    HRESULT STDMETHODCALLTYPE End() override;

    // Set from the stop signals' handler.
    static std::atomic<bool> stopRequested;

    double minimum = 0, maximum = 0, position = 0;
    bool stopped = false;

private:
    void Draw(bool force);
    ProgressLine* line_;
    std::function<Counts()> counts_;
    double begun_ = 0;  // the line's clock at Begin
};

}  // namespace vexa
