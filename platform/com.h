#pragma once
// Component services: initialisation, task memory, the in-process table of
// class objects, creation by CLSID and ProgID, and per-thread error
// information.
//
// CoCreateInstance / CoGetClassObject look first at the class objects
// registered in this process (CoRegisterClassObject), then at the registry
// store: the default value of HKCR\CLSID\{clsid}\InprocServer32 names a
// module file, which is loaded once (and stays loaded) and asked through its
// exported DllGetClassObject.

#include <string_view>

#include "platform/interfaces.h"

#ifndef _WIN32
// CoInitializeEx flags; the platform keeps a per-thread count and nothing else.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

// Class contexts.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// CoRegisterClassObject flags (accepted, not distinguished).
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

// The export every component module provides.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();

// S_OK on the thread's first call, S_FALSE on later ones.
STDAPI CoInitialize(LPVOID pvReserved);
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
STDAPI_(void) CoUninitialize();

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);

// Adds a class object to this process's table (the table holds a reference)
// and hands back a cookie for CoRevokeClassObject (CO_E_OBJNOTREG for an
// unknown cookie).
STDAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
STDAPI CoRevokeClassObject(DWORD dwRegister);
// REGDB_E_CLASSNOTREG when the class is neither in the table nor registered
// with a module; CO_E_DLLNOTFOUND when the module cannot be loaded,
// CO_E_ERRORINDLL when it has no DllGetClassObject; REGDB_E_READREGDB when
// the registry store cannot be read.
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// HKCR\<ProgID>\CLSID (default value). CO_E_CLASSSTRING when there is none
// or it is not a GUID.
STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID (default value), in memory from CoTaskMemAlloc.
// REGDB_E_CLASSNOTREG when there is none.
STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// Puts an object into its running state; in-process objects already are (S_OK).
STDAPI OleRun(LPUNKNOWN pUnknown);

// An error-information object (ICreateErrorInfo, also answering for
// IErrorInfo), with no field set.
STDAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Installs perrinfo (may be null) as the calling thread's error information,
// replacing (releasing) the one installed before.
STDAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands out the calling thread's error information and clears it: S_OK with
// the object (the caller owns the reference), S_FALSE and null when none.
STDAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// A type library registered under HKCR\TypeLib\{LIBID}\<major>.<minor>\<lcid>\<platform>
// (default value: the file holding it; versions and locale in hex, as on Windows;
// the locale asked for, its primary language, neutral 0 and 409 are tried in turn). This
// platform reads no type-library files: a registered library whose file exists
// loads as a library that describes no types (every type lookup answers
// TYPE_E_ELEMENTNOTFOUND); an unregistered one gives TYPE_E_LIBNOTREGISTERED, a
// missing file TYPE_E_CANTLOADLIBRARY.
STDAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
#endif  // _WIN32

#ifdef _WIN32
// Registers (or unregisters) the type library in a file with the system, which
// writes HKCR\TypeLib\{LIBID}\<version> itself; unregistering what is not
// registered succeeds.
KRY_PLATFORM_API HRESULT KryApplyTypeLibrary(std::u16string_view file, bool registering);
#endif

// The platform key under which a type library's file is registered.
#if defined(_WIN64)
#define KRY_TYPELIB_PLATFORM u"win64"
#elif defined(_WIN32)
#define KRY_TYPELIB_PLATFORM u"win32"
#else
#define KRY_TYPELIB_PLATFORM u"linux64"
#endif
