#pragma once
// What a vexa command says and how it ends: the exit codes and the failure a command
// raises, the command line, the stream vexa writes its data to, and the status lines,
// details and diagnostics on stderr as the verbosity lets them through.

#include <cstdio>
#include <functional>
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
// The descriptor behind Out(): the original standard output, whatever descriptor 1 is now.
int DataDescriptor();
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

}  // namespace vexa
