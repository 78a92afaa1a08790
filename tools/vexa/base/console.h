#pragma once
// Shared pieces of the vexa commands: the failure a command raises, the stream vexa
// writes its data to, argument parsing, text conversion and number and time formats.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What a command raises to end with one line on stderr and an exit code. The message
// names the file or argument and the reason; main prefixes "vexa: ".
struct Failure {
    int code;
    std::string message;
};
[[noreturn]] void Fail(std::string message);   // exit code 1
[[noreturn]] void Usage(std::string message);  // exit code 2

// The command line as UTF-8 text, the program name first (on Windows from the wide
// command line, so that any path can be named).
std::vector<std::string> CommandLine(int argc, char** argv);

// The stream vexa writes its data to. At start-up standard output is moved to a
// descriptor of its own and file descriptor 1 is pointed at stderr, so that whatever
// the module or the core libraries print on standard output lands on stderr.
void SetupOutput();
std::FILE* Out();
// Writes formatted text to Out(). With mingw-w64 the C library's printf is its C99 one
// (libstdc++ asks for it), whose formats the compiler checks as gnu_printf.
#ifdef __MINGW_PRINTF_FORMAT
void Print(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
#else
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
void Write(std::string_view text);

// How much vexa says on stderr besides errors and warnings: -q/--quiet (nothing else: no
// status lines, no progress bar, no decoding diagnostics), the default, -v/--verbose
// (what it reads and writes, step by step). Every command takes both.
enum class Verbosity { quiet, normal, verbose };
void SetVerbosity(Verbosity verbosity);
Verbosity CurrentVerbosity();
inline bool Quiet() { return CurrentVerbosity() == Verbosity::quiet; }
inline bool Verbose() { return CurrentVerbosity() == Verbosity::verbose; }
// Status: a status line on stderr ("imported 4 tasks ..."), left out with --quiet. Data
// goes to Out(), status never does. Detail: a line on stderr with --verbose only, after
// "vexa: ".
#ifdef __MINGW_PRINTF_FORMAT
void Status(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
void Detail(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
#else
void Status(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
// The decoding's diagnostic lines, passed to stderr unless --quiet.
void Diagnostics(std::string_view text);

// Runs body with file descriptor 1 pointed at a temporary file and returns what was
// written there.
std::string CaptureStdout(const std::function<void()>& body);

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

// A double in the shortest form that reads back as the same double ("nan", "inf").
std::string FormatDouble(double value);
// Seconds since 1970-01-01 UTC as "2024-05-14T06:30:00Z" (milliseconds shown when the
// value is not a whole second).
std::string IsoTime(double secondsSince1970);
// Seconds since 1970-01-01 UTC split into whole days (floor), seconds of the day and
// milliseconds (rounded; a rounding up to 1000 carries into the seconds). False for a
// value no ISO time can show (not finite, or beyond ±1e13 s).
bool SplitTime(double secondsSince1970, std::int64_t& days, int& secondsOfDay, int& milliseconds);

// A DATE (days since 1899-12-30) as ISO 8601 UTC.
std::string IsoFromDate(double date);

// Quoting for CSV fields (RFC 4180) and JSON strings.
std::string CsvField(std::string_view text);
std::string JsonString(std::string_view text);

// The command line of one command: options by name, positional arguments in order.
// Options are declared first; --help, --quiet and --verbose are always known.
class Args {
public:
    Args(std::string command, std::string usage, std::vector<std::string> argv);

    // An option that takes a value ("-o FILE" / "--csv FILE" / "--csv=FILE"); repeated
    // occurrences are all kept.
    void Value(std::string name, std::string alias = {});
    void Flag(std::string name, std::string alias = {});
    // Parses; true when --help was given (the usage is then printed to Out()). Sets the
    // verbosity from -q/--quiet and -v/--verbose.
    bool Parse();

    bool Has(const std::string& name) const;
    std::optional<std::string> Get(const std::string& name) const;
    std::vector<std::string> All(const std::string& name) const;
    const std::vector<std::string>& Positional() const { return positional_; }
    // Exactly min to max positional arguments, named for the message.
    void ExpectPositional(std::size_t min, std::size_t max, const char* what) const;
    // A number option; a value that is not one raises a usage error naming it.
    double Number(const std::string& name, double fallback, double min, double max) const;
    // The output format: --format's value, or "json" for --json where the command kept
    // that older spelling; one of `formats` (the first is the default), else a usage error.
    std::string Format(const std::vector<std::string>& formats) const;
    const std::string& Command() const { return command_; }

private:
    std::string command_;
    std::string usage_;
    std::vector<std::string> argv_;
    std::map<std::string, bool> takesValue_;
    std::map<std::string, std::string> aliases_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

// File system helpers (paths in UTF-8; on Windows they reach the system as wide text,
// since its narrow calls read the ANSI code page).
// fopen by path.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
// Moves a file over another, replacing it; the reason on failure, empty on success.
std::string MoveFileOver(const std::string& from, const std::string& to);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool Exists(const std::string& path);
std::string AbsolutePath(const std::string& path);
// The folder part of a path.
std::string ParentFolder(const std::string& path);
// Whether two paths name the same file, once made absolute and their links resolved
// (as far as they exist).
bool SamePath(const std::string& a, const std::string& b);
std::string BaseName(const std::string& path);
std::string StemOf(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
// Creates the folder and its parents; fails with a message naming it.
void MakeDirectories(const std::string& path);
// The datalogs of a medium: a folder's "*.acf" files (any case), sorted, or the one
// file named. Fails when the medium is missing or a datalog cannot be read; with
// unreadable given, a datalog that cannot be read is left out and put there instead,
// with the message that says why.
struct UnreadableDatalog {
    std::string path, message;
};
std::vector<std::string> DatalogsOf(const std::string& medium, std::vector<UnreadableDatalog>* unreadable = nullptr);
// Reads a whole file; fails with a message naming it.
std::string ReadFile(const std::string& path);
std::uint64_t FileSize(const std::string& path);

}  // namespace vexa
