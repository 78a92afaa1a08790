// Shared pieces of the vexa commands.
#include "tools/vexa/base/console.h"

#include "tools/vexa/base/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "platform/codepage.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>

#include "platform/platform.h"
#include "xml/file_stream.h"

#include <shellapi.h>
#endif

namespace vexa {

namespace fs = std::filesystem;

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
    std::fputs(Shown(text).c_str(), stderr);
}

void Detail(const char* format, ...) {
    if (!Verbose()) return;
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    std::fprintf(stderr, "vexa: %s\n", Shown(text).c_str());
}

void Diagnostics(std::string_view text) {
    if (Quiet() || text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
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

std::u16string Utf16(std::string_view s) { return KryPathFromNative(s); }

std::string Utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // A byte of a file name that is not UTF-8, shown as the byte it stands for.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp - 0xDC00));
            out += escape;
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string Shown(std::string_view text) { return Utf8(Utf16(text)); }

std::string NativePath(std::u16string_view path) {
#ifndef _WIN32
    std::string bytes;
    if (KryPathToNative(path, &bytes)) return bytes;
#endif
    return Utf8(path);
}

std::string FormatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}
}  // namespace

bool SplitTime(double seconds, std::int64_t& days, int& secondsOfDay, int& milliseconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) return false;
    double whole = std::floor(seconds);
    auto ms = static_cast<int>(std::llround((seconds - whole) * 1000.0));
    auto total = static_cast<std::int64_t>(whole);
    if (ms == 1000) {
        ms = 0;
        ++total;
    }
    days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    secondsOfDay = static_cast<int>(total - days * 86400);
    milliseconds = ms;
    return true;
}

std::string IsoTime(double seconds) {
    std::int64_t days;
    int rest, ms;
    if (!SplitTime(seconds, days, rest, ms)) return FormatDouble(seconds);
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    char buffer[64];
    if (ms != 0) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                      rest / 3600, rest / 60 % 60, rest % 60, ms);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                      rest / 3600, rest / 60 % 60, rest % 60);
    }
    return buffer;
}

std::string IsoFromDate(double date) { return IsoTime((date - 25569.0) * 86400.0); }

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// ---- arguments ----------------------------------------------------------------------

Args::Args(std::string command, std::string usage, std::vector<std::string> argv)
    : command_(std::move(command)), usage_(std::move(usage)), argv_(std::move(argv)) {
    Flag("--help", "-h");
    Flag("--quiet", "-q");
    Flag("--verbose", "-v");
}

void Args::Value(std::string name, std::string alias) {
    takesValue_[name] = true;
    if (!alias.empty()) aliases_[alias] = name;
}

void Args::Flag(std::string name, std::string alias) {
    takesValue_[name] = false;
    if (!alias.empty()) aliases_[alias] = name;
}

bool Args::Parse() {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < argv_.size(); ++i) {
        std::string arg = argv_[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (auto a = aliases_.find(arg); a != aliases_.end()) arg = a->second;
        auto it = takesValue_.find(arg);
        if (it == takesValue_.end()) Usage(command_ + ": unknown option '" + arg + "' (see vexa " + command_ + " --help)");
        if (it->second) {
            if (!inlineValue) {
                if (i + 1 >= argv_.size()) Usage(command_ + ": option " + arg + " needs a value");
                inlineValue = argv_[++i];
            }
            values_[arg].push_back(*inlineValue);
        } else {
            if (inlineValue) Usage(command_ + ": option " + arg + " takes no value");
            values_[arg].push_back("");
        }
    }
    if (Has("--quiet") && Has("--verbose")) Usage(command_ + ": --quiet and --verbose exclude each other");
    if (Has("--quiet")) SetVerbosity(Verbosity::quiet);
    if (Has("--verbose")) SetVerbosity(Verbosity::verbose);
    if (Has("--help")) {
        Write(usage_);
        Write("\n"
              "Common options: -q, --quiet (errors and warnings only on stderr), -v, --verbose (each\n"
              "step on stderr), -h, --help. Data goes to standard output, everything else to stderr.\n");
        return true;
    }
    return false;
}

std::string Args::Format(const std::vector<std::string>& formats) const {
    std::string format = formats.front();
    if (auto value = Get("--format")) format = *value;
    if (Has("--json")) {
        if (Get("--format") && format != "json") Usage(command_ + ": --json and --format " + format + " disagree");
        format = "json";
    }
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        std::string list;
        for (std::size_t i = 0; i < formats.size(); ++i)
            list += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + formats[i];
        Usage(command_ + ": --format must be " + list + ", not '" + format + "'");
    }
    return format;
}

bool Args::Has(const std::string& name) const { return values_.count(name) != 0; }

std::optional<std::string> Args::Get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    if (it->second.size() > 1 && takesValue_.at(name))
        Usage(command_ + ": option " + name + " given more than once");
    return it->second.back();
}

std::vector<std::string> Args::All(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

void Args::ExpectPositional(std::size_t min, std::size_t max, const char* what) const {
    if (positional_.size() < min) Usage(command_ + ": missing " + what + " (see vexa " + command_ + " --help)");
    if (positional_.size() > max)
        Usage(command_ + ": unexpected argument '" + positional_[max] + "' (see vexa " + command_ + " --help)");
}

double Args::Number(const std::string& name, double fallback, double min, double max) const {
    auto text = Get(name);
    if (!text) return fallback;
    double value = 0;
    auto result = std::from_chars(text->data(), text->data() + text->size(), value);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || !std::isfinite(value))
        Usage(command_ + ": " + name + " '" + *text + "' is not a number");
    if (value < min || value > max)
        Usage(command_ + ": " + name + " " + *text + " is out of range (" + FormatDouble(min) + " to " +
              FormatDouble(max) + ")");
    return value;
}

// ---- files --------------------------------------------------------------------------

// A path from UTF-8 text and back (std::filesystem takes narrow text in the ANSI code
// page on Windows).
fs::path PathOf(const std::string& path) {
#ifdef _WIN32
    return fs::path(Utf16(path));
#else
    return fs::path(path);
#endif
}

std::string Utf8Path(const fs::path& path) {
#ifdef _WIN32
    return Utf8(KryText(path.c_str()));
#else
    return path.string();
#endif
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return OpenFileStream(Utf16(path), mode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool RemoveFile(const std::string& path) {
#ifdef _WIN32
    return DeleteFileW(KrySysText(Utf16(path).c_str())) != 0;
#else
    return std::remove(path.c_str()) == 0;
#endif
}

std::string MoveFileOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename does not replace an existing file there.
    if (MoveFileExW(KrySysText(Utf16(from).c_str()), KrySysText(Utf16(to).c_str()), MOVEFILE_REPLACE_EXISTING))
        return {};
    return std::system_category().message(static_cast<int>(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::strerror(errno);
#endif
}

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(PathOf(path), ec);
}
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(PathOf(path), ec);
}
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(PathOf(path), ec);
}
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(PathOf(path), ec);
    if (ec) return path;
    return Utf8Path(p.lexically_normal());
}
std::string ParentFolder(const std::string& path) { return Utf8Path(PathOf(path).parent_path()); }
bool SamePath(const std::string& a, const std::string& b) {
    // A link of the kernel's own (/dev/fd/3 to a pipe) has no path to resolve to: such
    // paths are compared as they are written.
    std::error_code ea, eb;
    fs::path pa = fs::weakly_canonical(PathOf(AbsolutePath(a)), ea);
    fs::path pb = fs::weakly_canonical(PathOf(AbsolutePath(b)), eb);
    if (ea || eb) return AbsolutePath(a) == AbsolutePath(b);
    return pa == pb;
}
std::string BaseName(const std::string& path) { return Utf8Path(PathOf(path).filename()); }
std::string StemOf(const std::string& path) { return Utf8Path(PathOf(path).stem()); }
std::string JoinPath(const std::string& folder, const std::string& name) {
    return Utf8Path(PathOf(folder) / PathOf(name));
}

void MakeDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(PathOf(path), ec);
    if (ec || !IsDirectory(path)) Fail(path + ": cannot create folder: " + (ec ? ec.message() : "not a folder"));
}

namespace {
void CheckReadable(const std::string& path) {
    if (IsDirectory(path)) Fail(path + ": cannot read datalog: is a folder");
    // A datalog is a file: a pipe or a device (/dev/zero) would block or never end.
    std::error_code ec;
    auto status = fs::status(PathOf(path), ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status))
        Fail(path + ": cannot read datalog: not a regular file");
    std::FILE* f = OpenFile(path, "rb");
    if (!f) Fail(path + ": cannot read datalog: " + std::strerror(errno));
    std::fclose(f);
}
bool HasAcfExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".acf";
}
}  // namespace

std::vector<std::string> DatalogsOf(const std::string& medium, std::vector<UnreadableDatalog>* unreadable) {
    std::error_code ec;
    auto status = fs::status(PathOf(medium), ec);
    if (ec || !fs::exists(status)) Fail(medium + ": no such file or folder");
    std::vector<std::string> files;
    if (fs::is_directory(status)) {
        fs::directory_iterator it(PathOf(medium), ec), end;
        if (ec) Fail(medium + ": cannot read folder: " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) Fail(medium + ": cannot read folder: " + ec.message());
            std::string name = Utf8Path(it->path().filename());
            if (HasAcfExtension(name)) files.push_back(Utf8Path(it->path()));
        }
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(medium);
    }
    if (!unreadable) {
        for (const auto& f : files) CheckReadable(f);
        return files;
    }
    std::vector<std::string> readable;
    for (const auto& f : files) {
        try {
            CheckReadable(f);
            readable.push_back(f);
        } catch (const Failure& failure) {
            unreadable->push_back({f, failure.message});
        }
    }
    return readable;
}

std::string ReadFile(const std::string& path) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) Fail(path + ": cannot read: " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) Fail(path + ": cannot read: read error");
    return text;
}

std::uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(PathOf(path), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace vexa
