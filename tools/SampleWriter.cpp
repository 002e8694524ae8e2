#include "SampleWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace sample {
namespace {

void WriteAll(const QString& path, const QByteArray& bytes) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + native.toStdString());
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + native.toStdString());
    }
    done += n;
  }
  ::close(fd);
}

void SetFileTime(const QString& path, const QDateTime& date) {
  const timespec when{time_t(date.toSecsSinceEpoch()), 0};
  const timespec times[2] = {when, when};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void MakeMaildir(const QString& dir, Kind kind, bool deletedItems) {
  for (const char* sub : {"cur", "new", "tmp"})
    if (!QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub)))
      throw std::runtime_error("cannot create " + dir.toStdString());
  QByteArray marker = "DefaultItemType=" + QByteArray::number(DefaultItemType(kind)) + "\n";
  if (deletedItems) marker += "DeletedItems=true\n";
  WriteAll(dir + QStringLiteral("/.vorre-folder"), marker);
}

QByteArray JsonString(const QString& text) {
  QByteArray out = "\"";
  for (const QChar c : text) {
    const ushort u = c.unicode();
    if (u == '"' || u == '\\') {
      out += '\\';
      out += char(u);
    } else if (u < 0x20) {
      out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
    } else {
      out += QString(c).toUtf8();
    }
  }
  return out + '"';
}

QByteArray JsonOrNull(const QString& text) {
  return text.isEmpty() ? QByteArray("null") : JsonString(text);
}

}  // namespace

Stores::Stores(const QString& outDir) : outDir_(outDir) {
  // Store 1: nested directories, one Maildir per folder.
  const QString personal = StoreName(0);
  AddFolder(0, "Inbox", personal + "/Inbox", Kind::Mail);
  AddFolder(0, "Inbox/Projects", personal + "/Inbox/Projects", Kind::Mail);
  AddFolder(0, "Inbox/Projects/2024", personal + "/Inbox/Projects/2024", Kind::Mail);
  AddFolder(0, "Sent Items", personal + "/Sent Items", Kind::Mail);
  AddFolder(0, "Deleted Items", personal + "/Deleted Items", Kind::Mail, true);
  AddFolder(0, "Calendar", personal + "/Calendar", Kind::Appointment);
  AddFolder(0, "Contacts", personal + "/Contacts", Kind::Contact);
  AddFolder(0, "Tasks", personal + "/Tasks", Kind::Task);
  AddFolder(0, "Journal", personal + "/Journal", Kind::Journal);
  AddFolder(0, "Notes", personal + "/Notes", Kind::Note);
  // Store 2: Maildir++, the root is the Inbox and ".A.B" is B inside A; folder names in
  // IMAP modified UTF-7.
  const QString archive = StoreName(1);
  AddFolder(1, "Inbox", archive, Kind::Mail);
  AddFolder(1, "Projects", archive + "/.Projects", Kind::Mail);
  AddFolder(1, "Projects/2023", archive + "/.Projects.2023", Kind::Mail);
  AddFolder(1, "Sent Items", archive + "/.Sent Items", Kind::Mail);
  AddFolder(1, QString::fromUtf8("Entwürfe"), archive + "/.Entw&APw-rfe", Kind::Mail);
  AddFolder(1, "Deleted Items", archive + "/.Deleted Items", Kind::Mail, true);
  AddFolder(1, "Calendar", archive + "/.Calendar", Kind::Appointment);
  AddFolder(1, "Contacts", archive + "/.Contacts", Kind::Contact);
  AddFolder(1, "Tasks", archive + "/.Tasks", Kind::Task);
  AddFolder(1, "Journal", archive + "/.Journal", Kind::Journal);
  AddFolder(1, "Notes", archive + "/.Notes", Kind::Note);

  const QByteArray profile = "[Store1]\nName=" + StoreName(0).toUtf8() +
                             "\nPath=" + (outDir_ + '/' + StoreName(0)).toUtf8() +
                             "\nKind=1\n[Store2]\nName=" + StoreName(1).toUtf8() +
                             "\nPath=" + (outDir_ + '/' + StoreName(1)).toUtf8() + "\nKind=0\n";
  WriteAll(outDir_ + QStringLiteral("/profile.ini"), profile);
}

QString Stores::StoreName(int store) {
  return store == 0 ? QStringLiteral("Personal Folders") : QStringLiteral("Archive");
}

void Stores::AddFolder(int store, const QString& path, const QString& relativeDir, Kind kind,
                       bool deletedItems) {
  Folder folder{store, path, outDir_ + QLatin1Char('/') + relativeDir, kind, deletedItems};
  MakeMaildir(folder.directory, kind, deletedItems);
  folders_.push_back(folder);
}

std::vector<int> Stores::FoldersOf(int store, Kind kind, bool withDeletedItems) const {
  std::vector<int> found;
  for (size_t i = 0; i < folders_.size(); ++i) {
    const Folder& f = folders_[i];
    if (f.store == store && f.kind == kind && (withDeletedItems || !f.deletedItems))
      found.push_back(int(i));
  }
  return found;
}

QString Stores::WriteFile(const QString& relative, const QByteArray& bytes, const QDateTime& date) {
  const QString path = outDir_ + QLatin1Char('/') + relative;
  WriteAll(path, bytes);
  SetFileTime(path, date);
  return relative;
}

QString Stores::WriteMessage(const Folder& folder, const QByteArray& bytes, const QDateTime& date,
                             bool inNew, int serial, const char* flags) {
  const QString unique = QStringLiteral("%1.M%2P4242.quillow-sample")
                             .arg(date.toSecsSinceEpoch())
                             .arg(serial, 7, 10, QLatin1Char('0'));
  const QString name = inNew ? unique : unique + QStringLiteral(":2,") + QLatin1String(flags);
  const QString dir = QDir(outDir_).relativeFilePath(folder.directory);
  return WriteFile(dir + (inNew ? QStringLiteral("/new/") : QStringLiteral("/cur/")) + name, bytes,
                   date);
}

QString Stores::WriteLoose(const Folder& folder, const QString& fileName, const QByteArray& bytes,
                           const QDateTime& date) {
  return WriteFile(QDir(outDir_).relativeFilePath(folder.directory) + QLatin1Char('/') + fileName,
                   bytes, date);
}

Manifest::Manifest(const QString& path, uint64_t seed, int items) {
  file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file_) throw std::runtime_error("cannot create " + path.toStdString());
  Put("{\n  \"generator\": \"quillow-sample-store\",\n  \"seed\": " +
      QByteArray::number(quint64(seed)) + ",\n  \"items\": " + QByteArray::number(items) + ",\n");
  Put("  \"stores\": [\n"
      "    {\"name\": \"Personal Folders\", \"path\": \"Personal Folders\", \"layout\": "
      "\"nested\", \"kind\": 1},\n"
      "    {\"name\": \"Archive\", \"path\": \"Archive\", \"layout\": \"maildir++\", \"kind\": "
      "0}\n  ],\n");
  Put("  \"matchFields\": {\n"
      "    \"mail\": [\"Subject\", \"Body\"],\n"
      "    \"appointment\": [\"Subject\", \"Start\", \"End\"],\n"
      "    \"contact\": [\"Email1Address\", \"FirstName\", \"LastName\"],\n"
      "    \"task\": [\"Subject\", \"StartDate\", \"DueDate\"],\n"
      "    \"journal\": [\"Subject\", \"Start\", \"End\"],\n"
      "    \"note\": [\"Subject\", \"Body\"]\n  },\n");
  Put("  \"matchRule\": \"The members of a group agree on their kind's matchFields once blanks, "
      "TAB, CR, "
      "LF and the characters 33-47 are removed and letter case is ignored; a group lies within one "
      "store. A near-miss differs from its group in one of those fields (a colon, a word, an hour, "
      "a day or a letter).\",\n");
  Put("  \"files\": [\n");
}

Manifest::~Manifest() {
  if (file_) std::fclose(file_);
}

void Manifest::Put(const QByteArray& text) {
  std::fwrite(text.constData(), 1, size_t(text.size()), file_);
}

void Manifest::Add(const ManifestEntry& e) {
  QByteArray line = first_ ? "    {" : ",\n    {";
  first_ = false;
  line += "\"store\": " + JsonString(Stores::StoreName(e.folder->store));
  line += ", \"folder\": " + JsonString(e.folder->path);
  line += ", \"file\": " + JsonString(e.file);
  line += ", \"kind\": \"" + QByteArray(KindName(e.kind)) + '"';
  line += ", \"messageClass\": " + JsonString(e.messageClass);
  line += ", \"group\": " + JsonOrNull(e.group);
  line += ", \"family\": " + JsonString(e.family);
  line += ", \"copy\": \"" + QByteArray(CopyName(e.copy)) + '"';
  if (!e.nearMissOf.isEmpty()) line += ", \"nearMissOf\": " + JsonString(e.nearMissOf);
  Put(line + '}');
  if (e.group.isEmpty()) return;
  const auto it = groupIndex_.constFind(e.group);
  if (it != groupIndex_.cend()) {
    ++groups_[it.value()].members;
  } else {
    groupIndex_.insert(e.group, groups_.size());
    groups_.push_back({e.group, e.kind, e.folder->store, 1});
  }
}

void Manifest::Finish() {
  Put("\n  ],\n  \"groups\": [\n");
  for (size_t i = 0; i < groups_.size(); ++i) {
    const Group& g = groups_[i];
    Put((i ? ",\n" : "") + QByteArray("    {\"id\": ") + JsonString(g.id) + ", \"kind\": \"" +
        KindName(g.kind) + "\", \"store\": " + JsonString(Stores::StoreName(g.store)) +
        ", \"members\": " + QByteArray::number(g.members) + '}');
  }
  Put("\n  ]\n}\n");
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace sample
