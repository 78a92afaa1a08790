#include "tools/vexa/store/write_behind.h"

#include <sqlite3.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace vexa {
namespace {

// The system's error of a failed write, for the thread that was told of the write's
// failure (SQLite asks for it right after a failed call, on the calling thread).
thread_local int toldSystemError = 0;

// The most bytes waiting to be written before a write waits for room.
constexpr std::size_t kMostQueued = 8u << 20;
// Buffers kept for reuse (pages are written over and over in the same sizes).
constexpr std::size_t kSpareBuffers = 256;

struct QueuedWrite {
    sqlite3_int64 offset = 0;
    std::vector<char> bytes;
};

// The writes of one file, and the thread that carries them out in the order they came.
// The file is the platform's, called by one thread at a time: the writer thread while
// writes wait, the connection's thread (with the queue empty, or under fileLock_ for a
// read beside the writes) otherwise.
class Writer {
public:
    explicit Writer(sqlite3_file* file) : file_(file) { thread_ = std::thread([this] { Run(); }); }
    ~Writer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leaving_ = true;
        }
        work_.notify_all();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int Queue(const void* data, int amount, sqlite3_int64 offset) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (error_ != SQLITE_OK) return TakeError();
        const auto size = static_cast<std::size_t>(amount);
        room_.wait(lock, [&] { return queue_.empty() || queuedBytes_ + size <= kMostQueued; });
        if (error_ != SQLITE_OK) return TakeError();
        try {
            std::vector<char> bytes;
            if (!spare_.empty()) {
                bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            const char* from = static_cast<const char*>(data);
            bytes.assign(from, from + size);
            queue_.push_back(QueuedWrite{offset, std::move(bytes)});
            auto [at, added] = latest_.try_emplace(offset, &queue_.back());
            if (!added) {
                // Another write of the same place waits: a read is answered by the later
                // one only when both cover the same bytes.
                if (at->second->bytes.size() != size) irregular_ = true;
                at->second = &queue_.back();
            }
        } catch (const std::bad_alloc&) {
            return SQLITE_IOERR_NOMEM;
        }
        queuedBytes_ += size;
        if (size > largest_) largest_ = size;
        work_.notify_one();
        return SQLITE_OK;
    }

    // A read answered from a waiting write of exactly those bytes (*answered); otherwise,
    // after the writes it overlaps are done, the caller reads the file under FileLock().
    int Read(void* out, int amount, sqlite3_int64 offset, bool* answered) {
        std::unique_lock<std::mutex> lock(mutex_);
        *answered = false;
        if (error_ != SQLITE_OK) return TakeError();
        const auto size = static_cast<std::size_t>(amount);
        if (!irregular_) {
            auto found = latest_.find(offset);
            if (found != latest_.end() && found->second->bytes.size() == size) {
                std::memcpy(out, found->second->bytes.data(), size);
                *answered = true;
                return SQLITE_OK;
            }
        }
        if (irregular_ || Overlaps(offset, size)) {
            room_.wait(lock, [&] { return queue_.empty(); });
            if (error_ != SQLITE_OK) return TakeError();
        }
        return SQLITE_OK;
    }

    // Waits until every queued write is done. With tell, returns the error of a write
    // not told yet (and forgets it: the calls after work again).
    int Drain(bool tell) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queue_.empty(); });
        return tell ? TakeError() : SQLITE_OK;
    }

    std::mutex& FileLock() { return fileLock_; }

private:
    int TakeError() {
        const int rc = error_;
        if (rc != SQLITE_OK) toldSystemError = systemError_;
        error_ = SQLITE_OK;
        systemError_ = 0;
        return rc;
    }

    bool Overlaps(sqlite3_int64 offset, std::size_t size) const {
        const auto end = offset + static_cast<sqlite3_int64>(size);
        const auto from = offset - static_cast<sqlite3_int64>(largest_);
        for (auto it = latest_.upper_bound(from); it != latest_.end() && it->first < end; ++it)
            if (it->first + static_cast<sqlite3_int64>(it->second->bytes.size()) > offset) return true;
        return false;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return leaving_ || !queue_.empty(); });
            if (queue_.empty()) return;
            // The write stays queued (and answers reads) until it is done.
            QueuedWrite& write = queue_.front();
            lock.unlock();
            int rc, system = 0;
            {
                std::lock_guard<std::mutex> file(fileLock_);
                errno = 0;
                rc = file_->pMethods->xWrite(file_, write.bytes.data(), static_cast<int>(write.bytes.size()),
                                             write.offset);
                if (rc != SQLITE_OK) system = errno;
            }
            lock.lock();
            if (rc != SQLITE_OK && error_ == SQLITE_OK) {
                error_ = rc;
                systemError_ = system;
            }
            auto found = latest_.find(write.offset);
            if (found != latest_.end() && found->second == &write) latest_.erase(found);
            queuedBytes_ -= write.bytes.size();
            if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(write.bytes));
            queue_.pop_front();
            if (queue_.empty()) {
                irregular_ = false;
                largest_ = 0;
            }
            room_.notify_all();
        }
    }

    sqlite3_file* file_;
    std::mutex mutex_, fileLock_;
    std::condition_variable work_, room_;
    std::deque<QueuedWrite> queue_;  // references stay valid as it grows and shrinks at its ends
    std::map<sqlite3_int64, QueuedWrite*> latest_;  // the last waiting write of each offset
    std::vector<std::vector<char>> spare_;
    std::size_t queuedBytes_ = 0, largest_ = 0;
    bool irregular_ = false, leaving_ = false;
    int error_ = SQLITE_OK;  // the first failed write's, until told
    int systemError_ = 0;    // the system's error of that write
    std::thread thread_;
};

// A main database file: the platform's file (in the bytes after this) and its writer.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    Writer* writer;
};

sqlite3_vfs* platform = nullptr;
sqlite3_vfs vfs;

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real; }

int Close(sqlite3_file* f) {
    File* file = Of(f);
    file->writer->Drain(false);
    delete file->writer;
    file->writer = nullptr;
    return file->real->pMethods->xClose(file->real);
}

int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    File* file = Of(f);
    bool answered = false;
    if (int rc = file->writer->Read(out, amount, offset, &answered); rc != SQLITE_OK || answered) return rc;
    std::lock_guard<std::mutex> lock(file->writer->FileLock());
    return file->real->pMethods->xRead(file->real, out, amount, offset);
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    return Of(f)->writer->Queue(data, amount, offset);
}

// A call that comes after the writes before it: they are done first (and a failed one told).
template <typename Call>
int After(sqlite3_file* f, bool tell, Call call) {
    if (int rc = Of(f)->writer->Drain(tell); rc != SQLITE_OK) return rc;
    return call(Real(f));
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return After(f, true, [&](sqlite3_file* r) { return r->pMethods->xTruncate(r, size); });
}
int Sync(sqlite3_file* f, int flags) {
    return After(f, true, [&](sqlite3_file* r) { return r->pMethods->xSync(r, flags); });
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return After(f, true, [&](sqlite3_file* r) { return r->pMethods->xFileSize(r, size); });
}
int Lock(sqlite3_file* f, int level) {
    return After(f, true, [&](sqlite3_file* r) { return r->pMethods->xLock(r, level); });
}
int Unlock(sqlite3_file* f, int level) {
    return After(f, false, [&](sqlite3_file* r) { return r->pMethods->xUnlock(r, level); });
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return After(f, false, [&](sqlite3_file* r) { return r->pMethods->xCheckReservedLock(r, out); });
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return After(f, false, [&](sqlite3_file* r) { return r->pMethods->xFileControl(r, op, arg); });
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return After(f, false, [&](sqlite3_file* r) {
        return r->pMethods->iVersion >= 2 ? r->pMethods->xShmMap(r, page, size, extend, out) : SQLITE_IOERR_SHMMAP;
    });
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return After(f, false, [&](sqlite3_file* r) {
        return r->pMethods->iVersion >= 2 ? r->pMethods->xShmLock(r, offset, n, flags) : SQLITE_IOERR_SHMLOCK;
    });
}
void ShmBarrier(sqlite3_file* f) {
    After(f, false, [&](sqlite3_file* r) {
        if (r->pMethods->iVersion >= 2) r->pMethods->xShmBarrier(r);
        return SQLITE_OK;
    });
}
int ShmUnmap(sqlite3_file* f, int remove) {
    return After(f, false, [&](sqlite3_file* r) {
        return r->pMethods->iVersion >= 2 ? r->pMethods->xShmUnmap(r, remove) : SQLITE_OK;
    });
}

// Version 2: the shared memory of a write-ahead log, no memory-mapped reading.
const sqlite3_io_methods kMethods = {
    2,         Close,      Read,   Write,    Truncate,    Sync,       FileSize, Lock,
    Unlock,    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
    ShmUnmap,  nullptr,    nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return platform->xOpen(platform, name, f, flags, outFlags);
    File* file = Of(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->writer = nullptr;
    int rc = platform->xOpen(platform, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    try {
        file->writer = new Writer(file->real);
    } catch (...) {
        if (file->real->pMethods) file->real->pMethods->xClose(file->real);
        return SQLITE_CANTOPEN;
    }
    file->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return platform->xDelete(platform, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return platform->xAccess(platform, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return platform->xFullPathname(platform, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return platform->xDlOpen(platform, name); }
void DlError(sqlite3_vfs*, int size, char* out) { platform->xDlError(platform, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return platform->xDlSym(platform, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { platform->xDlClose(platform, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return platform->xRandomness(platform, size, out); }
int Sleep(sqlite3_vfs*, int micro) { return platform->xSleep(platform, micro); }
int CurrentTime(sqlite3_vfs*, double* out) { return platform->xCurrentTime(platform, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
    if (toldSystemError != 0) return WriteBehindSystemError();
    return platform->xGetLastError ? platform->xGetLastError(platform, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    if (platform->iVersion >= 2 && platform->xCurrentTimeInt64) return platform->xCurrentTimeInt64(platform, out);
    double days = 0;
    const int rc = platform->xCurrentTime(platform, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

int WriteBehindSystemError() {
    const int system = toldSystemError;
    toldSystemError = 0;
    return system;
}

const char* WriteBehindVfs() {
    static const char* name = [] () -> const char* {
        if (sqlite3_initialize() != SQLITE_OK) return nullptr;
        platform = sqlite3_vfs_find(nullptr);
        if (!platform) return nullptr;
        vfs = sqlite3_vfs{};
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(File)) + platform->szOsFile;
        vfs.mxPathname = platform->mxPathname;
        vfs.zName = "vexa-write-behind";
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
        return vfs.zName;
    }();
    return name;
}

}  // namespace vexa
