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
// status lines, no progress bar), the default, -v/--verbose (what it reads and writes,
// step by step). Every command takes both.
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
// Warnings: "vexa: warning: TEXT" on stderr, one line each; --quiet keeps them.
void Warn(const std::string& text);
// What a reader printed while it read a file (a datalog's resynchronisation, an
// unmapped variable): each line a warning about that file ("vexa: warning: FILE: LINE").
// A line repeated right after itself is said once, and then how many times more.
class LineWarnings {
public:
    explicit LineWarnings(std::string subject) : subject_(std::move(subject)) {}
    LineWarnings(const LineWarnings&) = delete;
    LineWarnings& operator=(const LineWarnings&) = delete;
    ~LineWarnings() { Finish(); }
    // Takes the text as it comes, in pieces of any size; each line is said once it ends.
    void Add(std::string_view text);
    // Says the last line when it has no end yet, and the count of its repeats.
    void Finish();

private:
    void Line(std::string line);
    std::string subject_, pending_, last_;
    std::size_t repeats_ = 0;
};
// Each line of text as a warning about subject, as LineWarnings says them.
void WarnOfLines(const std::string& subject, std::string_view text);
// Runs body with file descriptor 1 (the C library's standard output, which the module
// and the core print their diagnostics on) led into a pipe, and hands what is written
// there to text as it comes: in pieces, in order, on a thread of its own, all of it
// before this returns. When no pipe can be made, body runs with descriptor 1 as it is.
void ForwardStdout(const std::function<void()>& body, const std::function<void(std::string_view)>& text);
// ForwardStdout that says every line as a warning about subject (LineWarnings).
void WarnOfStdout(const std::string& subject, const std::function<void()>& body);

// Runs body with file descriptor 1 pointed at a temporary file and returns what was
// written there.
std::string CaptureStdout(const std::function<void()>& body);

}  // namespace vexa
