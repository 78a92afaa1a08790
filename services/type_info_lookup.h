#pragma once
// Where the dispatch sides of the module's dual interfaces find their type
// information: the module's registered type library (version 1.0).

#include "platform/platform.h"

// The module's type library identifier.
inline constexpr GUID LIBID_KRYQEL1Lib = KryGuid("28e52a4e-30ed-418f-8aba-3b941d888ba7");

// The type information of `iid` from the module's type library, or the failure of
// the lookup (the library's load failure, or TYPE_E_ELEMENTNOTFOUND when it holds no
// description of the interface). *typeInfo is null on failure.
HRESULT LookUpModuleTypeInfo(REFIID iid, LCID lcid, ITypeInfo** typeInfo);
