// Reading a datalog sample by sample in file order.
#include "tools/vexa/medium/datalog_reading.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "datalog/diagnostics.h"

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/base/text.h"

namespace vexa {

namespace {

// Opens a datalog with the reader its first bytes call for, then either hands each sample to a
// callback or only counts the samples for warnings and a fingerprint. CheckDatalog does the
// counting, with a tap on the stream that feeds the hasher and the progress callback from the same
// pass. DatalogChecks runs it for many files on worker threads, which leave their results in slots
// under a mutex, and HandOut takes the slots in path order on the calling thread. Without workers,
// HandOut runs the checks itself.
struct Context {
    clsDatalogFile* file;
    const std::function<void(const clsDatalogSample&)>* f;
};

void OnSample(const clsDatalogSample& sample, void* context) {
    auto* c = static_cast<Context*>(context);
    // A definition registers a handler for the identifier it defines before the callback sees it,
    // so the samples of that variable which follow in the file are delivered too. Both the
    // identifier and the type code are checked before the downcast.
    if (sample.variableId == kDefinitionVariableId && sample.TypeCode() == kTypeVariableDefinition) {
        const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(sample);
        c->file->RegisterHandler(d.definedId, OnSample, DatalogHandlerKind::immediate);
    }
    (*c->f)(sample);
}

}  // namespace

// Accepts a file whose first line starts with two non-empty runs of digits, each ended by a comma,
// within the first 64 bytes. "12,345,x" is taken at its second comma, and what follows is not
// looked at. "12,,3" fails on the empty second field, and an empty or unopenable file gives false.
bool LooksLikeText(const std::string& path) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) return false;
    char head[64];
    std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    int commas = 0;
    std::size_t i = 0;
    for (; i < n && head[i] != '\n'; ++i) {
        if (head[i] == ',') {
            if (i == 0 || head[i - 1] == ',') return false;
            if (++commas == 2) return true;
        } else if (head[i] < '0' || head[i] > '9') {
            return false;
        }
    }
    return false;
}

std::unique_ptr<clsDatalogFile> OpenDatalog(const std::string& path) {
    // The more telling reasons come first, so that a folder or a missing path is named as such and
    // not as a failure of the reader.
    if (IsDirectory(path)) Fail(path + ": cannot read datalog: is a folder");
    if (!Exists(path)) Fail(path + ": cannot read datalog: " + std::strerror(ENOENT));
    if (!IsRegularFile(path)) Fail(path + ": cannot read datalog: not a regular file");
    std::unique_ptr<clsDatalogFile> file;
    if (LooksLikeText(path)) file = std::make_unique<clsTextDatalogFile>();
    else file = std::make_unique<clsBinaryDatalogFile>();
    // Cleared so that an error left by an earlier call is not reported as the reason when the
    // reader fails without setting errno.
    errno = 0;
    if (!file->Open(Utf16(path)))
        Fail(path + ": cannot read datalog: " + (errno != 0 ? std::strerror(errno) : "the reader cannot open it"));
    return file;
}

int ForEachSample(clsDatalogFile& file, const std::function<void(const clsDatalogSample&)>& f,
                  std::string* diagnostics) {
    Context context{&file, &f};
    file.SetContext(&context);
    // Only the built-in identifiers can be registered up front; OnSample adds the others as their
    // definitions arrive.
    for (std::uint32_t id = kSyncVariableId; id <= kReservedVariableId5; ++id)
        file.RegisterHandler(id, OnSample, DatalogHandlerKind::immediate);
    std::string said = CaptureStdout([&] { file.ReadAll(); });
    // The context is a local of this function, so the reader must not keep its address after the
    // return.
    file.SetContext(nullptr);
    int resyncs = 0;
    // Resynchronisations are counted from the reader's printed text, so this phrase has to match
    // its message. The ++at steps past the start of a match, or the same one would be found
    // forever.
    for (std::size_t at = 0; (at = said.find("We are resyncing", at)) != std::string::npos; ++at) ++resyncs;
    if (diagnostics) diagnostics->append(said);
    return resyncs;
}

std::vector<std::string> DatalogWarnings(const std::string& path, std::uint64_t size, std::uint64_t samples,
                                         std::int64_t lastGoodPosition, bool text) {
    std::vector<std::string> warnings;
    if (size == 0) {
        warnings.push_back(path + ": empty datalog (0 bytes)");
        return warnings;
    }
    if (samples == 0) warnings.push_back(path + ": no samples in its " + std::to_string(size) + " bytes");
    // In the text encoding a last line without its line end still reads whole.
    if (samples > 0 && !text && lastGoodPosition >= 0 && static_cast<std::uint64_t>(lastGoodPosition) < size) {
        // With size 100 and a last good position of 97, rest is 3 and the warning reads "its last
        // 3 bytes (from byte 97) are no whole sample".
        const std::uint64_t rest = size - static_cast<std::uint64_t>(lastGoodPosition);
        warnings.push_back(path + ": cut inside a sample: its last " + std::to_string(rest) +
                           (rest == 1 ? " byte (from byte " : " bytes (from byte ") + std::to_string(lastGoodPosition) +
                           (rest == 1 ? ") is" : ") are") + " no whole sample");
    }
    return warnings;
}

std::vector<std::string> DatalogWarnings(const std::string& path) { return CheckDatalog(path, false).warnings; }

DatalogCheck CheckDatalog(const std::string& path, bool fingerprint, const std::function<void(std::size_t)>& onRead) {
    std::unique_ptr<clsDatalogFile> file;
    try {
        file = OpenDatalog(path);
    } catch (const Failure&) {
        return {};  // the reading that follows says why
    }
    // A text datalog's stream may translate its line ends: its bytes are hashed apart.
    FingerprintHasher hasher;
    const bool hashing = fingerprint && !file->IsText();
    struct Tap {
        FingerprintHasher* hasher;
        const std::function<void(std::size_t)>* onRead;
    } tap{hashing ? &hasher : nullptr, onRead ? &onRead : nullptr};
    // Without a hasher or a listener no tap is set. The tap's context is a local, which stays
    // alive through CountAll and Close below.
    if (hashing || onRead) {
        // The stream is open but not read yet: the tap takes it from its first byte.
        file->SetTap(
            [](const unsigned char* data, std::size_t size, void* context) {
                auto* t = static_cast<Tap*>(context);
                if (t->hasher) t->hasher->Add(data, size);
                // It may raise, which ends the reading (the file is closed on the way out).
                if (t->onRead) (*t->onRead)(size);
            },
            &tap);
    }
    std::uint64_t samples = 0;
    {
        // What the reader says here is said again by the reading that decodes the datalog.
        struct Silence final : clsDiagnosticSink {
            void Write(std::string_view) override {}
        } silence;
        DiagnosticSinkScope scope(silence);
        samples = file->CountAll();
    }
    // The position, the encoding and the tapped count are taken from the reader before it is
    // closed.
    const std::int64_t lastGood = file->LastGoodPosition();
    const bool text = file->IsText();
    const std::int64_t tapped = file->TappedBytes();
    file->Close();
    const std::uint64_t size = FileSize(path);
    DatalogCheck check;
    check.warnings = DatalogWarnings(path, size, samples, lastGood, text);
    // A stream that failed (or a file that grew) before its end leaves it to FingerprintOf.
    if (hashing && tapped >= 0 && static_cast<std::uint64_t>(tapped) == size && hasher.Size() == size)
        check.fingerprint = hasher.Result();
    return check;
}

namespace {

// What a check in flight shares with the calling thread.
struct PendingCheck {
    DatalogCheck check;
    std::exception_ptr failure;
    bool done = false;
};

// Raised inside a reading that the calling thread no longer waits for.
struct Abandoned {};

}  // namespace

struct DatalogChecks::Threads {
    Threads(const std::vector<std::string>& paths, bool fingerprint, const std::function<void(std::size_t)>& onRead)
        : paths_(paths), fingerprint_(fingerprint), onRead_(onRead), pending_(paths.size()) {}
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() {
        // Set before the joins: a worker in the middle of a file sees it at its next stretch of
        // bytes and throws Abandoned, and a worker between files returns. Joining first would wait
        // for all the remaining checks.
        leaving_ = true;
        for (std::thread& t : threads_) t.join();
    }

    // Starts up to `count` threads; false when not one could be had.
    bool Start(unsigned count) {
        // Reserved up front, so that adding a thread does not reallocate the vector that holds the
        // running ones.
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                // When the system gives no more threads, those already started share the work,
                // since each takes the next index as it becomes free.
                break;
            }
        }
        return !threads_.empty();
    }

    void HandOut(const std::function<void()>& waiting, const std::function<void(std::size_t, DatalogCheck&)>& done) {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The slot is tested before the first wait, so a result stored earlier is taken
            // without needing a notification. A wake-up for another slot also goes through the
            // waiting callback.
            while (!pending_[i].done) {
                if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout ||
                    !pending_[i].done) {
                    // The mutex is released during the callback, so that workers can store results
                    // meanwhile and an exception from it leaves with no lock held.
                    lock.unlock();
                    if (waiting) waiting();
                    lock.lock();
                }
            }
            // The result is moved out under the lock and done runs after the unlock, so a slow
            // receiver does not block the workers.
            PendingCheck result = std::move(pending_[i]);
            lock.unlock();
            if (result.failure) std::rethrow_exception(result.failure);
            done(i, result.check);
        }
    }

private:
    void Work() {
        const std::function<void(std::size_t)> onRead = [this](std::size_t n) {
            // This throw passes through the tap and CheckDatalog and lands in the catch below, so
            // it does not leave the thread.
            if (leaving_) throw Abandoned();
            if (onRead_) onRead_(n);
        };
        for (;;) {
            // The atomic increment gives each index to one worker only.
            const std::size_t i = next_.fetch_add(1);
            if (i >= pending_.size() || leaving_ || failed_) return;
            PendingCheck result;
            try {
                result.check = CheckDatalog(paths_[i], fingerprint_, onRead);
            } catch (...) {
                result.failure = std::current_exception();
                failed_ = true;
            }
            {
                // done is set and the slot filled under the mutex that HandOut holds while it
                // tests done, so it cannot see a half-written result or miss the notification.
                std::lock_guard<std::mutex> lock(mutex_);
                result.done = true;
                pending_[i] = std::move(result);
            }
            changed_.notify_all();
        }
    }

    // These refer to members of the owning DatalogChecks, which therefore must outlive this object
    // and stay where it is.
    const std::vector<std::string>& paths_;
    const bool fingerprint_;
    const std::function<void(std::size_t)>& onRead_;
    std::vector<PendingCheck> pending_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> leaving_{false}, failed_{false};
};

DatalogChecks::DatalogChecks(std::vector<std::string> paths, bool fingerprint, unsigned threads,
                             std::function<void(std::size_t)> onRead)
    : paths_(std::move(paths)), fingerprint_(fingerprint), onRead_(std::move(onRead)) {
    if (threads <= 1 || paths_.empty()) return;
    // A thread a datalog at most; a single datalog still gets one beside the caller.
    if (threads > paths_.size()) threads = static_cast<unsigned>(paths_.size());
    threads_ = std::make_unique<Threads>(paths_, fingerprint_, onRead_);
    // With no thread started the pointer goes back to null, which makes Running false and sends
    // HandOut to its own loop.
    if (!threads_->Start(threads)) threads_.reset();
}

DatalogChecks::~DatalogChecks() { threads_.reset(); }

bool DatalogChecks::Running() const { return threads_ != nullptr; }

void DatalogChecks::HandOut(const std::function<void()>& waiting,
                            const std::function<void(std::size_t index, DatalogCheck& check)>& done) {
    if (threads_) {
        threads_->HandOut(waiting, done);
        return;
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        // Here reading and waiting share one thread, so each stretch calls onRead first and then
        // waiting. What either raises ends the reading and leaves HandOut.
        DatalogCheck check = CheckDatalog(paths_[i], fingerprint_, [&](std::size_t n) {
            if (onRead_) onRead_(n);
            if (waiting) waiting();
        });
        done(i, check);
    }
}

void CheckDatalogs(const std::vector<std::string>& paths, bool fingerprint, unsigned threads,
                   const std::function<void(std::size_t)>& onRead, const std::function<void()>& waiting,
                   const std::function<void(std::size_t index, DatalogCheck& check)>& done) {
    // The checks object is a local, so its destructor joins the workers also when HandOut raises.
    DatalogChecks checks(paths, fingerprint, paths.size() > 1 ? threads : 1, onRead);
    checks.HandOut(waiting, done);
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) Warn(w);
}

}  // namespace vexa
