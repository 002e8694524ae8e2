#pragma once
// The write lock of a store, shared by every process that uses this library: the window and
// quillow-cli may remove duplicates in one store at the same time, and each item write (save,
// delete, move) runs whole before the next one of another process starts.
//
// The lock is an exclusive flock(2) on ".vorre-lock" in the store's root directory; when the
// root cannot take that file (a read-only store), on a file in the index folder under
// ~/.cache/vorre named after the root. Within one process the lock is counted, so that a write
// that calls another write does not wait for itself. Without any lock file at all the write
// goes on unlocked: a store no one can create a file in is not written anyway.
#include <QString>
#include <QStringList>

class StoreWriteLock {
 public:
  // Waits for the lock of the store with this canonical root.
  explicit StoreWriteLock(const QString& root);
  // A move between two stores holds both, taken in one order so that two moves in opposite
  // directions cannot wait for each other.
  StoreWriteLock(const QString& root, const QString& otherRoot);
  ~StoreWriteLock();
  StoreWriteLock(const StoreWriteLock&) = delete;
  StoreWriteLock& operator=(const StoreWriteLock&) = delete;

 private:
  QStringList roots_;
};

// The lock file of a store: in its root, else the fallback in the cache folder.
QString StoreLockFileInRoot(const QString& root);
QString StoreLockFileInCache(const QString& root);
