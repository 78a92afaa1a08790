/*
 * Opens the registered type library for one query and releases it afterwards; the caller owns the
 * returned type information.
 */
#include "services/type_info_lookup.h"

HRESULT LookUpModuleTypeInfo(REFIID iid, LCID lcid, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    ITypeLib* library = nullptr;
    HRESULT hr = LoadRegTypeLib(LIBID_KRYQEL1Lib, 1, 0, lcid, &library);
    if (FAILED(hr)) return hr;
    if (!library) return TYPE_E_ELEMENTNOTFOUND;
    hr = library->GetTypeInfoOfGuid(iid, typeInfo);
    library->Release();
    // Success with a null result becomes a failure.
    if (SUCCEEDED(hr) && !*typeInfo) hr = TYPE_E_ELEMENTNOTFOUND;
    return hr;
}
