#pragma once
// A store's file written behind: SQLite's file layer (a VFS over the platform's own)
// whose main database files hand each page write to a thread of their own, so that the
// writing of a batch's pages (a copy into the system's file cache, several hundred MB
// for a large import) goes on beside the making of the next ones instead of after it.
//
// What SQLite sees stays what the platform's file gives: a write is queued (a copy of
// its bytes) and every other call on the file (a sync, a read that overlaps a queued
// write, the size, a truncation, a lock, closing) first waits until every queued write
// is done, so that nothing SQLite orders after a write (the journal's sync before the
// pages it guards, the commit's sync, the lock's release) can come before it. A read of
// a page whose write waits is answered from the queued copy. A write that fails is told
// by the next call on the file, with the write's own error code, as SQLite's rollback
// expects of a failed write; the calls after it work again, so that the rollback can
// restore the file. The queue holds a few MB at most: a writer that falls behind holds
// the connection up. Journals and temporary files are the platform's own. Memory-mapped
// reading is not offered (it would read past the queue).

namespace vexa {

// The name of that VFS (registered on first use, not as the default), for
// sqlite3_open_v2; nullptr when it could not be registered.
const char* WriteBehindVfs();
// The system's error (errno) of the failed write this thread was last told of by such a
// file, once (0 when none).
int WriteBehindSystemError();

}  // namespace vexa
