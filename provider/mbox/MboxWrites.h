#pragma once
// The file steps of writes to mbox files. Other programs (mail delivery, mutt, Thunderbird)
// write the same files, so every write holds the file's locks as Debian's mail programs
// take them: a dot-lock file beside it (NAME.lock) and an fcntl lock on the file.
#include <QByteArray>
#include <QString>
#include <span>

#include "parts/PartedFile.h"

class MboxLock {
 public:
  // Takes both locks, waiting a little for another program to let go; throws EVorError
  // when it keeps them. A dot-lock older than five minutes is taken for one left by a crash.
  explicit MboxLock(const QString& path);
  ~MboxLock();
  MboxLock(const MboxLock&) = delete;
  MboxLock& operator=(const MboxLock&) = delete;

 private:
  QByteArray dotLock_;
  int fd_ = -1;
};

struct MboxAppend {
  qint64 oldSize = 0;  // of the file before
  qint64 start = 0;    // where the entry begins (after the empty line it may have needed)
  qint64 newSize = 0;
  FileStamp before;  // of the file as the append found it
  FileStamp after;   // and as it left it
};

// Appends an entry (or several, one after the other) at the end of the file (the caller
// holds its locks), after the line end and empty line that must stand before a "From "
// line when the file lacks them, and flushes it to disk.
MboxAppend AppendMboxEntry(const QString& path, const QByteArray& entry);
// The same for entries kept apart, written one after the other without joining them first
// (a commit appends thousands of messages to a Trash at once).
MboxAppend AppendMboxEntries(const QString& path, std::span<const QByteArrayView> entries);
// Takes an append back when nothing was written after it: the file is cut to its old size.
// A file that grew since is left as it is (the message then lies in both places).
void TakeBackMboxAppend(const QString& path, const MboxAppend& append);
