// What a vexa command says and how it ends.
#include "tools/vexa/base/console.h"

#include <cerrno>
#include <cstdarg>
#include <thread>
#include <unistd.h>

#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/base/text.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>

#include "platform/platform.h"

#include <shellapi.h>
#endif

namespace vexa {

void Fail(std::string message) { throw Failure{kExitFailure, std::move(message)}; }
void Usage(std::string message) { throw Failure{kExitUsage, std::move(message)}; }

namespace {
std::FILE* gOut = stdout;

// A new temporary file, opened for update; it goes when it is closed.
std::FILE* TemporaryFile() {
#ifdef _WIN32
    // tmpfile() makes its file in the root of the current drive, often not writable.
    char16_t folder[MAX_PATH + 1];
    char16_t name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, KrySysText(folder));
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(KrySysText(folder), KrySysText(u"vx"), 0, KrySysText(name)) == 0)
        return nullptr;
    // "D": the file is removed when it is closed.
    std::FILE* file = _wfopen(KrySysText(name), KrySysText(u"w+bD"));
    if (!file) DeleteFileW(KrySysText(name));
    return file;
#else
    return std::tmpfile();
#endif
}
}  // namespace

std::vector<std::string> CommandLine(int argc, char** argv) {
#ifdef _WIN32
    // argv holds the arguments in the ANSI code page: the wide command line holds any name.
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.push_back(KryUtf8FromUtf16(KryText(wide[i])));
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

void SetupOutput() {
    std::fflush(stdout);
    int data = dup(1);
    if (data < 0) return;  // no standard output at all: keep what there is
#ifdef _WIN32
    // The bytes vexa writes, as on Linux: no CR is put before each LF (the copy of
    // stderr on descriptor 1 takes the mode of 2).
    _setmode(data, _O_BINARY);
    _setmode(2, _O_BINARY);
#endif
    std::FILE* out = fdopen(data, "wb");
    if (!out) {
        close(data);
        return;
    }
    gOut = out;
    dup2(2, 1);
}

std::FILE* Out() { return gOut; }

int DataDescriptor() { return fileno(gOut); }

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(gOut, format, args);
    va_end(args);
}

void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), gOut); }

namespace {
Verbosity gVerbosity = Verbosity::normal;
}  // namespace

void SetVerbosity(Verbosity verbosity) {
    if (verbosity == Verbosity::quiet && gVerbosity != Verbosity::quiet) {
        // What the module and the core print on standard output is diagnostics only.
        std::fflush(stdout);
#ifdef _WIN32
        const int null = open("NUL", O_WRONLY);
#else
        const int null = open("/dev/null", O_WRONLY);
#endif
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    gVerbosity = verbosity;
}

Verbosity CurrentVerbosity() { return gVerbosity; }

namespace {
// printf's formatting into a string.
std::string Formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}
}  // namespace

void Status(const char* format, ...) {
    if (Quiet()) return;
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> hold(StderrLock());
    ClearProgressLine();
    std::fputs(Shown(text).c_str(), stderr);
}

void Detail(const char* format, ...) {
    if (!Verbose()) return;
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> hold(StderrLock());
    ClearProgressLine();
    std::fprintf(stderr, "vexa: %s\n", Shown(text).c_str());
}

void Warn(const std::string& text) {
    std::lock_guard<std::recursive_mutex> hold(StderrLock());
    ClearProgressLine();
    std::fprintf(stderr, "vexa: warning: %s\n", Shown(text).c_str());
}

void LineWarnings::Add(std::string_view text) {
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        pending_.append(text.substr(0, end));
        Line(std::move(pending_));
        pending_.clear();
        text.remove_prefix(end + 1);
    }
    pending_.append(text);
}

void LineWarnings::Line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The reader sets some messages off with blank lines.
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    if (line == last_) {
        ++repeats_;
        return;
    }
    Finish();
    std::string text = subject_;
    text.append(": ").append(line);
    Warn(text);
    last_ = std::move(line);
}

void LineWarnings::Finish() {
    if (!pending_.empty()) {
        std::string line = std::move(pending_);
        pending_.clear();
        Line(std::move(line));
    }
    if (repeats_ > 0) {
        std::string text = subject_;
        text.append(": ").append(last_).append(" (").append(std::to_string(repeats_)).append(" more time");
        text.append(repeats_ == 1 ? ")" : "s)");
        Warn(text);
        repeats_ = 0;
    }
}

void WarnOfLines(const std::string& subject, std::string_view text) {
    LineWarnings warnings(subject);
    warnings.Add(text);
}

void ForwardStdout(const std::function<void()>& body, const std::function<void(std::string_view)>& text) {
    std::fflush(stdout);
    int ends[2];
#ifdef _WIN32
    const int made = _pipe(ends, 65536, _O_BINARY | _O_NOINHERIT);
#else
    const int made = pipe(ends);
#endif
    const int saved = made == 0 ? dup(1) : -1;
    if (saved < 0) {
        if (made == 0) close(ends[0]), close(ends[1]);
        body();
        return;
    }
    dup2(ends[1], 1);
    close(ends[1]);
    // A thread of its own reads the pipe, so that a body that prints much never waits
    // for a full pipe and nothing is held until its end.
    std::thread reader([&text, from = ends[0]] {
        char buffer[4096];
        for (;;) {
            const auto n = read(from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    });
    // Descriptor 1 leads back where it led before, which closes the pipe's last writer:
    // the reader then comes to its end.
    auto restore = [&] {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        reader.join();
        close(ends[0]);
    };
    try {
        body();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void WarnOfStdout(const std::string& subject, const std::function<void()>& body) {
    LineWarnings warnings(subject);
    ForwardStdout(body, [&warnings](std::string_view text) { warnings.Add(text); });
    warnings.Finish();
}

std::string CaptureStdout(const std::function<void()>& body) {
    std::fflush(stdout);
    std::FILE* capture = TemporaryFile();
    if (!capture) {
        body();
        return {};
    }
    int saved = dup(1);
    dup2(fileno(capture), 1);
    auto restore = [&] {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    };
    try {
        body();
    } catch (...) {
        restore();
        std::fclose(capture);
        throw;
    }
    restore();
    std::string text;
    std::rewind(capture);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
    return text;
}

}  // namespace vexa
