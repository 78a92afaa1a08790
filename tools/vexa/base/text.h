#pragma once
// Text as vexa passes it on: conversion between UTF-8 and UTF-16, and the number, time
// and quoting formats of what it writes.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa {

// Text conversion between UTF-8 (the command line, the files vexa writes) and UTF-16
// (the module and the core). Utf16 takes a file name's bytes as the platform maps them,
// without loss: bytes that are not UTF-8 become the escapes U+DC80..U+DCFF, so a path
// given on the command line reaches the module and the core as the same file. Utf8 shows
// such an escape as "\xNN" (the byte it stands for) and any other lone surrogate as
// U+FFFD: its result is always valid UTF-8.
std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);
// A path from the system (UTF-16) as the bytes that name the file: on Linux the escapes
// become their bytes again; on Windows it is UTF-8, as every path inside vexa.
std::string NativePath(std::u16string_view path);
// Text for a message or a data file: bytes that are not UTF-8 (a file name's) as "\xNN".
std::string Shown(std::string_view text);

// A name made fit for matching without regard to case: each character mapped to upper
// and back to lower case, by the Unicode mappings of one character to one ("Flow", "FLOW"
// and "flow" match, so do "Ölstand" and "ÖLSTAND", "ς" and "Σ"). Where the system has no
// Unicode case data, ASCII letters only.
std::string FoldCase(std::string_view utf8);

// Text in the ANSI code page (see platform/codepage.h) as a job file holds it: up to the
// first zero code unit, a character the code page cannot hold as its default character
// (no best fit; a character beyond 16 bits is one character). FromAnsi reads such bytes
// back as UTF-8 (bytes that do not decode as U+FFFD).
std::string ToAnsi(std::u16string_view text);
std::string FromAnsi(std::string_view bytes);
// The name of the ANSI code page in use ("WINDOWS-1252").
std::string AnsiCodePageName();

// A double in the shortest form that reads back as the same double ("nan", "inf").
std::string FormatDouble(double value);
// Seconds since 1970-01-01 UTC as "2024-05-14T06:30:00Z" (milliseconds shown when the
// value is not a whole second).
std::string IsoTime(double secondsSince1970);
// Seconds since 1970-01-01 UTC split into whole days (floor), seconds of the day and
// milliseconds (rounded; a rounding up to 1000 carries into the seconds). False for a
// value no ISO time can show (not finite, or beyond ±1e13 s).
bool SplitTime(double secondsSince1970, std::int64_t& days, int& secondsOfDay, int& milliseconds);

// An ISO 8601 UTC time ("2024-05-14T06:30:00Z", milliseconds optional) as seconds since
// 1970-01-01; NaN for any other text.
double SecondsFromIso(std::string_view text);

// Quoting for CSV fields (RFC 4180) and JSON strings.
std::string CsvField(std::string_view text);
std::string JsonString(std::string_view text);

}  // namespace vexa
