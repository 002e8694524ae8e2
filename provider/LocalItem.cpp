#include "LocalItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTimeZone>
#include <array>
#include <charconv>

#include "Digests.h"
#include "EntryId.h"
#include "FileOps.h"
#include "ItemContent.h"
#include "ItemHtml.h"
#include "OleDate.h"
#include "StoreLock.h"
#include "VorError.h"
#include "formats/FormatContent.h"
#include "maildir/Maildir.h"
#include "mbox/MboxFormat.h"
#include "mbox/MboxWrites.h"
#include "mime/MessageContent.h"
#include "mime/MimeMessage.h"
#include "parts/PartWrites.h"
#include "ui/ItemWindow.h"

namespace {

ItemDate InstantOf(const struct timespec& time) {
  return ItemDate::Instant(static_cast<qint64>(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

class LocalAttachment : public RDOAttachment {
 public:
  explicit LocalAttachment(QString fileName) : fileName_(std::move(fileName)) {}
  QString FileName() override { return fileName_; }

 private:
  QString fileName_;
};

class LocalAttachments : public RDOAttachments {
 public:
  explicit LocalAttachments(QStringList names) : names_(std::move(names)) {}
  int Count() override { return static_cast<int>(names_.size()); }
  RDOAttachmentPtr Item(int index) override {
    if (index < 1 || index > Count())
      throw EVorError(QStringLiteral("Attachment index %1 is out of range").arg(index));
    return std::make_shared<LocalAttachment>(names_[index - 1]);
  }

 private:
  QStringList names_;
};

// Properties every item has, kept by the file system rather than inside the file.
const QStringList& FileProperties() {
  static const QStringList names{
      QStringLiteral("EntryID"),
      QStringLiteral("MessageClass"),
      QStringLiteral("CreationTime"),
      QStringLiteral("LastModificationTime"),
      QStringLiteral("Size"),
      QStringLiteral("Attachments"),
      QStringLiteral("UnRead"),
      QStringLiteral("ReceivedTime"),
      QStringLiteral("vorre:WritesHeld"),
  };
  return names;
}

class LocalItem : public RDOMail, public std::enable_shared_from_this<LocalItem> {
 public:
  // Reads the file (and its stat) for the properties to come; throws when the item is gone.
  void ReadFile();
  LocalItem(LocalStorePtr store, QString relPath, ListedItem listed, QString entryId = QString(),
            QString folderEntryId = QString())
      : store_(std::move(store)),
        relPath_(std::move(relPath)),
        listed_(std::move(listed)),
        entryId_(std::move(entryId)),
        entryIdUnique_(entryId_.isEmpty() ? QString() : listed_.unique),
        folderEntryId_(std::move(folderEntryId)) {}

  // Made once per unique part: a removal asks for it several times per item.
  QString EntryID() override {
    if (entryId_.isEmpty() || entryIdUnique_ != listed_.unique) {
      if (folderEntryId_.isEmpty())
        folderEntryId_ = FolderEntryIdInStore(store_->EntryID(), relPath_);
      entryId_ = ItemEntryIdInFolder(folderEntryId_, listed_.unique);
      entryIdUnique_ = listed_.unique;
    }
    return entryId_;
  }
  QString StoreID() override { return store_->EntryID(); }
  QString MessageClass() override { return Content().MessageClass(); }
  QString Subject() override { return Property(QStringLiteral("Subject")).toString(); }
  void SetSubject(const QString& subject) override {
    SetProperty(QStringLiteral("Subject"), subject);
  }
  double CreationTime() override { return CreationDate().OleDate(); }
  double LastModificationTime() override { return LastModificationDate().OleDate(); }
  // A date-time property as the item holds it; throws EPropertyNotFound for a name the
  // item's kind lacks.
  ItemDate DateProperty(const QString& name);
  qint32 Size() override;
  // The typed accessors exist on every kind, as on the item class of the mail library: a
  // contact or calendar item has no sender or recipients and reads them as empty.
  QString SenderName() override { return FixedProperty(QStringLiteral("SenderName")).toString(); }
  QString SenderEmailAddress() override {
    return FixedProperty(QStringLiteral("SenderEmailAddress")).toString();
  }
  double SentOn() override { return FixedProperty(QStringLiteral("SentOn")).toDouble(); }
  QString To() override { return FixedProperty(QStringLiteral("To")).toString(); }
  QString HTMLBody() override;
  RDOAttachmentsPtr Attachments() override;
  RDOFolderPtr Parent() override { return store_->Folder(relPath_); }
  QString ChangeKey() override;

  QVariant Property(const QString& name) override;
  void SetProperty(const QString& name, const QVariant& value) override;

  void Save() override;
  RDOMailPtr Delete(int flags) override;
  RDOMailPtr Move(const RDOFolderPtr& folder) override;
  void SaveAs(const QString& path, int type) override;
  void Display() override;

 private:
  // A property by name, or an invalid value when the item's kind lacks it.
  QVariant FixedProperty(const QString& name);
  // The folder's directory, made once per item: every read of a part asks for it.
  const QString& FolderDir() const {
    if (folderDir_.isEmpty()) folderDir_ = store_->FolderDir(relPath_);
    return folderDir_;
  }
  // Made once while the item keeps its file: a write asks for it many times.
  const QString& FilePath() const {
    if (filePath_.isEmpty() || filePathFile_ != listed_.file) {
      filePath_ = FolderDir() + QLatin1Char('/') + listed_.file;
      filePathFile_ = listed_.file;
      nativeFilePath_.clear();
    }
    return filePath_;
  }
  // The same as the system calls take it, made once as well: a part item checks its file's
  // stamp before each read.
  const QByteArray& NativeFilePath() const {
    const QString& path = FilePath();
    if (nativeFilePath_.isEmpty()) nativeFilePath_ = QFile::encodeName(path);
    return nativeFilePath_;
  }
  bool StatFile(struct stat* info) const { return ::stat(NativeFilePath().constData(), info) == 0; }
  QString FileName() const { return QFileInfo(listed_.file).fileName(); }
  // The item's place on disk: its file, and "#n" (1 for the first) when the file holds
  // several items.
  QString Location();
  // The item's bytes as a file of its own holds them ("vorre:Content"), and those its next
  // Save writes: the bytes set through that property, else its content serialized.
  QByteArray OwnBytes();
  QByteArray NewBytes() { return replacement_ ? *replacement_ : Content().Serialize(); }
  bool IsMessage() const { return listed_.format == ItemFormat::Message; }
  // A message inside an mbox file.
  bool IsMboxMessage() const { return IsMessage() && IsPartItem(); }
  // A message held for appending to its mbox file at the session's commit: its bytes are
  // the store's until then.
  bool IsPendingAppend() const { return IsPartItem() && listed_.parted->pending; }
  // A card or calendar item: a part of its file, which may hold many.
  bool IsPartItem() const { return listed_.IsPart(); }
  // A loose message whose name is no Maildir name ("Smith, John.eml"): it cannot go into
  // cur/ under its own identity.
  bool HasPlainName() const { return UniquePartOf(FileName()) == listed_.unique; }
  // Finds the file again when another program renamed it (a flag change), or the item
  // inside its file when the file was rewritten.
  void Locate();
  bool PartFileCurrent() const;
  // Before a write: a part item read already stays bound to the file it was read from, so
  // that a file changed since is never written; anything else is located.
  void LocateForWrite();
  void ReadPart();
  // Takes the card or calendar item from the whole of its file, read with the stat given.
  void TakeFromWholeFile(const QByteArray& file, const struct stat& info);
  // Takes the card or calendar item from its file's bytes as its listing read them, while the
  // file keeps the stamp they were read under; false when the store keeps no such bytes.
  bool TakeListedFile();
  // Keeps an mbox message's entry as read, for the properties to come.
  void TakeMboxEntry(const QByteArray& entry);
  const struct stat& FileStat();
  ItemContent& Content();
  bool UnRead();
  void RemoveStaleFiles(FolderWrite& write);
  void SaveMessage();
  void SaveLooseInPlace();
  void SavePart();
  // The whole file as it is now, checked to be the file the item was read from and one the
  // provider may rewrite.
  QByteArray ReadPartedFileForWrite(struct stat* info);
  // Rewrites the item's file with new bytes in which the parts keep their order, but for the
  // removed one (-1: none removed); moves the listing and the part keys along.
  void RewritePartedFile(const QByteArray& bytes, int removedPart, FolderWrite& write);
  RDOMailPtr MovePart(const LocalStorePtr& store, const QString& relPath);
  ItemDate CreationDate();
  ItemDate LastModificationDate();
  ItemDate ReceivedDate();
  // The time an mbox message came in: its "From " line's, else its Date header's.
  ItemDate MboxReceivedTime();
  // A change to the mbox message held until the session commits it, or null; throws when the
  // held change took the message out.
  const QByteArray* HeldEntry();
  // The message's entry in its mbox file as it stands, held changes included.
  QByteArray MboxEntryBytes();
  void CheckMboxWritable();
  void AppendIfPending();
  void SaveMboxMessage();
  // `ensured`: the caller has just made sure the target folder exists.
  RDOMailPtr MoveMboxMessage(const LocalStorePtr& store, const QString& relPath, bool ensured);
  RDOMailPtr MoveIntoMbox(const LocalStorePtr& store, const QString& relPath);
  RDOMailPtr MoveTo(const LocalStorePtr& store, const QString& relPath, bool ensured = false);
  // Writes where the source or the target folder is a server's (RemoteMessages).
  void SaveRemote(RemoteMessages& remote);
  RDOMailPtr MoveRemote(const LocalStorePtr& store, const QString& relPath);
  QDateTime ReceivedDateTime();
  QString MoveMessage(const QString& targetDir, QString* unique, FolderWrite& source,
                      FolderWrite& target);
  QString MoveFlatFile(const QString& targetDir, QString* unique, FolderWrite& source,
                       FolderWrite& target);
  void CheckUsable() const;

  LocalStorePtr store_;
  QString relPath_;
  mutable QString folderDir_;
  mutable QString filePath_, filePathFile_;  // FilePath(), and the file it was made for
  mutable QByteArray nativeFilePath_;
  ListedItem listed_;
  QString entryId_, entryIdUnique_;  // EntryID(), and the unique part it was made for
  QString folderEntryId_;            // of the folder at relPath_, once made or given
  // The file as read and not parsed yet; `whole` is false for a message too large to read
  // at once.
  struct UnparsedFile {
    QByteArray bytes;
    bool whole = true;
  };
  std::optional<UnparsedFile> unparsed_;
  std::unique_ptr<ItemContent> content_;
  std::optional<struct stat> stat_;
  bool dirty_ = false;
  std::optional<QByteArray> replacement_;  // "vorre:Content" set: the bytes the next Save writes
  std::optional<bool> unreadChange_;
  bool gone_ = false;
  // A part item's own bytes as last read, and their digest, made when first asked for.
  QByteArray partBytes_;
  QByteArray partDigest_;
  // For an mbox message, the message of partBytes_ (quoting taken off): reading it again
  // while the file stands need not unquote it again.
  QByteArray mboxMessage_;
  // Forgets the bytes read of a part item.
  void ForgetPartBytes() {
    partBytes_.clear();
    partDigest_.clear();
    mboxMessage_.clear();
  }
  QByteArray OwnDigest();
  // An mbox message's "From " line and whether its headers mark it read, as last read.
  QByteArray fromLine_;
  bool mboxRead_ = false;
};

// The largest message of an mbox file read as an item.
constexpr qint64 kMaxMboxMessageBytes = 256 * 1024 * 1024;

// Whether an mbox entry's headers mark it read: Thunderbird's X-Mozilla-Status 0x0001, or
// the Status header with R that mutt and other programs write.
bool MboxEntryMarkedRead(const QByteArray& entry) {
  std::optional<bool> status;
  // Header lines up to the first empty one, looked at in place.
  for (qsizetype at = entry.indexOf('\n') + 1; at > 0 && at < entry.size();) {
    qsizetype end = entry.indexOf('\n', at);
    if (end < 0) end = entry.size();
    const QByteArrayView line(entry.constData() + at, end - at);
    if (line.isEmpty() || line == "\r") break;
    if (line.size() > 17 && qstrnicmp(line.data(), "x-mozilla-status:", 17) == 0) {
      bool ok = false;
      const uint flags = line.sliced(17).trimmed().toUInt(&ok, 16);
      if (ok) return (flags & 0x0001) != 0;
    } else if (!status && line.size() > 7 && qstrnicmp(line.data(), "status:", 7) == 0) {
      status = line.sliced(7).contains('R');
    }
    at = end + 1;
  }
  return status.value_or(false);
}

// The path as QFileInfo::absoluteFilePath() gives it; one that is absolute and clean already
// (no empty, "." or ".." part), as a store's paths are, is given as it is without a
// QFileInfo of its own.
QString AbsoluteCleanPath(const QString& path) {
  const auto unclean = [&path] {
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2) return true;
    for (qsizetype at = 0; at >= 0 && at < path.size(); at = path.indexOf(QLatin1Char('/'), at)) {
      ++at;  // past the slash: a part starts here
      qsizetype end = path.indexOf(QLatin1Char('/'), at);
      if (end < 0) end = path.size();
      const QStringView part = QStringView(path).sliced(at, end - at);
      if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return true;
    }
    return false;
  };
  return unclean() ? QFileInfo(path).absoluteFilePath() : path;
}

// The keys of a file that is gone never name an item again.
void RetireFileKeys(PartHistory& history) {
  for (const auto& [key, digest] : history.keys) history.retired.insert(key);
  history.keys.clear();
  history.stamp = FileStamp{-1, -1, -1, -1};
}

void LocalItem::CheckUsable() const {
  if (gone_) throw EVorError(QStringLiteral("The item was moved or deleted"));
}

void LocalItem::LocateForWrite() {
  CheckUsable();
  if (IsPartItem() && (stat_ || unparsed_ || content_)) return;
  Locate();
}

bool LocalItem::PartFileCurrent() const {
  struct stat info;
  return StatFile(&info) && StampOf(info) == listed_.parted->stamp;
}

void LocalItem::Locate() {
  CheckUsable();
  // Held for appending still: it has no place in its file to check yet.
  if (IsPendingAppend() && store_->FindHeldAppend(FilePath(), listed_.Part().key)) return;
  struct stat info;
  if (IsPartItem() ? PartFileCurrent() : StatFile(&info)) return;
  std::optional<ListedItem> again = store_->FindListed(relPath_, listed_.unique);
  if (!again) throw EVorError(QStringLiteral("The item no longer exists"));
  listed_ = std::move(*again);
  stat_.reset();
  ForgetPartBytes();  // read again where the item is now
}

const struct stat& LocalItem::FileStat() {
  if (!stat_) {
    Locate();
    struct stat info;
    if (!StatFile(&info)) throw EVorError(QStringLiteral("The item no longer exists"));
    stat_ = info;
  }
  return *stat_;
}

// Reads the item's own bytes and what a copy standing alone needs, not the whole file; a file
// changed since it was split is split again first.
const QByteArray* LocalItem::HeldEntry() {
  if (!IsMboxMessage() || (!IsPendingAppend() && !store_->HoldsWrites())) return nullptr;
  if (IsPendingAppend()) {
    if (const HeldAppend* append = store_->FindHeldAppend(FilePath(), listed_.Part().key))
      return &append->entry;
    // Written since: the entry is a part of its file now.
    Locate();
    if (IsPendingAppend()) throw EVorError(QStringLiteral("The item no longer exists"));
  }
  const std::optional<QByteArray>* change =
      store_->HeldPartChange(FilePath(), listed_.parted->stamp, listed_.part);
  if (!change) return nullptr;
  if (!change->has_value()) {
    gone_ = true;
    throw EVorError(QStringLiteral("The item was moved or deleted"));
  }
  return &**change;
}

QByteArray LocalItem::MboxEntryBytes() {
  CheckUsable();
  if (const QByteArray* held = HeldEntry()) return *held;
  if (!partBytes_.isEmpty()) {
    struct stat info;
    if (!StatFile(&info) || StampOf(info) != listed_.parted->stamp)
      throw EVorError(QStringLiteral("The file \"%1\" was changed by another program since it "
                                     "was read; the item was not written")
                          .arg(FilePath()));
    return partBytes_;
  }
  const int fd = ::open(NativeFilePath().constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EVorError(QStringLiteral("Cannot read \"%1\"").arg(FilePath()));
  const auto closeFile = qScopeGuard([fd] { ::close(fd); });
  struct stat info;
  if (::fstat(fd, &info) != 0 || StampOf(info) != listed_.parted->stamp)
    throw EVorError(QStringLiteral("The file \"%1\" was changed by another program since it was "
                                   "read; the item was not written")
                        .arg(FilePath()));
  return ReadRanges(fd, listed_.Part().ranges);
}

// A message held for appending to its file is written there first, before it moves on
// from its place in the file.
void LocalItem::AppendIfPending() {
  if (!IsPendingAppend()) return;
  store_->CommitHeldAppends(FilePath());
  Locate();
  if (IsPendingAppend()) throw EVorError(QStringLiteral("The item no longer exists"));
}

void LocalItem::CheckMboxWritable() {
  // Asked once per file and run: while the store holds changes to the file, the commit that
  // makes them asks again before it writes anything, so a file that became read only since
  // (Thunderbird started) is still never written; its held changes fail then.
  if (!store_->HoldsChangesTo(FilePath()))
    if (const QString reason = store_->Driver().ReadOnlyReason(relPath_); !reason.isEmpty())
      throw EVorError(reason);
  if (!listed_.parted->writable)
    throw EVorError(QStringLiteral("The file \"%1\" is read only: not all of it could be read as "
                                   "messages")
                        .arg(FilePath()));
  if (listed_.parted->stamp.size > kMaxPartedFileBytes)
    throw EVorError(QStringLiteral("The file \"%1\" is too large to be rewritten: its messages "
                                   "are read only")
                        .arg(FilePath()));
}

namespace {
// The bytes an item of `part` is made of: its ranges, its context and its suffix.
qint64 ItemBytes(const FilePart& part) {
  qint64 total = qint64(part.suffix.size());
  for (const std::span<const ByteRange> ranges :
       {std::span<const ByteRange>(part.ranges), std::span<const ByteRange>(part.context)})
    for (const ByteRange& range : ranges) total += range.size();
  return total;
}

// Whether the part's ranges (`bytes` in all, with the suffix) make up at least half of a file
// of `fileSize` bytes and all lie inside it: reading the whole file then costs at most twice
// the bytes in one system call.
bool IsMostOfItsFile(const FilePart& part, qint64 bytes, qint64 fileSize) {
  if (fileSize > 2 * bytes) return false;
  for (const std::span<const ByteRange> ranges :
       {std::span<const ByteRange>(part.ranges), std::span<const ByteRange>(part.context)})
    for (const ByteRange& range : ranges)
      if (range.begin < 0 || range.end < range.begin || range.end > fileSize) return false;
  return true;
}
}  // namespace

void LocalItem::TakeFromWholeFile(const QByteArray& file, const struct stat& info) {
  const FilePart& part = listed_.Part();
  stat_ = info;
  ForgetPartBytes();
  partBytes_ = JoinRanges(file, part.ranges);
  unparsed_ = UnparsedFile{JoinRanges(file, part.context) + partBytes_ + part.suffix, true};
}

bool LocalItem::TakeListedFile() {
  const std::optional<QByteArray> file = store_->TakeListedFile(FilePath(), listed_.parted->stamp);
  if (!file) return false;
  // The bytes were read under the listed stamp: they are the file's while it keeps it.
  struct stat info;
  if (!StatFile(&info) || StampOf(info) != listed_.parted->stamp) return false;
  const FilePart& part = listed_.Part();
  const qint64 total = ItemBytes(part);
  if (total > kMaxItemFileBytes || !IsMostOfItsFile(part, total, file->size())) return false;
  TakeFromWholeFile(*file, info);
  return true;
}

void LocalItem::ReadPart() {
  // A card or calendar item whose file its listing has just read: read once, not twice.
  if (!IsMessage() && TakeListedFile()) return;
  if (IsPendingAppend()) {
    if (const QByteArray* held = HeldEntry(); held && IsPendingAppend())
      return TakeMboxEntry(*held);
  }
  // An mbox message read already, or whose file the listing read whole and the store still
  // keeps, is read from those bytes while the file keeps its stamp: they cannot have changed
  // (a held change is its own).
  if (IsMboxMessage() && !IsPendingAppend()) {
    const std::shared_ptr<const QByteArray> file =
        partBytes_.isEmpty() ? listed_.parted->bytes.lock() : nullptr;
    struct stat info;
    if ((!partBytes_.isEmpty() || file) && StatFile(&info) &&
        StampOf(info) == listed_.parted->stamp) {
      stat_ = info;
      if (const QByteArray* held = HeldEntry()) return TakeMboxEntry(*held);
      if (file) return TakeMboxEntry(JoinRanges(*file, listed_.Part().ranges));
      if (mboxMessage_.isNull()) return TakeMboxEntry(QByteArray(partBytes_));
      unparsed_ = UnparsedFile{mboxMessage_, true};
      return;
    }
  }
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(NativeFilePath().constData(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    const bool current =
        fd >= 0 && ::fstat(fd, &info) == 0 && StampOf(info) == listed_.parted->stamp;
    if (!current) {
      if (fd >= 0) ::close(fd);
      if (attempt > 0)
        throw EVorError(QStringLiteral("The file \"%1\" keeps changing").arg(FilePath()));
      Locate();
      continue;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    const FilePart& part = listed_.Part();
    const qint64 total = ItemBytes(part);
    if (total > (IsMessage() ? kMaxMboxMessageBytes : kMaxItemFileBytes))
      throw EVorError(QStringLiteral("An item of \"%1\" is too large").arg(FilePath()));
    const QByteArray* held = HeldEntry();
    if (!held && !IsMessage() && IsMostOfItsFile(part, total, info.st_size)) {
      // A card or calendar item that is most of its file (a file of one item): the file in
      // one read instead of one per range.
      return TakeFromWholeFile(ReadRanges(fd, std::array{ByteRange{0, info.st_size}}), info);
    }
    const QByteArray own = held ? *held : ReadRanges(fd, part.ranges);
    stat_ = info;
    if (IsMboxMessage()) return TakeMboxEntry(own);
    ForgetPartBytes();
    partBytes_ = own;
    unparsed_ = UnparsedFile{ReadRanges(fd, part.context) + own + part.suffix, true};
    return;
  }
}

void LocalItem::TakeMboxEntry(const QByteArray& entry) {
  // The very bytes taken last (a held entry shares them while it stands unchanged): what
  // was made of them holds still.
  if (!mboxMessage_.isNull() && entry.constData() == partBytes_.constData() &&
      entry.size() == partBytes_.size()) {
    unparsed_ = UnparsedFile{mboxMessage_, true};
    return;
  }
  partBytes_ = entry;
  partDigest_.clear();
  fromLine_ = MboxFromLineOf(entry);
  mboxRead_ = MboxEntryMarkedRead(entry);
  mboxMessage_ = MboxMessageOf(entry);
  unparsed_ = UnparsedFile{mboxMessage_, true};
}

void LocalItem::ReadFile() {
  CheckUsable();
  if (IsPartItem()) return ReadPart();
  // A message larger than this is read in parts: its headers alone for most properties.
  constexpr qint64 kWholeMessageBytes = 1024 * 1024;
  const qint64 limit = IsMessage() ? kWholeMessageBytes : kMaxItemFileBytes;
  QByteArray bytes;
  struct stat info;
  FileReadResult result = ReadFileWithStat(FilePath(), limit, &bytes, &info);
  if (result == FileReadResult::Missing) {
    Locate();  // another program renamed it (a flag change)
    result = ReadFileWithStat(FilePath(), limit, &bytes, &info);
    if (result == FileReadResult::Missing)
      throw EVorError(QStringLiteral("The item no longer exists"));
  }
  if (result == FileReadResult::TooLarge && !IsMessage())
    throw EVorError(QStringLiteral("The file \"%1\" is too large for an item").arg(FilePath()));
  stat_ = info;
  unparsed_ = UnparsedFile{std::move(bytes), result == FileReadResult::Read};
}

ItemContent& LocalItem::Content() {
  if (!content_) {
    if (!unparsed_) ReadFile();
    UnparsedFile file = std::move(*unparsed_);
    unparsed_.reset();
    switch (listed_.format) {
      case ItemFormat::Message:
        content_ = file.whole ? std::make_unique<MessageContent>(FilePath(), std::move(file.bytes))
                              : std::make_unique<MessageContent>(FilePath());
        break;
      case ItemFormat::Contact:
        content_ = MakeContactContent(file.bytes);
        break;
      case ItemFormat::Calendar:
        content_ = MakeCalendarContent(file.bytes);
        break;
    }
  }
  return *content_;
}

ItemDate LocalItem::CreationDate() {
  if (!IsMessage()) {
    const QString name = Content().CanonicalName(QStringLiteral("CreationTime"));
    if (!name.isEmpty()) {
      const ItemDate date = Content().ReadDate(name);
      if (!date.IsNone()) return date;
    }
  }
  if (IsMboxMessage()) return MboxReceivedTime();
  // A Maildir file's modification time is its delivery time, kept by every save.
  return InstantOf(FileStat().st_mtim);
}

ItemDate LocalItem::MboxReceivedTime() {
  if (fromLine_.isEmpty()) ReadPart();
  if (const std::optional<qint64> received = MboxFromLineMsecs(fromLine_))
    return ItemDate::Instant(*received);
  const QString sentOn = Content().CanonicalName(QStringLiteral("SentOn"));
  const ItemDate sent = sentOn.isEmpty() ? ItemDate::None() : Content().ReadDate(sentOn);
  return !sent.IsNone() ? sent : InstantOf(FileStat().st_mtim);
}

ItemDate LocalItem::LastModificationDate() {
  if (!IsMessage()) {
    const QString name = Content().CanonicalName(QStringLiteral("LastModificationTime"));
    if (!name.isEmpty()) {
      const ItemDate date = Content().ReadDate(name);
      if (!date.IsNone()) return date;
    }
    return InstantOf(FileStat().st_mtim);
  }
  // An mbox message's bytes tell no later change than its arrival.
  if (IsMboxMessage()) return MboxReceivedTime();
  // Saves and flag changes write a new file, which changes the status-change time.
  return InstantOf(FileStat().st_ctim);
}

ItemDate LocalItem::ReceivedDate() {
  return IsMboxMessage() ? MboxReceivedTime() : InstantOf(FileStat().st_mtim);
}

ItemDate LocalItem::DateProperty(const QString& name) {
  CheckUsable();
  const QString lower = name.toLower();
  if (lower == QLatin1String("creationtime")) return CreationDate();
  if (lower == QLatin1String("lastmodificationtime")) return LastModificationDate();
  if (lower == QLatin1String("receivedtime") && IsMessage()) return ReceivedDate();
  const QString canonical = Content().CanonicalName(name);
  if (canonical.isEmpty())
    throw EPropertyNotFound(QStringLiteral("The item has no property \"%1\"").arg(name));
  return Content().ReadDate(canonical);
}

qint32 LocalItem::Size() {
  qint64 size = 0;
  if (IsPartItem()) {
    for (const ByteRange& range : listed_.Part().ranges) size += range.size();
  } else {
    size = FileStat().st_size;
  }
  return static_cast<qint32>(std::min<qint64>(size, std::numeric_limits<qint32>::max()));
}

// The digest of a part item's own bytes: the listing's while the file is as it was split and
// the part has no held change (the listing digested the same bytes), else of the bytes now.
QByteArray LocalItem::OwnDigest() {
  if (const QByteArray* held = IsMboxMessage() ? HeldEntry() : nullptr) return PartDigest(*held);
  const QByteArray& listed = listed_.Part().digest;
  if (!IsPendingAppend() && !listed.isEmpty() && (!partBytes_.isEmpty() || PartFileCurrent()))
    return listed;
  if (partBytes_.isEmpty()) ReadPart();
  return PartDigest(partBytes_);
}

// A message file is never rewritten in place (a change is a new file) and a flag change
// renames it, keeping inode, size and modification time: those three tell its content.
QString LocalItem::ChangeKey() {
  // An item inside a file of many: its own bytes, whatever happens to the others.
  if (IsPartItem()) {
    if (partDigest_.isEmpty()) partDigest_ = OwnDigest();
    return QString::fromLatin1(partDigest_.toHex());
  }
  const struct stat& info = FileStat();
  const qint64 mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return WholeFileChangeKey(info.st_ino, info.st_size, mtimeNs);
}

bool LocalItem::UnRead() {
  if (unreadChange_) return *unreadChange_;
  if (!IsMessage()) return false;
  if (IsMboxMessage()) {
    if (fromLine_.isEmpty()) ReadPart();
    return !mboxRead_;
  }
  Locate();
  return !MaildirName::Parse(FileName()).HasFlag(QLatin1Char('S'));
}

QVariant LocalItem::FixedProperty(const QString& name) {
  CheckUsable();
  const QString canonical = Content().CanonicalName(name);
  return canonical.isEmpty() ? QVariant() : Content().Read(canonical);
}

QString LocalItem::HTMLBody() {
  const QVariant html = FixedProperty(QStringLiteral("HTMLBody"));
  if (html.isValid()) return html.toString();
  const QString body = FixedProperty(QStringLiteral("Body")).toString();
  return body.isEmpty() ? QString() : TextToHtml(body);
}

RDOAttachmentsPtr LocalItem::Attachments() {
  QStringList names;
  return std::make_shared<LocalAttachments>(Content().AttachmentNames());
}

QVariant LocalItem::Property(const QString& name) {
  CheckUsable();
  // Compared in place, the sizes first: a removal asks each item for several properties.
  const auto is = [&name](QLatin1String lower) {
    return name.size() == lower.size() && name.compare(lower, Qt::CaseInsensitive) == 0;
  };
  if (is(QLatin1String("entryid"))) return EntryID();
  if (is(QLatin1String("messageclass"))) return MessageClass();
  if (is(QLatin1String("creationtime"))) return CreationTime();
  if (is(QLatin1String("lastmodificationtime"))) return LastModificationTime();
  if (is(QLatin1String("size"))) return Size();
  if (is(QLatin1String("unread"))) return UnRead();
  if (is(QLatin1String("receivedtime")) && IsMessage()) return ReceivedDate().OleDate();
  if (is(QLatin1String("attachments"))) {
    return Content().AttachmentNames().join(QStringLiteral("; "));
  }
  if (is(QLatin1String("vorre:location"))) return Location();
  // Writes to a message of an mbox file reach the disk at the session's commit; one not in
  // its file yet is written there first when it moves on.
  if (is(QLatin1String("vorre:writesheld"))) return IsMboxMessage() && !IsPendingAppend();
  if (is(QLatin1String("vorre:content"))) return OwnBytes();
  if (is(QLatin1String("vorre:contentdigest")))
    return QString::fromLatin1(Sha256Of(OwnBytes()).toHex());
  if (is(QLatin1String("vorre:objectid"))) {
    RemoteMessages* remote = store_->Driver().Remote();
    return remote ? remote->ObjectIdOf(relPath_, listed_) : QString();
  }
  const QString canonical = Content().CanonicalName(name);
  if (canonical.isEmpty())
    throw EPropertyNotFound(QStringLiteral("The item has no property \"%1\"").arg(name));
  return Content().Read(canonical);
}

QString LocalItem::Location() {
  Locate();
  const QString path = AbsoluteCleanPath(FilePath());
  if (!IsPartItem() || (listed_.parted->parts.size() <= 1 && !IsMboxMessage())) return path;
  // Made in one piece: a removal asks every item for its place, before and after its write.
  const QString number = QString::number(listed_.parted->firstPlace + listed_.part);
  QString location;
  location.reserve(path.size() + 1 + number.size());
  location += path;
  location += QLatin1Char('#');
  location += number;
  return location;
}

QByteArray LocalItem::OwnBytes() {
  if (IsPartItem()) {
    ReadPart();
    return unparsed_->bytes;
  }
  Locate();
  QByteArray bytes;
  struct stat info;
  if (ReadFileWithStat(FilePath(), kMaxPartedFileBytes, &bytes, &info) != FileReadResult::Read)
    throw EVorError(QStringLiteral("Cannot read \"%1\"").arg(FilePath()));
  return bytes;
}

// A value the item holds already is no change: nothing is marked for the next Save, so an
// item merged or edited without a real difference keeps its file, name and flags.
void LocalItem::SetProperty(const QString& name, const QVariant& value) {
  CheckUsable();
  const QString lower = name.toLower();
  if (lower == QLatin1String("vorre:content")) {
    replacement_ = value.toByteArray();
    dirty_ = true;
    return;
  }
  if (lower == QLatin1String("unread")) {
    if (!IsMessage()) throw EVorError(QStringLiteral("The item has no read flag"));
    if (IsMboxMessage())
      throw EVorError(QStringLiteral("The read flag of a message in an mbox file is not written"));
    unreadChange_.reset();  // UnRead() now tells the file's flag
    if (value.toBool() != UnRead()) unreadChange_ = value.toBool();
    return;
  }
  // Read values are texts, numbers and flags; an empty value and an empty text are alike.
  const auto holds = [&value](const QVariant& current) {
    if (current == value) return true;
    const auto textual = [](const QVariant& v) {
      return !v.isValid() || v.typeId() == QMetaType::QString;
    };
    return textual(current) && textual(value) && current.toString() == value.toString();
  };
  if (lower == QLatin1String("messageclass")) {
    if (holds(MessageClass())) return;
    Content().Write(QStringLiteral("MessageClass"), value);
    dirty_ = true;
    return;
  }
  for (const QString& fileProperty : FileProperties())
    if (lower == fileProperty.toLower())
      throw EVorError(QStringLiteral("The property \"%1\" is read-only").arg(name));
  const QString canonical = Content().CanonicalName(name);
  if (canonical.isEmpty())
    throw EPropertyNotFound(QStringLiteral("The item has no property \"%1\"").arg(name));
  if (holds(Content().Read(canonical))) return;
  Content().Write(canonical, value);
  dirty_ = true;
}

void LocalItem::RemoveStaleFiles(FolderWrite& write) {
  if (listed_.staleFiles.isEmpty()) return;
  RunWriteStep({&write}, [&] {
    for (const QString& stale : listed_.staleFiles)
      RemoveFile(FolderDir() + QLatin1Char('/') + stale);
  });
  listed_.staleFiles.clear();
}

void LocalItem::Save() {
  CheckUsable();
  // Nothing changed: no new file, no rename, the sync program's tags stay.
  if (!dirty_ && !unreadChange_) return;
  const StoreWriteLock lock(store_->Root());
  LocateForWrite();
  if (RemoteMessages* remote = store_->Driver().Remote()) {
    SaveRemote(*remote);
  } else if (IsMboxMessage()) {
    SaveMboxMessage();
  } else if (IsPartItem()) {
    SavePart();
  } else if (IsMessage() && !HasPlainName()) {
    SaveLooseInPlace();
  } else {
    SaveMessage();
  }
  dirty_ = false;
  replacement_.reset();
  unreadChange_.reset();
  stat_.reset();
}

// A Maildir message is never changed in place: the new content goes to tmp/, is renamed
// into cur/ (or stays in new/) under the same unique part, and the old file goes last.
void LocalItem::SaveMessage() {
  const QString oldPath = FilePath();
  const struct stat old = FileStat();
  const QByteArray data = dirty_ ? NewBytes() : [&] {
    QFile file(oldPath);
    if (!file.open(QIODevice::ReadOnly))
      throw EVorError(QStringLiteral("Cannot read \"%1\"").arg(oldPath));
    return file.readAll();
  }();
  MaildirName name = MaildirName::Parse(FileName());
  // A message lying loose in the folder is saved into its cur/.
  QString subdir = listed_.file.startsWith(QLatin1String("new/")) ? QStringLiteral("new")
                                                                  : QStringLiteral("cur");
  if (subdir == QLatin1String("cur")) name.hasInfo = true;
  if (unreadChange_) {
    name.SetFlag(QLatin1Char('S'), !*unreadChange_);
    subdir = QStringLiteral("cur");  // files with flags belong in cur/
  }
  const QString newFile = subdir + QLatin1Char('/') + name.Compose(data.size());
  const QString dir = FolderDir();
  const ListedItem before = listed_;
  FolderWrite write(store_, relPath_);
  RunWriteStep({&write}, [&] {
    for (const char* sub : {"/tmp", "/cur", "/new"}) QDir().mkpath(dir + QLatin1String(sub));
  });
  // tmp/ is no part of the folder's listing: the new file is written there unbracketed.
  const QString temp = dir + QStringLiteral("/tmp/") + NewMaildirUnique();
  WriteNewFileSynced(temp, data, PermissionBitsOf(old));  // readable by whoever read the old one
  CrashPoint("save-written");
  SetModificationTime(temp, old.st_mtim);
  const QString newPath = dir + QLatin1Char('/') + newFile;
  RunWriteStep({&write}, [&] { RenameFile(temp, newPath); });
  CrashPoint("save-renamed");
  SyncDirectory(dir + QLatin1Char('/') + subdir);
  if (newPath != oldPath) {
    RunWriteStep({&write}, [&] { RemoveFile(oldPath); });
    CrashPoint("save-removed-old");
    SyncDirectory(QFileInfo(oldPath).absolutePath());
  }
  RemoveStaleFiles(write);
  listed_.file = newFile;
  write.Changed(listed_.unique, before, listed_);
  write.Commit();
  content_.reset();  // reads go to the new file from now on
}

// A loose message named otherwise than Maildir names ("Smith, John.eml") is rewritten
// atomically under its own name: in cur/ it would become another item.
void LocalItem::SaveLooseInPlace() {
  if (unreadChange_)
    throw EVorError(QStringLiteral("The read flag of \"%1\" cannot be kept: it is no Maildir file")
                        .arg(FileName()));
  const QByteArray data = NewBytes();
  const ListedItem before = listed_;
  FolderWrite write(store_, relPath_);
  RunWriteStep({&write}, [&] { WriteFileAtomically(FilePath(), data); });
  write.Changed(listed_.unique, before, listed_);
  write.Commit();
  content_.reset();
}

QByteArray LocalItem::ReadPartedFileForWrite(struct stat* info) {
  if (const QString reason = store_->Driver().ReadOnlyReason(relPath_); !reason.isEmpty())
    throw EVorError(reason);
  QByteArray bytes;
  if (ReadFileWithStat(FilePath(), kMaxPartedFileBytes, &bytes, info) != FileReadResult::Read)
    throw EVorError(QStringLiteral("Cannot read \"%1\"").arg(FilePath()));
  if (StampOf(*info) != listed_.parted->stamp)
    throw EVorError(QStringLiteral("The file \"%1\" was changed by another program since it was "
                                   "read; the item was not written")
                        .arg(FilePath()));
  if (!listed_.parted->writable)
    throw EVorError(QStringLiteral("The file \"%1\" is read only: not all of its items could be "
                                   "told apart")
                        .arg(FilePath()));
  return bytes;
}

// A card or calendar item: its file is rewritten with that item's bytes changed and every
// other byte kept.
// A message of an mbox file: its new entry is held until the session commits the run's
// changes to the file, which rewrites the file once for all of them.
void LocalItem::SaveMboxMessage() {
  CheckMboxWritable();
  if (fromLine_.isEmpty()) ReadPart();
  const QByteArray entry = MboxEntryOf(fromLine_, NewBytes());
  if (entry == MboxEntryBytes()) return;
  if (IsPendingAppend()) {
    store_->ReplaceHeldAppend(FilePath(), listed_.Part().key, entry);
  } else {
    store_->HoldPartChange(relPath_, FilePath(), listed_.parted, listed_.part, entry, EntryID());
  }
  ForgetPartBytes();
  partBytes_ = entry;
  content_.reset();
}

void LocalItem::SavePart() {
  const QByteArray standalone = NewBytes();
  struct stat info;
  const QByteArray file = ReadPartedFileForWrite(&info);
  const std::optional<QByteArray> rewritten = WithPartRewritten(file, listed_.Part(), standalone);
  if (!rewritten)
    throw EVorError(
        QStringLiteral("The item cannot be written into \"%1\" without touching other items")
            .arg(FilePath()));
  if (*rewritten == file) return;
  FolderWrite write(store_, relPath_);
  RewritePartedFile(*rewritten, -1, write);
  write.Commit();
  content_.reset();
}

void LocalItem::RewritePartedFile(const QByteArray& bytes, int removedPart, FolderWrite& write) {
  const std::shared_ptr<const PartedFile> before = listed_.parted;
  const FileStamp stamp =
      RunWriteStep({&write}, [&] { return RewriteIfUnchanged(FilePath(), before->stamp, bytes); });
  auto after = std::make_shared<PartedFile>(SplitItemFile(bytes, listed_.format));
  after->stamp = stamp;
  DigestParts(*after, bytes);
  std::vector<int> from;
  for (int k = 0; k < int(before->parts.size()); ++k)
    if (k != removedPart) from.push_back(k);
  CarryPartKeys(*before, *after, from, store_->PartHistoryOf(FilePath()));
  // Every item of the file moved in it: the listing follows all of them.
  QHash<QString, int> afterByUnique;
  for (int k = 0; k < int(after->parts.size()); ++k)
    afterByUnique.insert(PartUnique(FileName(), after->parts[size_t(k)].key), k);
  for (int k = 0; k < int(before->parts.size()); ++k) {
    const ListedItem old = PartListed(before, k, FileName(), listed_.format);
    const auto found = afterByUnique.constFind(old.unique);
    write.Changed(old.unique, old,
                  found == afterByUnique.cend()
                      ? std::nullopt
                      : std::optional(PartListed(after, *found, FileName(), listed_.format)));
  }
  QSet<QString> beforeUniques;
  for (const FilePart& part : before->parts) beforeUniques.insert(PartUnique(FileName(), part.key));
  for (auto it = afterByUnique.cbegin(); it != afterByUnique.cend(); ++it)
    if (!beforeUniques.contains(it.key()))
      write.Changed(it.key(), std::nullopt, PartListed(after, *it, FileName(), listed_.format));
  const auto mine = afterByUnique.constFind(listed_.unique);
  if (removedPart < 0 && mine != afterByUnique.cend())
    listed_ = PartListed(after, *mine, FileName(), listed_.format);
  stat_.reset();
  ForgetPartBytes();
}

RDOMailPtr LocalItem::Delete(int flags) {
  CheckUsable();
  const StoreWriteLock lock(store_->Root());
  LocateForWrite();
  bool stillThere = false;
  const QString deletedItems = store_->DeletedItemsPath(&stillThere);
  if (deletedItems == relPath_)
    throw EVorError(QStringLiteral("The item is already in the deleted-items folder"));
  if (!stillThere) store_->EnsureFolder(deletedItems, FolderMarker{olMailItem, true});
  return MoveTo(store_, deletedItems, true);
}

RDOMailPtr LocalItem::Move(const RDOFolderPtr& folder) {
  CheckUsable();
  auto target = std::dynamic_pointer_cast<LocalFolder>(folder);
  if (!target) throw EVorError(QStringLiteral("The target folder does not belong to this library"));
  if (target->RelPath().isEmpty())
    throw EVorError(QStringLiteral("The root folder of a store holds no items"));
  if (!target->LocalStoreOf()->FolderExists(target->RelPath()))
    throw EVorError(QStringLiteral("The target folder does not exist"));
  if (target->LocalStoreOf() == store_ && target->RelPath() == relPath_) return shared_from_this();
  const StoreWriteLock lock(store_->Root(), target->LocalStoreOf()->Root());
  LocateForWrite();
  return MoveTo(target->LocalStoreOf(), target->RelPath());
}

// One item of a file of many: it is written into the target folder as a file of its own and
// made durable there, then taken out of its file. A crash in between leaves it in both
// places, never in neither; a source file that changed meanwhile is left alone and the
// copy is taken back.
RDOMailPtr LocalItem::MovePart(const LocalStorePtr& store, const QString& relPath) {
  struct stat info;
  const QByteArray file = ReadPartedFileForWrite(&info);
  QByteArray standalone = StandaloneBytes(file, listed_.Part());
  if (!standalone.endsWith('\n')) standalone += file.contains("\r\n") ? "\r\n" : "\n";
  const QString targetDir = store->FolderDir(relPath);
  const QFileInfo name(FileName());
  FolderWrite source(store_, relPath_);
  FolderWrite target(store, relPath);
  const QString newName = RunWriteStep({&target}, [&] {
    return WriteNewItemFile(targetDir, name.completeBaseName(), QLatin1Char('.') + name.suffix(),
                            standalone, info.st_mode);
  });
  CrashPoint("part-move-written");
  const QString newPath = targetDir + QLatin1Char('/') + newName;
  try {
    RewritePartedFile(WithPartRemoved(file, listed_.Part()), listed_.part, source);
  } catch (...) {
    try {
      RunWriteStep({&target}, [&] { RemoveFile(newPath); });
      SyncDirectory(targetDir);
    } catch (const EVorError&) {
      // The item then lies in both folders, which loses nothing.
    }
    throw;
  }
  gone_ = true;
  const std::shared_ptr<const PartedFile> moved =
      ReadPartedFile(newPath, listed_.format, store->PartHistoryOf(newPath));
  if (!moved || moved->parts.empty())
    throw EVorError(QStringLiteral("The moved item cannot be read in \"%1\"").arg(newPath));
  const ListedItem movedItem = PartListed(moved, 0, newName, listed_.format);
  target.Changed(movedItem.unique, std::nullopt, movedItem);
  source.Commit();
  target.Commit();
  return MakeLocalItem(store, relPath, movedItem);
}

RDOMailPtr LocalItem::MoveTo(const LocalStorePtr& store, const QString& relPath, bool ensured) {
  if (store_->Driver().Remote() || store->Driver().Remote()) return MoveRemote(store, relPath);
  const bool intoMbox = !store->Driver().MessageFile(relPath).isEmpty();
  if (intoMbox && !IsMessage())
    throw EVorError(QStringLiteral("An mbox folder holds only messages"));
  if (IsMboxMessage()) return MoveMboxMessage(store, relPath, ensured);
  if (intoMbox) return MoveIntoMbox(store, relPath);
  if (IsPartItem() && listed_.parted->parts.size() > 1) return MovePart(store, relPath);
  if (IsPartItem() && !PartFileCurrent())
    throw EVorError(QStringLiteral("The file \"%1\" was changed by another program since it was "
                                   "read; the item was not moved")
                        .arg(FilePath()));
  const QString targetDir = store->FolderDir(relPath);
  QString unique = listed_.unique;
  // A name that Maildir rules cannot carry, or one taken in the target, gets a new one.
  if (IsPartItem() || !HasPlainName() || store->FindListed(relPath, unique))
    unique = NewMaildirUnique();
  if (IsMessage()) store->EnsureFolder(relPath, FolderMarker{});
  const ListedItem before = listed_;
  FolderWrite source(store_, relPath_);
  FolderWrite target(store, relPath);
  // Older copies left by a crash would stay behind as the item; they go first.
  RemoveStaleFiles(source);
  ListedItem moved;
  moved.format = listed_.format;
  moved.file = IsMessage() ? MoveMessage(targetDir, &unique, source, target)
                           : MoveFlatFile(targetDir, &unique, source, target);
  gone_ = true;
  // As a listing of the target names it.
  if (IsPartItem()) {
    RetireFileKeys(store_->PartHistoryOf(FilePath()));
    const QString movedPath = targetDir + QLatin1Char('/') + moved.file;
    const std::shared_ptr<const PartedFile> parted =
        ReadPartedFile(movedPath, listed_.format, store->PartHistoryOf(movedPath));
    if (!parted || parted->parts.empty())
      throw EVorError(QStringLiteral("The moved item cannot be read in \"%1\"").arg(movedPath));
    moved = PartListed(parted, 0, moved.file, listed_.format);
  } else {
    moved.unique = IsMessage() && moved.file.contains(QLatin1Char('/'))
                       ? UniquePartOf(QFileInfo(moved.file).fileName())
                       : LooseMessageUnique(moved.file);
  }
  source.Changed(before.unique, before, std::nullopt);
  target.Changed(moved.unique, std::nullopt, moved);
  source.Commit();
  target.Commit();
  return MakeLocalItem(store, relPath, moved);
}

// Renames the file under a name that does not exist yet, or copies it across file systems
// (copy to tmp/, flush, rename into place, then remove the source). Returns the new file
// name relative to the target folder.
QString LocalItem::MoveMessage(const QString& targetDir, QString* unique, FolderWrite& source,
                               FolderWrite& target) {
  const QString sourcePath = FilePath();
  const struct stat old = FileStat();
  const QString subdir = listed_.file.startsWith(QLatin1String("new/")) ? QStringLiteral("new")
                                                                        : QStringLiteral("cur");
  for (int attempt = 0; attempt < 5; ++attempt) {
    MaildirName name = HasPlainName() ? MaildirName::Parse(FileName()) : MaildirName{};
    name.unique = *unique;
    if (subdir == QLatin1String("cur")) name.hasInfo = true;
    const QString file = subdir + QLatin1Char('/') + name.Compose(old.st_size);
    const QString targetPath = targetDir + QLatin1Char('/') + file;
    switch (
        RunWriteStep({&source, &target}, [&] { return RenameNoReplace(sourcePath, targetPath); })) {
      case RenameResult::Done:
        CrashPoint("move-renamed");
        SyncDirectory(targetDir + QLatin1Char('/') + subdir);
        SyncDirectory(QFileInfo(sourcePath).absolutePath());
        return file;
      case RenameResult::TargetExists:
        *unique = NewMaildirUnique();
        continue;
      case RenameResult::CrossDevice: {
        // The copy goes to tmp/, which is no part of the target's listing.
        const QString temp = targetDir + QStringLiteral("/tmp/") + NewMaildirUnique();
        CopyFileSynced(sourcePath, temp);
        CrashPoint("move-copied");
        SetModificationTime(temp, old.st_mtim);
        if (RunWriteStep({&target}, [&] { return RenameNoReplace(temp, targetPath); }) !=
            RenameResult::Done) {
          RemoveFile(temp);
          *unique = NewMaildirUnique();
          continue;
        }
        CrashPoint("move-renamed");
        SyncDirectory(targetDir + QLatin1Char('/') + subdir);
        RunWriteStep({&source}, [&] { RemoveFile(sourcePath); });
        CrashPoint("move-removed-source");
        SyncDirectory(QFileInfo(sourcePath).absolutePath());
        return file;
      }
    }
  }
  throw EVorError(QStringLiteral("Cannot find a free file name in \"%1\"").arg(targetDir));
}

QString LocalItem::MoveFlatFile(const QString& targetDir, QString* unique, FolderWrite& source,
                                FolderWrite& target) {
  const QString sourcePath = FilePath();
  const QString suffix = QLatin1Char('.') + QFileInfo(FileName()).suffix();
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The file keeps its name unless the target has one of that name.
    const QString file = attempt == 0 ? FileName() : *unique + suffix;
    const QString targetPath = targetDir + QLatin1Char('/') + file;
    switch (
        RunWriteStep({&source, &target}, [&] { return RenameNoReplace(sourcePath, targetPath); })) {
      case RenameResult::Done:
        CrashPoint("move-renamed");
        SyncDirectory(targetDir);
        SyncDirectory(QFileInfo(sourcePath).absolutePath());
        return file;
      case RenameResult::TargetExists:
        *unique = NewMaildirUnique();
        continue;
      case RenameResult::CrossDevice: {
        // The copy lies beside the items of the target, so copying it is a step as well.
        const QString temp = targetDir + QStringLiteral("/.") + NewMaildirUnique() + suffix;
        RunWriteStep({&target}, [&] { CopyFileSynced(sourcePath, temp); });
        CrashPoint("move-copied");
        if (RunWriteStep({&target}, [&] { return RenameNoReplace(temp, targetPath); }) !=
            RenameResult::Done) {
          RunWriteStep({&target}, [&] { RemoveFile(temp); });
          *unique = NewMaildirUnique();
          continue;
        }
        CrashPoint("move-renamed");
        SyncDirectory(targetDir);
        RunWriteStep({&source}, [&] { RemoveFile(sourcePath); });
        CrashPoint("move-removed-source");
        SyncDirectory(QFileInfo(sourcePath).absolutePath());
        return file;
      }
    }
  }
  throw EVorError(QStringLiteral("Cannot find a free file name in \"%1\"").arg(targetDir));
}

// ---------------------------------------------------------------------------------------
// Messages of a server's store

ListedItem WriteIntoMaildir(const LocalStorePtr& store, const QString& relPath,
                            const QByteArray& message, const QDateTime& received, bool read,
                            FolderWrite& target);
ListedItem AppendIntoMbox(const LocalStorePtr& store, const QString& relPath,
                          const QByteArray& entry, FolderWrite& target);

QDateTime LocalItem::ReceivedDateTime() {
  return FromOleDate(Property(QStringLiteral("ReceivedTime")).toDouble()).toUTC();
}

// The new version goes to the server first, then the old one is taken away; the item is
// named by its new identity from then on, so later writes to it find it.
void LocalItem::SaveRemote(RemoteMessages& remote) {
  if (!IsMessage()) throw EVorError(QStringLiteral("A server's folder holds only messages"));
  const QByteArray data = dirty_ ? NewBytes() : OwnBytes();
  const std::optional<bool> read =
      unreadChange_ ? std::optional<bool>(!*unreadChange_) : std::nullopt;
  const ListedItem before = listed_;
  FolderWrite write(store_, relPath_);
  const ListedItem after =
      RunWriteStep({&write}, [&] { return remote.Replace(relPath_, before, data, read); });
  listed_ = after;
  write.Changed(before.unique, before, std::nullopt);
  write.Changed(after.unique, std::nullopt, after);
  write.Commit();
  content_.reset();
}

// Within one server the server moves the message. Between stores it is written into the
// target first and taken out of its source only then: a failure in between leaves it in
// both places, never in neither.
RDOMailPtr LocalItem::MoveRemote(const LocalStorePtr& store, const QString& relPath) {
  RemoteMessages* sourceRemote = store_->Driver().Remote();
  RemoteMessages* targetRemote = store->Driver().Remote();
  if (!IsMessage()) throw EVorError(QStringLiteral("A server's folder holds only messages"));
  if (IsMboxMessage()) {
    AppendIfPending();
    CheckMboxWritable();
  }
  store->EnsureFolder(relPath, FolderMarker{});
  const ListedItem before = listed_;
  FolderWrite source(store_, relPath_);
  FolderWrite target(store, relPath);
  ListedItem moved;
  if (sourceRemote && store == store_) {
    moved = RunWriteStep({&source, &target},
                         [&] { return sourceRemote->MoveWithin(relPath_, before, relPath); });
    target.Changed(moved.unique, std::nullopt, moved);
  } else {
    const QByteArray message = OwnBytes();
    const QDateTime received = ReceivedDateTime();
    const bool read = !UnRead();
    if (targetRemote) {
      moved = RunWriteStep({&target},
                           [&] { return targetRemote->Append(relPath, message, received, read); });
      target.Changed(moved.unique, std::nullopt, moved);
    } else if (!store->Driver().MessageFile(relPath).isEmpty()) {
      moved = AppendIntoMbox(store, relPath,
                             MboxEntryOf(MakeMboxFromLine(message, received), message), target);
    } else {
      moved = WriteIntoMaildir(store, relPath, message, received, read, target);
    }
    CrashPoint("remote-move-written");
    if (sourceRemote) {
      RunWriteStep({&source}, [&] { sourceRemote->Remove(relPath_, before); });
    } else if (IsMboxMessage()) {
      store_->HoldPartChange(relPath_, FilePath(), listed_.parted, listed_.part, std::nullopt,
                             EntryID());
    } else {
      RemoveStaleFiles(source);
      const QString sourcePath = FilePath();
      RunWriteStep({&source}, [&] { RemoveFile(sourcePath); });
      SyncDirectory(QFileInfo(sourcePath).absolutePath());
    }
  }
  gone_ = true;
  source.Changed(before.unique, before, std::nullopt);
  source.Commit();
  target.Commit();
  return MakeLocalItem(store, relPath, moved);
}

// ---------------------------------------------------------------------------------------
// Messages of mbox files

// A message put into a Maildir folder as a file of its own, durably, with the given
// delivery time and read flag. Returns it as a listing of the folder names it.
ListedItem WriteIntoMaildir(const LocalStorePtr& store, const QString& relPath,
                            const QByteArray& message, const QDateTime& received, bool read,
                            FolderWrite& target) {
  store->EnsureFolder(relPath, FolderMarker{});
  const QString dir = store->FolderDir(relPath);
  const QString temp = dir + QStringLiteral("/tmp/") + NewMaildirUnique();
  WriteNewFileSynced(temp, message, FolderFileMode(dir, kPrivateFileMode));
  if (received.isValid()) {
    const qint64 ms = received.toMSecsSinceEpoch();
    const struct timespec mtime { time_t(ms / 1000), long(ms % 1000) * 1000000 };
    SetModificationTime(temp, mtime);
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    MaildirName name;
    name.unique = NewMaildirUnique();
    name.hasInfo = true;
    if (read) name.SetFlag(QLatin1Char('S'), true);
    const QString file = QStringLiteral("cur/") + name.Compose(message.size());
    const QString path = dir + QLatin1Char('/') + file;
    if (RunWriteStep({&target}, [&] { return RenameNoReplace(temp, path); }) != RenameResult::Done)
      continue;
    SyncDirectory(dir + QStringLiteral("/cur"));
    ListedItem moved;
    moved.unique = name.unique;
    moved.file = file;
    moved.format = ItemFormat::Message;
    target.Changed(moved.unique, std::nullopt, moved);
    return moved;
  }
  RemoveFile(temp);
  throw EVorError(QStringLiteral("Cannot find a free file name in \"%1\"").arg(dir));
}

// An entry appended to an mbox folder's file and flushed at once. Changes held for the file
// are made first: they were read before this append.
ListedItem AppendIntoMbox(const LocalStorePtr& store, const QString& relPath,
                          const QByteArray& entry, FolderWrite& target) {
  if (const QString reason = store->Driver().ReadOnlyReason(relPath); !reason.isEmpty())
    throw EVorError(reason);
  store->EnsureFolder(relPath, FolderMarker{});
  const QString fileName = store->Driver().MessageFile(relPath);
  const QString path = store->FolderDir(relPath) + QLatin1Char('/') + fileName;
  store->FlushHeldWrites(path);
  const MboxLock lock(path);
  target.StepFailed();
  const MboxAppend append = AppendMboxEntry(path, entry);
  return store->ListedAfterAppend(path, fileName, append.before, append.start, entry);
}

// An entry held for appending to an mbox folder's file at the session's commit: nothing is
// written now, and listings of the folder show it at once. `checked`: the caller has just
// asked the driver whether a folder of the same store in the same directory is read only;
// `ensured`: that the folder exists.
HeldAppendPtr HoldIntoMbox(const LocalStorePtr& store, const QString& relPath,
                           const QByteArray& entry, const QByteArray& digest, FolderWrite& target,
                           bool checked, bool ensured) {
  if (const QString reason = checked ? QString() : store->Driver().ReadOnlyReason(relPath);
      !reason.isEmpty())
    throw EVorError(reason);
  if (!ensured) store->EnsureFolder(relPath, FolderMarker{});
  HeldAppendPtr append =
      store->HoldAppend(relPath, store->Driver().MessageFile(relPath), entry, digest);
  target.Changed(append->listed.unique, std::nullopt, append->listed);
  return append;
}

// The entry goes into the target first and is made durable there, then it is taken out of
// its file; a crash in between leaves it in both places, never in neither. Into an mbox
// folder both are held until the session's commit, which appends before it takes out.
RDOMailPtr LocalItem::MoveMboxMessage(const LocalStorePtr& store, const QString& relPath,
                                      bool ensured) {
  AppendIfPending();
  CheckMboxWritable();
  const QByteArray entry = MboxEntryBytes();
  FolderWrite source(store_, relPath_);
  FolderWrite target(store, relPath);
  HeldAppendPtr append;
  ListedItem moved;
  if (store->Driver().MessageFile(relPath).isEmpty()) {
    moved = WriteIntoMaildir(store, relPath, MboxMessageOf(entry),
                             MboxFromLineTime(MboxFromLineOf(entry)), MboxEntryMarkedRead(entry),
                             target);
  } else {
    // The entry's digest is the part's own, known from the listing.
    // A message deleted into its store's Trash: the check of its own folder tells for both.
    const bool checked = store == store_ && store->FolderDir(relPath) == FolderDir();
    append = HoldIntoMbox(store, relPath, entry, OwnDigest(), target, checked, ensured);
    moved = append->listed;
  }
  CrashPoint("mbox-move-written");
  // Taken out of its file with the run's other changes to it, at the session's commit.
  store_->HoldPartChange(relPath_, FilePath(), listed_.parted, listed_.part, std::nullopt,
                         EntryID(), append);
  source.Changed(listed_.unique, listed_, std::nullopt);
  gone_ = true;
  source.Commit();
  target.Commit();
  auto item = std::make_shared<LocalItem>(store, relPath, moved);
  // Held for appending with the same bytes, it reads as this message did.
  if (append && append->entry.size() == entry.size() && !mboxMessage_.isNull() &&
      entry.constData() == partBytes_.constData()) {
    item->partBytes_ = append->entry;
    item->mboxMessage_ = mboxMessage_;
    item->fromLine_ = fromLine_;
    item->mboxRead_ = mboxRead_;
  }
  return item;
}

// A message file into an mbox folder: appended with a "From " line of its delivery time,
// made durable, then its file is removed.
RDOMailPtr LocalItem::MoveIntoMbox(const LocalStorePtr& store, const QString& relPath) {
  const struct stat old = FileStat();
  QByteArray message;
  struct stat info;
  if (ReadFileWithStat(FilePath(), kMaxMboxMessageBytes, &message, &info) != FileReadResult::Read)
    throw EVorError(QStringLiteral("Cannot read \"%1\"").arg(FilePath()));
  const qint64 ms = qint64(old.st_mtim.tv_sec) * 1000 + old.st_mtim.tv_nsec / 1000000;
  const QByteArray entry = MboxEntryOf(
      MakeMboxFromLine(message, QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())), message);
  const ListedItem before = listed_;
  FolderWrite source(store_, relPath_);
  FolderWrite target(store, relPath);
  RemoveStaleFiles(source);
  const ListedItem moved = AppendIntoMbox(store, relPath, entry, target);
  CrashPoint("mbox-move-written");
  const QString sourcePath = FilePath();
  RunWriteStep({&source}, [&] { RemoveFile(sourcePath); });
  CrashPoint("move-removed-source");
  SyncDirectory(QFileInfo(sourcePath).absolutePath());
  gone_ = true;
  source.Changed(before.unique, before, std::nullopt);
  source.Commit();
  target.Commit();
  return MakeLocalItem(store, relPath, moved);
}

void LocalItem::SaveAs(const QString& path, int type) {
  CheckUsable();
  if (type != olHTML)
    throw EVorError(QStringLiteral("SaveAs supports only the HTML type (%1)").arg(olHTML));
  WriteFileAtomically(path, RenderItemHtml(*this).toUtf8());
}

void LocalItem::Display() {
  CheckUsable();
  ShowItemWindow(shared_from_this(), [self = shared_from_this()](const QString& contentId) {
    try {
      return self->Content().PartByContentId(contentId);
    } catch (const EVorError&) {
      return QByteArray();
    }
  });
}

}  // namespace

RDOMailPtr MakeLocalItem(const LocalStorePtr& store, const QString& relPath,
                         const ListedItem& listed, const QString& entryId) {
  return std::make_shared<LocalItem>(store, relPath, listed, entryId);
}

RDOMailPtr OpenLocalItem(const LocalStorePtr& store, const QString& relPath,
                         const ListedItem& listed, const QString& folderEntryId) {
  auto item = std::make_shared<LocalItem>(store, relPath, listed, QString(), folderEntryId);
  item->ReadFile();
  return item;
}

int CalendarItemTypeOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return olAppointmentItem;
  const QByteArray head = file.read(64 * 1024).toUpper();
  int type = olAppointmentItem;
  qsizetype first = -1;
  for (auto [marker, kind] : {std::pair{"BEGIN:VEVENT", int(olAppointmentItem)},
                              std::pair{"BEGIN:VTODO", int(olTaskItem)},
                              std::pair{"BEGIN:VJOURNAL", int(olJournalItem)}}) {
    const qsizetype at = head.indexOf(marker);
    if (at >= 0 && (first < 0 || at < first)) {
      first = at;
      type = kind;
    }
  }
  return type;
}

ItemDate ReadItemDate(RDOMail& item, const QString& name) {
  auto* local = dynamic_cast<LocalItem*>(&item);
  if (!local) return ItemDate::WallClockOf(item.Property(name).toDouble());
  return local->DateProperty(name);
}

// Written in one go: the search asks every item for it.
QString WholeFileChangeKey(quint64 inode, qint64 size, qint64 mtimeNs) {
  char text[3 * 24];
  char* at = text;
  // Each number leaves room for the character after it.
  const auto put = [&at, end = text + sizeof text](auto number, char after) {
    at = std::to_chars(at, end - 1, number).ptr;
    *at++ = after;
  };
  put(inode, '-');
  put(size, '-');
  put(mtimeNs, '\0');
  return QString::fromLatin1(text, at - 1 - text);
}
