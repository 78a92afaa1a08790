// The progress line of a long command.
#include "tools/vexa/base/progress_line.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <unistd.h>

#ifdef _WIN32
#include "platform/platform.h"
#else
#include <sys/ioctl.h>
#endif

namespace vexa {

namespace {

constexpr std::int64_t kRedrawNanoseconds = 100'000'000;  // ten drawings a second at most
constexpr int kBarMin = 10, kBarMax = 40;

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How many characters of a progress line stand on the terminal now (0: none). Read by
// the signal handlers, so a lock-free atomic.
std::atomic<int> gDrawn{0};
static_assert(std::atomic<int>::is_always_lock_free);

int gColumns = 0;  // the width last asked for; 0: ask again

#ifndef _WIN32
volatile std::sig_atomic_t gResized = 0;
extern "C" void OnResize(int) { gResized = 1; }
struct sigaction gPreviousResize;
int gResizeWatchers = 0;

// Counted, so that the first shown line installs the handler and the last one gone puts the
// previous action back.
void WatchResize() {
    if (gResizeWatchers++ > 0) return;
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &gPreviousResize);
}
void UnwatchResize() {
    if (--gResizeWatchers > 0) return;
    sigaction(SIGWINCH, &gPreviousResize, nullptr);
}
#endif

int Columns() {
#ifdef _WIN32
    // The console answers at once; no signal tells a change there.
    return TerminalColumns();
#else
    if (gResized) {
        // Lowered before the width is asked for: a resize arriving in between raises it again and
        // is seen at the next call.
        gResized = 0;
        gColumns = 0;
    }
    if (gColumns == 0) gColumns = TerminalColumns();
    return gColumns;
#endif
}

void WriteErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string ClockText(double seconds) {
    // The negated test also catches NaN, and the upper bound keeps the cast below in range; both
    // show as 0:00.
    if (!(seconds >= 0) || seconds > 360000000) seconds = 0;
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string MegabyteText(std::uint64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    char text[32];
    if (mb < 10) std::snprintf(text, sizeof text, "%.1f", mb);
    else std::snprintf(text, sizeof text, "%.0f", mb);
    return text;
}

std::string ShortCount(double count) {
    if (!(count >= 0)) count = 0;
    char text[32];
    if (count < 1e4) std::snprintf(text, sizeof text, "%.0f", count);
    else if (count < 1e6) std::snprintf(text, sizeof text, "%.0fk", count / 1e3);
    else std::snprintf(text, sizeof text, "%.1fM", count / 1e6);
    return text;
}

std::string ProgressText(const ProgressState& state, int columns) {
    const int width = std::max(columns - 1, 1);
    const bool hasFraction = state.fraction >= 0;
    const double fraction = std::min(std::max(hasFraction ? state.fraction : 0.0, 0.0), 1.0);
    char percent[8];
    // Cut, not rounded, so 0.999 shows 99%; the padding to three digits keeps the figures after it
    // from shifting.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    // The parts in the order shown, each with its rank: the higher ranks go first when
    // the line is too narrow.
    struct Part {
        std::string text;
        int rank;
        bool bar = false;
    };
    std::vector<Part> parts;
    if (hasFraction) parts.push_back({"", 3, true});
    if (hasFraction) parts.push_back({percent, 1});
    if (!state.count.empty()) parts.push_back({state.count, 4});
    if (!state.amount.empty()) parts.push_back({state.amount, 5});
    if (!state.rate.empty()) parts.push_back({state.rate, 6});
    if (!state.eta.empty()) parts.push_back({state.eta, 2});
    // The length with the parts up to rank kept, the bar at its least.
    auto length = [&](int rank) {
        std::size_t n = state.label.size();
        bool afterBar = false;
        for (const Part& p : parts) {
            if (p.rank > rank) continue;
            // One space after the label and the bar, two between the figures.
            n += (n == 0 ? 0 : (afterBar || n == state.label.size()) ? 1 : 2);
            n += p.bar ? kBarMin + 2 : p.text.size();
            afterBar = p.bar;
        }
        return n;
    };
    // The kept ranks shrink from 6 until the line fits; at 0 only the label is left. With the
    // label "reading", a bar, a percentage and "ETA 0:04" the length is 7 + 13 + 5 + 10 = 35: 40
    // columns (width 39) keep all, while 30 columns (width 29) drop the bar and need 22.
    int keep = 6;
    while (keep > 0 && length(keep) > static_cast<std::size_t>(width)) --keep;
    std::string text = state.label;
    if (text.size() > static_cast<std::size_t>(width)) text.resize(static_cast<std::size_t>(width));
    if (keep == 0) return text;
    // Never negative, as the kept ranks fit. The bar takes it, up to 40 cells: 4 spare columns
    // make 14 cells, of which a fraction of 0.42 fills 5.
    const int spare = width - static_cast<int>(length(keep));
    bool afterBar = false;
    for (const Part& p : parts) {
        if (p.rank > keep) continue;
        // The same spacing rule as in length; were the two to differ, the line could outgrow the
        // width.
        if (!text.empty()) text += (afterBar || text.size() == state.label.size()) ? " " : "  ";
        if (p.bar) {
            const int inner = std::min(kBarMin + spare, kBarMax);
            const int filled = static_cast<int>(fraction * inner);
            text += '[';
            text.append(static_cast<std::size_t>(filled), '#');
            text.append(static_cast<std::size_t>(inner - filled), '.');
            text += ']';
        } else {
            text += p.text;
        }
        afterBar = p.bar;
    }
    return text;
}

int TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
#else
    struct winsize size {};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(columns, &end, 10);
        // The whole value has to be a number from 1 to 9999; "80x" or an empty one gives 80.
        if (end != columns && *end == 0 && n > 0 && n < 10000) return static_cast<int>(n);
    }
    return 80;
}

ProgressLine::ProgressLine(bool shown) : shown_(shown), start_(Now()) {
#ifndef _WIN32
    if (shown_) WatchResize();
#endif
    // A width found for an earlier line may be out of date, since resizes go unwatched while no
    // line is shown.
    gColumns = 0;
}

ProgressLine::~ProgressLine() {
    Clear();
#ifndef _WIN32
    if (shown_) UnwatchResize();
#endif
}

bool ProgressLine::Due() const {
    if (!shown_) return false;
#ifndef _WIN32
    // A resize is due at once; the flag stays up until a drawing reaches Columns.
    if (gResized) return true;
#endif
    return lastDraw_ < 0 || Now() - lastDraw_ >= kRedrawNanoseconds;
}

std::recursive_mutex& StderrLock() {
    static std::recursive_mutex lock;
    return lock;
}

void ProgressLine::Update(const ProgressState& state, bool force) {
    if (!shown_ || (!force && !Due())) return;
    std::lock_guard<std::recursive_mutex> hold(StderrLock());
    // Set even when the text turns out unchanged, so that the interval also limits how often the
    // text is built.
    lastDraw_ = Now();
    std::string text = ProgressText(state, Columns());
    const int drawn = gDrawn.load();
    // The count matters as well as the text: after another writer's ClearProgressLine it is 0
    // while lastText_ still holds the old text, and the line has to be drawn again.
    if (drawn > 0 && text == lastText_) return;
    lastText_ = text;
    std::string line = "\r" + text;
    // A shorter text leaves a tail: 30 characters drawn and 22 new ones take 8 spaces, then the
    // text is written again so that the cursor ends right behind it.
    if (drawn > static_cast<int>(text.size())) {
        line.append(static_cast<std::size_t>(drawn) - text.size(), ' ');
        line += '\r';
        line += text;
    }
    WriteErr(line);
    gDrawn = static_cast<int>(text.size());
}

void ProgressLine::Phase(const std::string& label) {
    ProgressState state;
    state.label = label;
    Update(state, true);
}

void ProgressLine::Clear() {
    if (!shown_) return;
    ClearProgressLine();
    lastText_.clear();
    // Makes the next update due at once rather than after the interval.
    lastDraw_ = -1;
}

double ProgressLine::Elapsed() const { return static_cast<double>(Now() - start_) / 1e9; }

void ClearProgressLine() {
    std::lock_guard<std::recursive_mutex> hold(StderrLock());
    // Taken and zeroed in one step, so that a second clearing, or a signal's in the middle of this
    // one, finds nothing to erase.
    const int drawn = gDrawn.exchange(0);
    if (drawn <= 0) return;
    std::string line = "\r";
    line.append(static_cast<std::size_t>(drawn), ' ');
    line += '\r';
    WriteErr(line);
}

// Takes no lock, as the interrupted thread may be the one holding it, and avoids stdio for the
// same reason.
void ClearProgressLineFromSignal() {
    int drawn = gDrawn.exchange(0);
    if (drawn <= 0) return;
    static const char spaces[] = "                                                                ";
    ssize_t ignored = write(2, "\r", 1);
    while (drawn > 0) {
        // A line longer than the array is blanked in several writes; the - 1 leaves out the
        // terminating null.
        const int n = std::min<int>(drawn, sizeof spaces - 1);
        ignored = write(2, spaces, static_cast<std::size_t>(n));
        drawn -= n;
    }
    ignored = write(2, "\r", 1);
    (void)ignored;
}

}  // namespace vexa
