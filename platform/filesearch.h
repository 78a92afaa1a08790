#pragma once
// File search and attributes. Paths use '/' and are taken as they are (no
// translation of '\'). In a search pattern, the last component may hold '*'
// (any run of characters) and '?' (one character) and is matched without
// regard to case (ASCII and Latin-1 letters), so "*.acf" finds "LOG1.ACF"; a
// pattern ending in ".*" also matches names without a dot, as on Windows.
// Matches come in case-insensitive name order, "." and ".." included when
// they match.

#include "platform/datetime.h"
#include "platform/errors.h"

#ifndef _WIN32
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
// Here: anything that is neither a file nor a folder (a pipe, a device, a socket).
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// The first match, and a search handle for the rest; INVALID_HANDLE_VALUE when
// nothing matches (ERROR_FILE_NOT_FOUND) or the folder is missing
// (ERROR_PATH_NOT_FOUND). cFileName is the bare name.
STDAPI_(HANDLE) FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last match.
STDAPI_(BOOL) FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
STDAPI_(BOOL) FindClose(HANDLE hFindFile);
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for a plain
// file (FILE_ATTRIBUTE_READONLY instead when it cannot be written);
// INVALID_FILE_ATTRIBUTES when missing.
STDAPI_(DWORD) GetFileAttributesW(LPCWSTR lpFileName);
#endif  // _WIN32
