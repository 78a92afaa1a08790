#pragma once
// The registry: keys holding named values, in one store file per user.
//
// Roots: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_USERS are roots of
// their own; HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
// Key and value names compare case-insensitively (ASCII letters) and keep the
// spelling they were created with; the default value has the empty (or null)
// name. Subkeys enumerate in case-insensitive name order, values in the order
// they were first set.
//
// The store file is $KRYQEL_REGISTRY when that is set, else
// $XDG_DATA_HOME/kryqel/registry, else $HOME/.local/share/kryqel/registry.
// A missing file is an empty registry. Every change re-reads the file under an
// exclusive lock (flock on "<file>.lock"), then replaces the file whole
// (written to "<file>.tmp", flushed, renamed over it), so that concurrent
// writers lose nothing and a crash leaves either the old or the new store.
// A store file that cannot be read or parsed makes every call except
// RegCloseKey fail with ERROR_BADDB, and is never overwritten; a change that
// cannot be written gives ERROR_CANTWRITE. KryRegistryLastError() says why.
//
// Store file format (UTF-8, one line per key and per value):
//   KRYQEL REGISTRY 1
//   [HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{14915DE8-DF7C-475D-9584-81B7E0318AEA}]
//   @=sz:"Descriptions of the driver"
//   "ThreadingModel"=sz:"Apartment"
//   "Count"=dword:0000002a
//   "Blob"=hex(3):01,ff,20
// A key line is "[" root "\" name "\" name ... "]" with the root
// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS; within a name, '%',
// control characters and unpaired surrogates are written as %XXXX (four hex
// digits, one UTF-16 unit). A value line names the value ("@" for the default
// value, else a quoted name) and gives its data as sz:/expand_sz: (quoted
// text), dword: (8 hex digits) or hex(type): (bytes). Quoted texts escape
// \\ \" \n \r \t and other control characters or unpaired surrogates as
// \uXXXX. Lines that are empty or start with '#' are ignored. Every key has a
// line of its own, also when it is empty.

#include <string>

#include "platform/errors.h"
#include "platform/datetime.h"

#ifndef _WIN32
struct KryRegistryKey;
using HKEY = KryRegistryKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_ALL = 0x10000000;
constexpr REGSAM GENERIC_WRITE = 0x40000000;
constexpr REGSAM GENERIC_READ = 0x80000000;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExW options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Sub-key paths separate names with '\'. A handle refers to its key by path:
// once the key is deleted, calls through it give ERROR_KEY_DELETED.
// Access: reading values needs KEY_QUERY_VALUE, enumerating subkeys
// KEY_ENUMERATE_SUB_KEYS, setting or deleting values KEY_SET_VALUE, creating a
// subkey KEY_CREATE_SUB_KEY, deleting keys through a handle any of
// KEY_SET_VALUE, KEY_CREATE_SUB_KEY or DELETE; otherwise ERROR_ACCESS_DENIED.
// The predefined root handles allow everything.
// Text values (REG_SZ, REG_EXPAND_SZ) are stored without their terminator and
// always read back with one, whether or not cbData counted it when set.
STDAPI_(LSTATUS) RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                 REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                 LPDWORD lpdwDisposition);
STDAPI_(LSTATUS) RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
STDAPI_(LSTATUS) RegCloseKey(HKEY hKey);
STDAPI_(LSTATUS) RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                  LPDWORD lpcbData);
STDAPI_(LSTATUS) RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                DWORD cbData);
STDAPI_(LSTATUS) RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys.
STDAPI_(LSTATUS) RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// The key and everything below it; with a null or empty lpSubKey, everything
// below hKey (its values and subkeys) while hKey itself stays.
STDAPI_(LSTATUS) RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
STDAPI_(LSTATUS) RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                               LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
STDAPI_(LSTATUS) RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                               LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
STDAPI_(LSTATUS) RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                  LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                  LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                  LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

#endif  // _WIN32

// The store file in use now (UTF-8 path).
KRY_PLATFORM_API std::string KryRegistryPath();
// Why the calling thread's last registry call failed at the store (damaged
// or unreadable file, failed write), in English; empty when the store was fine.
KRY_PLATFORM_API std::string KryRegistryLastError();
// For tests of crash safety: when set, the next change of the store ends the
// process (_exit(86)) after the new contents are written to "<file>.tmp" and
// before that file replaces the store.
KRY_PLATFORM_API void KryRegistryCrashBeforeReplace(bool enable);
