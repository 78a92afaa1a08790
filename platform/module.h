#pragma once
// Modules: code modules (shared objects, loaded with dlopen) and language
// modules read as data, their file paths and their string resources.
//
// Language data file (what LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE
// reads; no code in it runs). UTF-8 text, an optional byte-order mark, one
// string per line:
//   # comment lines start with '#'; empty lines are ignored
//   110<TAB>OMT Vexa Herausgeber
//   114<TAB>Liest Daten aus\tVexa-Dateien.\n
// The identifier is a decimal number from 0 to 65535, written once; the text
// runs to the end of the line (a trailing CR is dropped) and may use the
// escapes \\ \t \n \r. Anything else (a missing tab, a bad number, a repeated
// identifier, an unknown escape, invalid UTF-8) makes the file malformed:
// loading fails with ERROR_BAD_FORMAT; a missing file with ERROR_MOD_NOT_FOUND.
//
// String resources of a code module: the module exports a table named
// KryStringTable, ended by an entry with a null text:
//   KRY_MODULE_EXPORT const KryStringResource KryStringTable[] = {
//       {100, u"OMT Vexa"}, {110, u"OMT Vexa Publisher"}, {0, nullptr}};
// LoadStringW on the module's handle reads it.
//
// Code modules stay loaded until the process ends: FreeLibrary lowers their
// count but never unmaps them, so no object or class object can outlive its
// code. Language modules are freed when their count reaches 0.

#include <string>

#include "platform/errors.h"

#ifndef _WIN32
struct KryModuleRecord;
using HINSTANCE = KryModuleRecord*;
using HMODULE = HINSTANCE;

using FARPROC = void (*)();

struct KryStringResource {
    UINT id;
    const char16_t* text;
};
#define KRY_STRING_TABLE_SYMBOL "KryStringTable"

constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x1;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x40;

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// A code module by path (dlopen); null on failure (ERROR_MOD_NOT_FOUND,
// KryModuleLastError() gives the loader's text).
STDAPI_(HMODULE) LoadLibraryW(LPCWSTR lpLibFileName);
// With LOAD_LIBRARY_AS_DATAFILE (or the image-resource flags): a language data
// file as described above. Otherwise as LoadLibraryW. hFile must be null.
STDAPI_(HMODULE) LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
STDAPI_(BOOL) FreeLibrary(HMODULE hLibModule);
// A function or data symbol of a code module (null for a data module).
STDAPI_(FARPROC) GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address and
// the result is the module holding it; otherwise lpModuleName is null (the
// main program) or the file name or path of a loaded module. Without
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the module's count rises (pair
// with FreeLibrary).
STDAPI_(BOOL) GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
STDAPI_(HMODULE) GetModuleHandleW(LPCWSTR lpModuleName);
// The module's full absolute path (null hModule: the main program). Returns
// the length without terminator; when nSize is too small the path is cut to
// nSize - 1 characters, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER.
STDAPI_(DWORD) GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Paths have no short forms here: the path itself, when it exists (0 and
// ERROR_FILE_NOT_FOUND otherwise). The buffers may be the same. Returns the
// length without terminator, or the size needed (terminator included) when
// cchBuffer is too small.
STDAPI_(DWORD) GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);

// The string uID of a module (language data module or a code module's
// KryStringTable; null hInstance: the main program). Copies at most
// cchBufferMax - 1 characters and a terminator and returns the number copied;
// with cchBufferMax 0, stores a read-only pointer to the string (valid while
// the module is loaded; not terminated in general) in *(LPCWSTR*)lpBuffer and
// returns its length. 0 when the string does not exist.
STDAPI_(INT) LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, INT cchBufferMax);
#endif  // _WIN32

// The loader's text for the calling thread's last failed LoadLibraryW /
// LoadLibraryExW (dlerror, or the reason a data file was refused).
KRY_PLATFORM_API std::string KryModuleLastError();
