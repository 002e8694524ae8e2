/*
 * Turns contact and calendar files into item content, and splits contact, calendar and mbox files
 * into their parts. Each content class parses its file once and passes every read, write and
 * serialization on to the parsed card or calendar item. ReadPartedFile reads a file and splits it
 * by format. It stamps the result with the file's stat and digests the parts where the bytes are
 * in memory. It then gives the parts keys from the history, which it updates. A file that cannot
 * be read or split gives null, not an exception.
 */
#include "FormatContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QScopeGuard>
#include <cerrno>
#include <optional>

#include "FileOps.h"
#include "VorError.h"
#include "ical/CalendarItem.h"
#include "ical/CalendarSplit.h"
#include "mbox/MboxFormat.h"
#include "vcard/ContactCard.h"
#include "vcard/VCardSplit.h"

namespace {

// The size QFile reports after opening is checked against kMaxItemFileBytes before anything is
// read. A file that cannot be opened throws with its path and Qt's error text.
QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EVorError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
  if (file.size() > kMaxItemFileBytes)
    throw EVorError(QStringLiteral("The file \"%1\" is too large for an item").arg(path));
  return file.readAll();
}

// A .vcf file: the first card of the file is the contact (or distribution list).
class ContactContent : public ItemContent {
 public:
  explicit ContactContent(const QByteArray& bytes) : card_(ContactCard::Parse(bytes)) {}

  QString MessageClass() override { return card_.MessageClass(); }
  // A name the card does not know gives an empty string, not a throw.
  QString CanonicalName(const QString& name) override {
    return ContactCard::HasProperty(name) ? name : QString();
  }
  QVariant Read(const QString& name) override { return card_.Read(name); }
  ItemDate ReadDate(const QString& name) override { return card_.ReadDate(name); }
  void Write(const QString& name, const QVariant& value) override { card_.Write(name, value); }
  QByteArray Serialize() override { return card_.Serialize(); }

 private:
  ContactCard card_;
};

// A .ics file: its first event, task or journal entry is the item.
class CalendarContent : public ItemContent {
 public:
  explicit CalendarContent(const QByteArray& bytes) : item_(CalendarItem::Parse(bytes)) {}

  QString MessageClass() override { return item_.MessageClass(); }
  QString CanonicalName(const QString& name) override {
    // Which names exist depends on the item's kind (appointment, task or journal), so the check
    // uses the class parsed from this file.
    return CalendarItem::HasProperty(item_.MessageClass(), name) ? name : QString();
  }
  QVariant Read(const QString& name) override { return item_.Read(name); }
  ItemDate ReadDate(const QString& name) override { return item_.ReadDate(name); }
  void Write(const QString& name, const QVariant& value) override { item_.Write(name, value); }
  QByteArray Serialize() override { return item_.Serialize(); }

 private:
  CalendarItem item_;
};

}  // namespace

std::unique_ptr<ItemContent> MakeContactContent(const QString& path) {
  return std::make_unique<ContactContent>(ReadWholeFile(path));
}

std::unique_ptr<ItemContent> MakeCalendarContent(const QString& path) {
  return std::make_unique<CalendarContent>(ReadWholeFile(path));
}

std::unique_ptr<ItemContent> MakeContactContent(const QByteArray& bytes) {
  return std::make_unique<ContactContent>(bytes);
}

std::unique_ptr<ItemContent> MakeCalendarContent(const QByteArray& bytes) {
  return std::make_unique<CalendarContent>(bytes);
}

// Message, and any value outside the cases, is split as an mbox file.
PartedFile SplitItemFile(const QByteArray& bytes, ItemFormat format) {
  switch (format) {
    case ItemFormat::Calendar:
      return SplitCalendarFile(bytes);
    case ItemFormat::Contact:
      return SplitVCardFile(bytes);
    case ItemFormat::Message:
      break;
  }
  return SplitMboxFile(bytes);
}

namespace {

// Up to this size an mbox file is read whole and split in memory, in one read; a larger one
// is split in blocks, never held whole: archives run to gigabytes.
constexpr qint64 kWholeMboxBytes = 64 * 1024 * 1024;

// Loops because read() may return fewer bytes than asked for. EINTR retries. An error, or the end
// of the file before size bytes, throws.
std::shared_ptr<QByteArray> ReadWhole(int fd, qint64 size) {
  auto bytes = std::make_shared<QByteArray>(size, Qt::Uninitialized);
  for (qint64 done = 0; done < size;) {
    const ssize_t got = ::read(fd, bytes->data() + done, size_t(size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EVorError(QStringLiteral("The mbox file could not be read to its end"));
    done += got;
  }
  return bytes;
}

// Null when the file cannot be opened or is not a regular file. Null also when an EVorError from
// reading or splitting is caught.
std::shared_ptr<const PartedFile> ReadMboxFile(const QString& path, PartHistory& history,
                                               std::shared_ptr<const QByteArray>* wholeFile) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const auto closeFile = qScopeGuard([fd] { ::close(fd); });
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  std::shared_ptr<PartedFile> parted;
  try {
    // For example, a 10 MB file is read whole and digested. A 100 MB file, above 64 MiB, is split
    // from the descriptor and is not digested here.
    if (info.st_size <= kWholeMboxBytes) {
      const std::shared_ptr<const QByteArray> bytes = ReadWhole(fd, info.st_size);
      parted = std::make_shared<PartedFile>(SplitMboxFile(*bytes));
      DigestParts(*parted, *bytes);
      // The parts keep the buffer alive through parted->bytes only when the caller asks for it.
      if (wholeFile) {
        parted->bytes = bytes;
        *wholeFile = bytes;
      }
    } else {
      parted = std::make_shared<PartedFile>(SplitMboxDescriptor(fd, info.st_size));
    }
  } catch (const EVorError&) {
    return nullptr;
  }
  // The stamp comes from the same fstat that gave the size read, so it describes the bytes that
  // were split.
  parted->stamp = StampOf(info);
  AssignPartKeys(*parted, history);
  return parted;
}

}  // namespace

std::shared_ptr<const PartedFile> ReadPartedFile(const QString& path, ItemFormat format,
                                                 PartHistory& history,
                                                 std::shared_ptr<const QByteArray>* wholeFile) {
  // Contact and calendar files are read whole, up to kMaxPartedFileBytes.
  if (format == ItemFormat::Message) return ReadMboxFile(path, history, wholeFile);
  QByteArray bytes;
  struct stat info;
  try {
    // Any result other than Read gives null, and so does a thrown EVorError.
    if (ReadFileWithStat(path, kMaxPartedFileBytes, &bytes, &info) != FileReadResult::Read)
      return nullptr;
  } catch (const EVorError&) {
    return nullptr;
  }
  return SplitReadFile(bytes, info, format, history);
}

std::shared_ptr<const PartedFile> SplitReadFile(const QByteArray& bytes, const struct stat& info,
                                                ItemFormat format, PartHistory& history) {
  // Runs in the same order as for a small mbox file: split, stamp, digest, then keys.
  auto parted = std::make_shared<PartedFile>(SplitItemFile(bytes, format));
  parted->stamp = StampOf(info);
  DigestParts(*parted, bytes);
  AssignPartKeys(*parted, history);
  return parted;
}
