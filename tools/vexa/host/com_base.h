#pragma once
// The base of vexa's own component objects (the host side), built from the host-object
// kit (host/host_object.h): a plain reference count for the one apartment thread,
// QueryInterface over a list of interfaces, and a private interface by which vexa
// recognises its own objects when the module hands them back as arguments.

#include <string>
#include <string_view>
#include <type_traits>

#include "host/com_ptr.h"
#include "host/host_object.h"
#include "host/module_interfaces.h"

namespace vexa {

class CHostObjectBase;

// Answered by every vexa object; the module never sees its IID used.
struct IVexaObject : IUnknown {
    virtual CHostObjectBase* STDMETHODCALLTYPE Self() = 0;
};
KRY_DEFINE_IID(IVexaObject, "5d7a3c9e-2b14-4f6a-9c0d-8e1b7a6f4c21")

class CHostObjectBase {
public:
    virtual ~CHostObjectBase() = default;
};

// The base of every vexa object: the kit's reference count and QueryInterface over
// its interfaces and IVexaObject; positions the object does not serve answer
// E_NOTIMPL.
template <class First, class... Rest>
class CHostObject : public CHostObjectBase,
                    public KryHostObject<CHostObject<First, Rest...>, First, Rest..., IVexaObject> {
public:
    CHostObjectBase* STDMETHODCALLTYPE Self() override { return this; }

protected:
    CHostObject() = default;
};

// vexa's containers: the kit's, over vexa's object base.
template <class I, class Item>
using CKeyedMap = KryKeyedMap<CHostObject<I>, Item>;
template <class I, class Item>
using CIndexedList = KryIndexedList<CHostObject<I>, Item>;
template <class Item>
using CEnumerator = KryEnumerator<CHostObject<IEnumVARIANT>, Item>;

// A new object with one reference, held.
template <class T, class... A>
CComRef<T> MakeObject(A&&... args) {
    T* p = new T(std::forward<A>(args)...);
    return CComRef<T>(p);
}

// vexa's own object behind an interface pointer; null for null or a foreign object.
template <class T>
T* OwnObject(IUnknown* object) {
    if (!object) return nullptr;
    IVexaObject* own = nullptr;
    if (FAILED(object->QueryInterface(KryIidOf<IVexaObject>(), reinterpret_cast<void**>(&own))) || !own)
        return nullptr;
    CHostObjectBase* base = own->Self();
    own->Release();
    return dynamic_cast<T*>(base);
}

// Hands out a new reference to an object through an out parameter.
template <class I, class T>
HRESULT HandOut(T* object, I** out) {
    if (!out) return E_POINTER;
    *out = object ? static_cast<I*>(object) : nullptr;
    if (*out) (*out)->AddRef();
    return S_OK;
}

// Text helpers for BSTR arguments and results.
inline std::u16string TextOf(BSTR b) { return std::u16string(KryBstrView(b)); }
inline HRESULT HandOutText(std::u16string_view text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = KryBstrFromView(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}
// The text of a VT_BSTR key (other types are converted to text).
std::u16string KeyText(const VARIANT& key);

}  // namespace vexa
