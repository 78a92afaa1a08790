// vexa's unit-of-measure component.
#include "tools/vexa/host/uom.h"

namespace vexa {

// The setters store the new unit or value first and then return what onChange returns, so a
// failing callback leaves the quantity already changed. The factories clear the out pointer before
// they make an object and pass it out with Detach.
HRESULT CQuantity::put_Unit(LONG unitRef) {
    codes = UnitCodes::FromRef(unitRef);
    return onChange ? onChange(*this) : S_OK;
}

HRESULT CQuantity::put_Value(DOUBLE v) {
    value = v;
    hasValue = true;
    return onChange ? onChange(*this) : S_OK;
}

HRESULT CQuantity::get_Unit(LONG* unitRef) {
    if (!unitRef) return E_POINTER;
    *unitRef = codes.Ref();
    return S_OK;
}

HRESULT CUomFactory::CreateQuantity(LONG unit, LONG perUnit, IuvkQuantity** quantity) {
    if (!quantity) return E_POINTER;
    *quantity = nullptr;
    auto q = MakeObject<CQuantity>(UnitCodes{unit, perUnit});
    *quantity = q.Detach();
    return S_OK;
}

HRESULT CUomFactory::CreateUnit(LONG unit, LONG perUnit, IUnknown** unitObject) {
    if (!unitObject) return E_POINTER;
    *unitObject = nullptr;
    auto u = MakeObject<CUnit>(UnitCodes{unit, perUnit});
    *unitObject = static_cast<IVexaUnit*>(u.Detach());
    return S_OK;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* object = create_();
    if (!object) return E_OUTOFMEMORY;
    // QueryInterface takes the caller's own reference, so the creator's is released whatever the
    // result. When the interface is refused, that release gives up the new object.
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace vexa
