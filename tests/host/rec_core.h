#pragma once
// The machinery behind every recording host object: the shared call log, the faults a
// test tells the host to produce, the numbering of objects, the rendering of arguments
// and the reference-counted object base. recording_host.h describes the use.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/com_ptr.h"
#include "host/com_values.h"
#include "host/host_object.h"
#include "host/module_interfaces.h"

namespace rec {

// ---- Text ---------------------------------------------------------------------

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view utf8);

// ---- Faults -------------------------------------------------------------------

// What a told call does instead of its normal work.
struct Fault {
    enum class Kind {
        Fail,   // returns hr; with a description, also installs error information
        Null,   // succeeds with a null out object (no object is made)
        False,  // succeeds with FALSE in its VARIANT_BOOL out value
    };
    Kind kind = Kind::Fail;
    HRESULT hr = E_FAIL;
    std::u16string description;

    // The call returns hr. With a description the object installs error information
    // (source "RecordingHost", the interface's IID as GUID, the description) through
    // SetErrorInfo and answers ISupportErrorInfo for that interface; without one it
    // clears the thread's error information, as an object that supports it must.
    static Fault Fail(HRESULT hr, std::u16string description = {});
    // The call succeeds with a null out object. Calls without an out object ignore it.
    static Fault Null();
    // The call succeeds with VARIANT_FALSE. Calls without a VARIANT_BOOL out value ignore it.
    static Fault False();
};

// ---- The call log -------------------------------------------------------------

// One call on a host object, as it was made.
struct CallRecord {
    std::string iface;   // interface the call came through (or the ProgID of a class object)
    int ordinal = 0;     // the object's number among the objects of its kind; 0 for class objects
    std::string method;  // "put_Level"
    std::string args;    // rendered arguments, ", " between them
    std::string result;  // rendered result; empty for a call without one

    std::string Object() const;  // "IqeNode#2"
    std::string Call() const;    // "IqeNode#2.put_Level(128)"
    std::string Text() const;    // Call(), then " -> " and the result when there is one

    // Patterns name calls at four levels of detail; a call matches when the pattern is
    // equal to one of:
    //   "IqeNode"  "IqeNode#2"  "IqeNode.put_Level"  "IqeNode#2.put_Level"
    //   "IqeNode.put_Level(128)"  "IqeNode#2.put_Level(128)"
    bool Matches(std::string_view pattern) const;
};

class CallLog {
public:
    const std::vector<CallRecord>& Records() const { return records_; }
    // Every call's Text(), in the order the calls were made.
    std::vector<std::string> Lines() const;
    // The lines of the calls matching a pattern (CallRecord::Matches).
    std::vector<std::string> Lines(std::string_view pattern) const;
    // All lines, each ended by '\n' (for failure messages and golden files).
    std::string Text() const;
    std::size_t Count(std::string_view pattern) const;
    void Clear() { records_.clear(); }
    void Add(CallRecord record) { records_.push_back(std::move(record)); }

private:
    std::vector<CallRecord> records_;
};

struct PropertySet;

// What all objects of one host share: the log, the told faults, the numbering, the
// count of live objects and the contents of every property object.
class HostState {
public:
    CallLog log;
    int live = 0;
    std::vector<std::shared_ptr<PropertySet>> propertySets;

    // occurrence 0: every matching call; n: only the n-th; with andLater, the n-th and after.
    void AddRule(std::string pattern, Fault fault, int occurrence, bool andLater);
    void ClearRules() { rules_.clear(); }
    // Counts the call against every rule it matches and gives the fault of the first
    // rule whose turn it is; null when none.
    const Fault* Match(const CallRecord& call);
    int NextOrdinal(const std::string& kind) { return ++ordinals_[kind]; }

private:
    struct Rule {
        std::string pattern;
        Fault fault;
        int occurrence;
        bool andLater;
        int seen = 0;
    };
    std::vector<Rule> rules_;
    std::map<std::string, int> ordinals_;
};

// ---- Objects ------------------------------------------------------------------

template <class I>
struct Name;
#define REC_NAME(I)                                   \
    template <>                                       \
    struct Name<I> {                                  \
        static constexpr const char* value = #I;      \
    };

// The non-interface part of every host object.
class ObjectCore {
public:
    // kind names the object in the log; numbered objects get "#n" and count as live.
    ObjectCore(std::shared_ptr<HostState> state, std::string kind, bool numbered = true);
    virtual ~ObjectCore();
    ObjectCore(const ObjectCore&) = delete;
    ObjectCore& operator=(const ObjectCore&) = delete;

    const std::string& Kind() const { return kind_; }
    int Ordinal() const { return ordinal_; }
    // "IqeNode#2": how the object appears in the log as an argument or result.
    const std::string& Label() const { return label_; }
    HostState& State() const { return *state_; }
    const std::shared_ptr<HostState>& SharedState() const { return state_; }

private:
    std::shared_ptr<HostState> state_;
    std::string kind_;
    int ordinal_ = 0;
    bool numbered_;
    std::string label_;
};

// Every host object answers this private interface, by which a host object handed
// back to the host (an argument) is recognised.
struct IRecorded : IUnknown {
    virtual ObjectCore* STDMETHODCALLTYPE Core() = 0;
};
KRY_DEFINE_IID(IRecorded, "3d0f6c52-9a41-4e8b-b7c2-5e1f08a4d913")
// The identity of plain host objects that the module only holds or hands back.
struct IRecordedItem : IUnknown {};
KRY_DEFINE_IID(IRecordedItem, "8e27b0d4-61c3-4f95-a0de-2b7c94e15a60")

// The host object behind an interface pointer; null for null or a foreign object.
ObjectCore* CoreOf(IUnknown* object);
template <class T, class I>
T* RecordedAs(I* object) {
    return dynamic_cast<T*>(CoreOf(object));
}

// ---- Rendering ----------------------------------------------------------------

// A DATE argument: rendered as "2011-03-13 07:06:40" when it is a whole second.
struct AsDate {
    DATE value;
};
// An argument rendered beforehand.
struct AsText {
    std::string text;
};

std::string Render(LONG value);
std::string Render(DOUBLE value);
std::string Render(VARIANT_BOOL value);  // TRUE, FALSE, or VARIANT_BOOL(n)
std::string Render(const OLECHAR* text);  // quoted; a null BSTR is ""
std::string Render(const VARIANT& value);
std::string Render(AsDate date);
std::string Render(const AsText& text);
std::string RenderObject(IUnknown* object);  // label, "null" or "foreign"
template <class I>
    requires std::is_base_of_v<IUnknown, I>
std::string Render(I* object) {
    return RenderObject(object);
}
std::string RenderHr(HRESULT hr);  // "0x80004005"

// One call in progress: renders the arguments, finds the told fault, and logs the call
// once with its result.
class Call {
public:
    template <class... A>
    Call(ObjectCore& object, std::string_view iface, const IID& iid, const char* method, const A&... args)
        : object_(object), iid_(iid) {
        record_.iface = std::string(iface);
        record_.ordinal = object.Ordinal();
        record_.method = method;
        std::string text;
        ((text += (text.empty() ? "" : ", "), text += Render(args)), ...);
        record_.args = std::move(text);
        fault_ = object.State().Match(record_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        if (!logged_) Log("");
    }

    bool Fails() const { return fault_ && fault_->kind == Fault::Kind::Fail; }
    bool Nulls() const { return fault_ && fault_->kind == Fault::Kind::Null; }
    bool AnswersFalse() const { return fault_ && fault_->kind == Fault::Kind::False; }

    // The told failure: logs "error 0x...", installs or clears error information.
    HRESULT Fail();
    // The host's own refusal (a null out pointer, a bad key): logged, error information cleared.
    HRESULT Error(HRESULT hr);
    // Success without a result, or with a rendered one.
    HRESULT Done() { return Done(std::string()); }
    HRESULT Done(std::string result, HRESULT hr = S_OK);

    // Out values. Each checks the out pointer (E_POINTER), then the told fault.
    template <class I>
    HRESULT Out(I** out, I* value) {
        if (!out) return Error(E_POINTER);
        *out = nullptr;
        if (Fails()) return Fail();
        if (Nulls()) return Done("null");
        *out = value;
        if (value) value->AddRef();
        return Done(Render(value));
    }
    HRESULT Out(BSTR* out, std::u16string_view text);
    HRESULT Out(LONG* out, LONG value);
    HRESULT Out(VARIANT_BOOL* out, VARIANT_BOOL value);

private:
    void Log(std::string result);

    ObjectCore& object_;
    IID iid_;
    CallRecord record_;
    const Fault* fault_ = nullptr;
    bool logged_ = false;
};

// The reference-counted object base, built from the host-object kit
// (host/host_object.h): answers IUnknown (as Primary), Primary, Others,
// ISupportErrorInfo (S_OK for every interface it implements) and IRecorded; a
// placeholder position logs its call and answers E_NOTIMPL. A derived class may
// withhold one of its interfaces by overriding Offers.
template <class Primary, class... Others>
class Object : public ObjectCore,
               public KryHostObject<Object<Primary, Others...>, Primary, Others..., ISupportErrorInfo, IRecorded> {
    using Kit = KryHostObject<Object<Primary, Others...>, Primary, Others..., ISupportErrorInfo, IRecorded>;

public:
    explicit Object(std::shared_ptr<HostState> state) : ObjectCore(std::move(state), Name<Primary>::value) {}
    Object(std::shared_ptr<HostState> state, std::string kind, bool numbered = true)
        : ObjectCore(std::move(state), std::move(kind), numbered) {}

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return Implements(iid) ? S_OK : S_FALSE;
    }
    ObjectCore* STDMETHODCALLTYPE Core() override { return this; }

    // The object's identity, for calls that take an IUnknown, and the object as one of
    // its interfaces (for Check(), which wants the interface).
    IUnknown* Unknown() { return static_cast<IUnknown*>(static_cast<Primary*>(this)); }
    template <class I>
    I* As() {
        return static_cast<I*>(this);
    }
    using Kit::Refs;

    // What the kit asks: whether an interface is handed out now, and what a
    // placeholder position answers.
    virtual bool Offers(REFIID) const { return true; }
    HRESULT Unserved(const IID&, const char* method) { return Unused(method); }

protected:
    template <class I, class... A>
    Call Begin(const char* method, const A&... args) {
        return Call(*this, Name<I>::value, KryIidOf<I>(), method, args...);
    }
    // A placeholder position was called: logged, E_NOTIMPL.
    HRESULT Unused(const char* method) {
        Call call(*this, Name<Primary>::value, KryIidOf<Primary>(), method);
        return call.Error(E_NOTIMPL);
    }

private:
    static bool Implements(REFIID iid) {
        return iid == KryIidOf<Primary>() || ((iid == KryIidOf<Others>()) || ...);
    }
};

// Makes a host object; the result holds the only reference.
template <class T, class... A>
CComRef<T> Make(A&&... args) {
    return CComRef<T>(new T(std::forward<A>(args)...));
}

REC_NAME(IUnknown)
REC_NAME(IClassFactory)
REC_NAME(IEnumVARIANT)
REC_NAME(IRecordedItem)
REC_NAME(IqeProperties)
REC_NAME(IqeProgress)
REC_NAME(IqeNodeMap)
REC_NAME(IqeNode)
REC_NAME(IuvkUOMFactory)
REC_NAME(IuvkQuantity)
REC_NAME(IqeTaskView)
REC_NAME(IqeTaskDocument)
REC_NAME(IqeTaskList)
REC_NAME(IqeImportTarget)
REC_NAME(IqeTaskTypeList)
REC_NAME(IqeCatalog)
REC_NAME(IqeOperatorMap)
REC_NAME(IqeMachineMap)
REC_NAME(IqeMachine)
REC_NAME(IqeMachineOwner)
REC_NAME(IqeTask)
REC_NAME(IqeTaskData)
REC_NAME(IqeTiming)
REC_NAME(IqeChannelMap)
REC_NAME(IqeChannel)
REC_NAME(IqeElementMap)
REC_NAME(IqeElement)
REC_NAME(IqeTotals)
REC_NAME(IqePublishSource)
REC_NAME(IqeEntryList)
REC_NAME(IqeEntry)
REC_NAME(IqeRefMap)
REC_NAME(IqeRef)
REC_NAME(IqeOwnerList)
REC_NAME(IqeOwner)
REC_NAME(IqeAliasMap)
REC_NAME(IqeAlias)

}  // namespace rec
