#pragma once
// vexa's unit-of-measure component: the factory the module creates by its ProgID, the
// quantities (a number with a unit) and the unit objects it makes. A unit is a pair of
// codes (unit, per-unit); the unit reference that get_Unit and put_Unit exchange is
// (unit << 16) | per-unit.

#include <functional>
#include <string>

#include "tools/vexa/host/com_base.h"
#include "tools/vexa/store/units.h"

namespace vexa {

// The private identity of a unit object made by CreateUnit.
struct IVexaUnit : IUnknown {};
KRY_DEFINE_IID(IVexaUnit, "9b2e4f61-7c3a-4d85-b0e9-1f6a2c8d5e37")

class CUnit final : public CHostObject<IVexaUnit> {
public:
    explicit CUnit(UnitCodes codes) : codes(codes) {}
    UnitCodes codes;
};

class CQuantity final : public CHostObject<IuvkQuantity> {
public:
    explicit CQuantity(UnitCodes codes) : codes(codes) {}

    HRESULT STDMETHODCALLTYPE put_Unit(LONG unitRef) override;
    HRESULT STDMETHODCALLTYPE put_Value(DOUBLE v) override;
    HRESULT STDMETHODCALLTYPE get_Unit(LONG* unitRef) override;

    UnitCodes codes;
    double value = 0.0;
    bool hasValue = false;
    // Called after every change of the value or the unit (the host object that owns
    // the quantity keeps its store up to date through it).
    // Called on every change; its failure (a store error) is the setter's result.
    std::function<HRESULT(const CQuantity&)> onChange;
};

class CUomFactory final : public CHostObject<IuvkUOMFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateQuantity(LONG unit, LONG perUnit, IuvkQuantity** quantity) override;
    HRESULT STDMETHODCALLTYPE CreateUnit(LONG unit, LONG perUnit, IUnknown** unitObject) override;
};

// A class object that makes instances with a creator function.
class CClassFactory final : public CHostObject<IClassFactory> {
public:
    explicit CClassFactory(std::function<IUnknown*()> create) : create_(std::move(create)) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::function<IUnknown*()> create_;
};

}  // namespace vexa
