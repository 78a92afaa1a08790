#include "driver/medium_reading.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <string_view>
#include <thread>

#include "datalog/diagnostics.h"
#include "platform/platform.h"
#include "repository/job_repository.h"

#ifndef _WIN32
#include <sched.h>
#endif

namespace {

// The text a reader may hold for its datalog before it waits for the calling thread
// to give it out: a damaged datalog can say more than it holds.
constexpr std::size_t kHeldText = std::size_t(64) << 10;

// The processors this process may run on (its affinity, as taskset sets it).
unsigned AvailableProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The ReadThreads setting; 0 when there is none (or it is no DWORD).
DWORD ReadThreadsSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = REG_NONE, size = sizeof value;
    const LSTATUS status =
        RegQueryValueExW(key, KrySysText(u"ReadThreads"), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 0;
    return value;
}

void Say(const std::string& text) {
    if (!text.empty()) PrintDiagnostic(text);
}

// One datalog's reading, as the readers and the calling thread share it.
struct Reading {
    const MediumEntry* entry = nullptr;
    std::shared_ptr<clsJobRepository> repository;
    std::string text;  // said by the reader, not yet given out
    bool done = false;
    std::exception_ptr failure;
};

class ParallelRead {
public:
    explicit ParallelRead(const std::vector<MediumEntry>& entries) : readings_(entries.size()) {
        for (std::size_t i = 0; i < entries.size(); ++i) readings_[i].entry = &entries[i];
    }
    ParallelRead(const ParallelRead&) = delete;
    ParallelRead& operator=(const ParallelRead&) = delete;

    // The readers stop taking datalogs and are waited for, however the caller leaves.
    ~ParallelRead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leaving_ = true;
        }
        changed_.notify_all();
        for (std::thread& reader : readers_) reader.join();
    }

    void Run(unsigned threads, std::vector<std::shared_ptr<clsJobRepository>>& repositories) {
        readers_.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            try {
                readers_.emplace_back([this] { Reader(); });
            } catch (const std::system_error&) {
                break;  // the readers made so far do the work
            }
        }
        if (readers_.empty()) {
            // No thread to be had: the calling thread reads them itself.
            for (Reading& reading : readings_) {
                if (!reading.entry->note.empty()) {
                    Say(reading.entry->note);
                    continue;
                }
                reading.repository = std::make_shared<clsJobRepository>();
                repositories.push_back(reading.repository);
                reading.repository->Load(reading.entry->path);
            }
            return;
        }
        for (Reading& reading : readings_) GiveOut(reading, repositories);
    }

private:
    // What a reader's datalog says: held for the calling thread, which it waits for
    // once it holds much.
    class Sink final : public clsDiagnosticSink {
    public:
        Sink(ParallelRead& read, Reading& reading) : read_(read), reading_(reading) {}
        void Write(std::string_view text) override {
            std::unique_lock<std::mutex> lock(read_.mutex_);
            if (read_.leaving_) return;
            reading_.text.append(text);
            read_.changed_.notify_all();
            read_.changed_.wait(lock, [&] { return reading_.text.size() <= kHeldText || read_.leaving_; });
        }

    private:
        ParallelRead& read_;
        Reading& reading_;
    };

    void Reader() {
        for (;;) {
            Reading* reading = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Nothing after a datalog that failed is read: a reading in turn never
                // comes to it.
                while (next_ < readings_.size() && next_ <= firstFailure_ && !leaving_ &&
                       !readings_[next_].entry->note.empty())
                    readings_[next_++].done = true;
                if (leaving_ || next_ >= readings_.size() || next_ > firstFailure_) return;
                reading = &readings_[next_++];
            }
            std::exception_ptr failure;
            std::shared_ptr<clsJobRepository> repository;
            try {
                repository = std::make_shared<clsJobRepository>();
                Sink sink(*this, *reading);
                DiagnosticSinkScope scope(sink);
                repository->Load(reading->entry->path);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reading->repository = std::move(repository);
                reading->failure = failure;
                reading->done = true;
                if (failure) firstFailure_ = std::min(firstFailure_, static_cast<std::size_t>(reading - readings_.data()));
            }
            changed_.notify_all();
        }
    }

    // On the calling thread: says what the reading said as it comes, once all before
    // it are given out, then hands on its repository, or raises its failure.
    void GiveOut(Reading& reading, std::vector<std::shared_ptr<clsJobRepository>>& repositories) {
        if (!reading.entry->note.empty()) {
            Say(reading.entry->note);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!reading.text.empty()) {
                std::string text = std::move(reading.text);
                reading.text.clear();
                lock.unlock();
                changed_.notify_all();
                Say(text);
                lock.lock();
                continue;
            }
            if (reading.done) break;
            changed_.wait(lock);
        }
        std::shared_ptr<clsJobRepository> repository = std::move(reading.repository);
        std::exception_ptr failure = reading.failure;
        lock.unlock();
        // A repository that could not even be made was never there for one thread either.
        if (repository) repositories.push_back(std::move(repository));
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<Reading> readings_;
    std::vector<std::thread> readers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t firstFailure_ = SIZE_MAX;
    bool leaving_ = false;
};

}  // namespace

unsigned ReadThreadCount(std::size_t datalogs) {
    unsigned threads = AvailableProcessors();
    if (const DWORD setting = ReadThreadsSetting(); setting != 0) threads = std::min<DWORD>(threads, setting);
    if (datalogs < threads) threads = static_cast<unsigned>(datalogs);
    return std::max(1u, threads);
}

void ReadDatalogs(const std::vector<MediumEntry>& entries, unsigned threads,
                  std::vector<std::shared_ptr<clsJobRepository>>& repositories) {
    if (threads <= 1) {
        // One thread reads them in turn, as they come.
        for (const MediumEntry& entry : entries) {
            if (!entry.note.empty()) {
                Say(entry.note);
                continue;
            }
            auto repository = std::make_shared<clsJobRepository>();
            repositories.push_back(repository);
            repository->Load(entry.path);
        }
        return;
    }
    ParallelRead read(entries);
    read.Run(threads, repositories);
}
