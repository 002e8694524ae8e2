#pragma once
// The removal journal: every item write of a removal run, from the window or from
// quillow-cli, kept as JSON lines in the settings folder, from which the run can be read
// back and undone, also after the program was killed half-way.
//
// A write gets a record that is on disk before the write reaches the disk ("begun") and is
// completed by a line of its own after it ("done", or "failed" when the write threw); an
// undo adds "undone". A write that the mail library holds until its commit (an mbox file
// is rewritten once per run) reaches the disk only then: its record is appended without
// waiting for the disk, and one flush makes all of them durable before the commit. Lines are
// appended under an exclusive lock on a lock file beside the journal, since the window and the
// command may run at once. Past a size limit the journal becomes "removals.jsonl.1" (the older one
// is dropped, with the saved bytes only it named). Before an item is saved (a merge into the item
// kept, a subject prefix), its bytes are kept in "removals-kept/", named by their SHA-256. Every
// file is the user's alone: 0600, folders 0700.
#include <sys/stat.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "VorError.h"

// The journal cannot be read or written (a folder that cannot be created, a full disk), or
// holds lines of a newer program.
class EJournalError : public EVorError {
 public:
  using EVorError::EVorError;
};

inline constexpr int kJournalVersion = 1;
inline constexpr qint64 kJournalSizeLimit = 8 * 1024 * 1024;

// The item write a record stands for.
enum class TJournalWrite { Delete, Move, Save };
enum class TJournalState { Begun, Done, Failed };

struct TJournalRecord {
  QString run;
  int seq = 0;  // the run's writes in order, from 1
  QString time;
  QString program;
  QString action;  // the run's action: delete, move, prefix, merge
  TJournalWrite write = TJournalWrite::Delete;
  bool kept = false;  // a merge's item that stays, saved with the duplicate's fields
  // The item before the write.
  QString entryId, storeId, location, folderId, folderPath, subject;
  QString digest;          // SHA-256 of its bytes ("vorre:Content")
  QString targetFolderId;  // where a delete or move sends it
  QString keptBytes;       // a save: the digest naming its bytes kept beside the journal
  QStringList mergedFields;
  // The completion.
  TJournalState state = TJournalState::Begun;
  QString entryIdAfter, locationAfter, digestAfter, error;
  bool undone = false;

  // A write that acted on the item and has not been taken back.
  bool Done() const { return state == TJournalState::Done && !undone; }
};

struct TJournalRun {
  QString id, time, program, action;
  std::vector<TJournalRecord> records;  // in write order

  // The duplicates the run removed (deleted, moved, prefixed, merged and deleted).
  int RemovedCount() const;
  // Whether some write of the run is left to take back (done, or begun and never completed).
  bool HasSomethingToUndo() const;
};

// Reading the journal: its runs in the order they began; a damaged line is skipped and
// named in `warnings`.
struct TJournalContents {
  std::vector<TJournalRun> runs;
  QStringList warnings;
};

// The folder of the window's settings file (config.xml), where the journal lives:
// <config folder>/Vornex/Quillow for Outlook.
QString DefaultJournalFolder();

class TRemovalJournal {
 public:
  explicit TRemovalJournal(QString folder = DefaultJournalFolder(),
                           qint64 sizeLimit = kJournalSizeLimit);
  ~TRemovalJournal();
  TRemovalJournal(const TRemovalJournal&) = delete;
  TRemovalJournal& operator=(const TRemovalJournal&) = delete;

  const QString& Folder() const { return folder_; }
  QString FilePath() const;
  QString KeptBytesPath(const QString& digest) const;

  // A new run: its id, readable and unique ("20261213-104512-3fa9c1").
  static QString NewRunId();

  // Appends the record's first line, after keeping `keptBytes` (for a save) beside the
  // journal; both are on disk when it returns, except the line of a write the mail library
  // holds (`held`), which is written and is on disk once Flush() returns. Throws
  // EJournalError.
  void Begin(const TJournalRecord& record, const std::optional<QByteArray>& keptBytes,
             bool held = false);
  // Writes the completions not written yet and makes every line so far durable: the run
  // calls it before the library's commit. Throws EJournalError.
  void Flush();
  // Adds the completion line of the record (state, after fields, error); it is written with
  // the next line or by Flush(), whichever comes first.
  void Complete(const TJournalRecord& record);
  // Appends that the record's write was taken back.
  void MarkUndone(const TJournalRecord& record);

  // The whole journal (the rotated file first). A missing journal reads as no run; a line
  // of a newer version throws EJournalError.
  TJournalContents Read() const;
  // The bytes kept for a digest; nullopt when they are missing or do not match it.
  std::optional<QByteArray> KeptBytes(const QString& digest) const;

 private:
  // How soon a line must be on disk: a record before its write reaches the disk (at once,
  // or by the flush before the library's commit), a completion never (it is settled from
  // the items' bytes when it is lost).
  enum class TDurable { Now, ByFlush, Never };
  // Appends a line after the completions waiting, durable as asked; `journal` is the
  // journal's file as RotateIfFull() found it.
  void Append(const QByteArray& line, TDurable durable, const std::optional<struct stat>& journal);
  // The journal file open for appending (appendFd_), kept from one line to the next.
  void OpenJournalFile(const QString& path);
  void CloseJournalFile();
  // Keeps the descriptor of a journal file holding lines not flushed yet, for Flush(): the
  // file may be rotated (renamed) meanwhile.
  void KeepUnflushed(int fd);
  // Renames a journal past its limit; the journal's file as its name gives it now, if any.
  std::optional<struct stat> RotateIfFull();
  void PruneKeptBytes();
  void KeepBytes(const QByteArray& bytes, const QString& digest);
  int LockFile();

  QString folder_;
  qint64 sizeLimit_;
  QByteArray nativeFilePath_;  // FilePath() as the system calls take it: each line asks
  int lockFd_ = -1;
  int unflushedFd_ = -1;
  quint64 unflushedDevice_ = 0, unflushedInode_ = 0;  // of its file
  int appendFd_ = -1;
  quint64 appendDevice_ = 0, appendInode_ = 0;  // of its file
  qint64 appendEnd_ = -1;   // the file's size after this program's last line (-1: unknown)
  QByteArray completions_;  // lines waiting to go out with the next one
};

// SHA-256 of the bytes, in hexadecimal.
QString JournalDigest(const QByteArray& bytes);
