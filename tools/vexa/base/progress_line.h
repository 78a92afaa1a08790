#pragma once
// The progress line of a long command: one line at the foot of stderr, redrawn in place
// (a carriage return, the text, spaces over what the last drawing left), fitted to the
// terminal's width and drawn again when the width changes. Whatever vexa writes to
// stderr erases it first (ClearProgressLine), so that the two never share a line; the
// next update draws it again below.

#include <cstdint>
#include <mutex>
#include <string>

namespace vexa {

// What the line says: the phase, how far it is and its figures. Parts left empty are
// not shown; a narrow terminal drops them in the order rate, amount, count, bar, ETA,
// percentage (the label stays, cut if need be).
struct ProgressState {
    std::string label;    // "reading", "importing", "writing the store: committing batch 3"
    double fraction = -1;  // 0 to 1; below 0: no bar and no percentage
    std::string count;    // "4/10 datalogs", "task 5/20"
    std::string amount;   // "203/486 MB", "150312 records"
    std::string rate;     // "212 MB/s"
    std::string eta;      // "ETA 0:04"
};

// The text of the line for a terminal `columns` wide: at most columns - 1 characters
// (a line that reached the last column would wrap on some terminals).
std::string ProgressText(const ProgressState& state, int columns);

// Figures as the line shows them: "0:04", "1:02:03"; "212 MB/s", "4.5 MB/s"; "265k".
std::string ClockText(double seconds);
std::string MegabyteText(std::uint64_t bytes);
std::string ShortCount(double count);

// The width of the terminal on stderr: the terminal's own (TIOCGWINSZ, on Windows the
// console's window), else COLUMNS, else 80.
int TerminalColumns();

// The line itself. Only one is shown at a time; a hidden one (not a terminal and not
// asked for, or --quiet) draws nothing. Updates are drawn at most ten times a second,
// a new phase (force) at once.
class ProgressLine {
public:
    explicit ProgressLine(bool shown);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Shown() const { return shown_; }
    // Whether an update now would be drawn (so that a caller can skip building it).
    bool Due() const;
    void Update(const ProgressState& state, bool force = false);
    // A phase that has only its label to show, drawn at once.
    void Phase(const std::string& label);
    // Erases the line (it comes back with the next update).
    void Clear();
    // Seconds since the line was made.
    double Elapsed() const;

private:
    bool shown_;
    std::int64_t start_;      // steady clock, nanoseconds
    std::int64_t lastDraw_ = -1;
    std::string lastText_;
};

// Erases the line that is drawn, if any. Every writer of stderr calls it first.
void ClearProgressLine();
// Held (it may be taken again on the same thread) while a line is written to stderr
// together with the erasing of the progress line before it, and while the progress
// line is drawn: a line another thread writes (an import's store thread under -v) then
// never shares the terminal's line with the progress line.
std::recursive_mutex& StderrLock();
// The same from a signal handler: only write(2) and a lock-free count.
void ClearProgressLineFromSignal();

}  // namespace vexa
