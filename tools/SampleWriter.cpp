/*
 * Builds the two sample stores under an output folder and records each written item in a JSON
 * manifest. The Stores constructor creates every folder and writes profile.ini: Maildir
 * directories with a marker file, or, for mbox, empty mail files in a Thunderbird-style tree.
 * After that, WriteMessage and WriteLoose place items and return a WrittenItem whose file is
 * relative to the output folder. Manifest writes its header when constructed, streams one JSON
 * object per Add and keeps per-group counts (and, for mbox, member places). Finish must come last:
 * it closes the item list, writes the groups and closes the file.
 */
#include "SampleWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "mbox/MboxFormat.h"

namespace sample {
namespace {

// The given flags get O_WRONLY and O_CLOEXEC added, and a created file gets mode 0644. The loop is
// needed because write may accept fewer bytes than asked: with 10 bytes and a first return of 6,
// the next call writes the remaining 4 from offset 6. A return of zero or less closes the
// descriptor and throws.
void WriteToFile(const QString& path, const QByteArray& bytes, int openFlags) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), openFlags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + native.toStdString());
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

// O_TRUNC means a second write to the same path replaces what was there rather than adding to it.
void WriteAll(const QString& path, const QByteArray& bytes) {
  WriteToFile(path, bytes, O_CREAT | O_TRUNC);
}

// To a file that exists (an mbox file made with its folder).
void AppendAll(const QString& path, const QByteArray& bytes) {
  // Without O_CREAT, a path that AddFolder did not create first makes open fail and throw.
  WriteToFile(path, bytes, O_APPEND);
}

// Access and modification times both become the date's whole seconds; the nanosecond part is zero.
void SetFileTime(const QString& path, const QDateTime& date) {
  const timespec when{time_t(date.toSecsSinceEpoch()), 0};
  const timespec times[2] = {when, when};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// mkpath also creates missing parents, so a folder's directory exists before its marker file is
// written into it. The marker holds the default item type number and, only for a deleted-items
// folder, a second line.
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

// An empty group name becomes JSON null, so an entry in no group reads "group": null.
QByteArray JsonOrNull(const QString& text) {
  return text.isEmpty() ? QByteArray("null") : JsonString(text);
}

}  // namespace

// The folders are added before the profile is written; their order in folders_ is the order of
// AddFolder calls, and FoldersOf returns indices into that order.
Stores::Stores(const QString& outDir, Format format) : outDir_(outDir), format_(format) {
  if (format_ == Format::Mbox) {
    AddMboxFolders();
  } else {
    AddMaildirFolders();
  }
  WriteProfile();
}

void Stores::AddMaildirFolders() {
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
  // The Maildir++ root is itself the Inbox Maildir, so its cur, new and tmp sit directly in the
  // Archive directory.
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
}

// The same folders in Thunderbird's layout: the folder "A/B" is the file "A.sbd/B", names
// as they are (UTF-8). The deleted-items folder is found by its name "Deleted Items".
void Stores::AddMboxFolders() {
  // Store 0 nests the project folders inside Inbox (Inbox.sbd), while store 1 keeps them at the
  // top level, giving the same folder paths as the Maildir layout.
  for (int store = 0; store < 2; ++store) {
    const QString root = StoreName(store) + QLatin1Char('/');
    AddFolder(store, "Inbox", root + "Inbox", Kind::Mail);
    if (store == 0) {
      AddFolder(0, "Inbox/Projects", root + "Inbox.sbd/Projects", Kind::Mail);
      AddFolder(0, "Inbox/Projects/2024", root + "Inbox.sbd/Projects.sbd/2024", Kind::Mail);
    } else {
      AddFolder(1, "Projects", root + "Projects", Kind::Mail);
      AddFolder(1, "Projects/2023", root + "Projects.sbd/2023", Kind::Mail);
    }
    AddFolder(store, "Sent Items", root + "Sent Items", Kind::Mail);
    if (store == 1) AddFolder(1, QString::fromUtf8("Entwürfe"), root + "Entwürfe", Kind::Mail);
    AddFolder(store, "Deleted Items", root + "Deleted Items", Kind::Mail, true);
    // Made but not written: an mbox store has no place for them.
    for (const auto& [name, kind] :
         {std::pair{"Calendar", Kind::Appointment}, std::pair{"Contacts", Kind::Contact},
          std::pair{"Tasks", Kind::Task}, std::pair{"Journal", Kind::Journal},
          std::pair{"Notes", Kind::Note}})
      AddFolder(store, QLatin1String(name), root + QLatin1String(name), kind);
  }
}

// Each store gets a section, [Store1] then [Store2], with its name, outDir plus the name as its
// path, Kind 1 for the first store and 0 for the second; only mbox adds a Type=mbox line.
void Stores::WriteProfile() {
  const QByteArray type = format_ == Format::Mbox ? "Type=mbox\n" : "";
  QByteArray profile;
  for (int store = 0; store < 2; ++store) {
    profile += "[Store" + QByteArray::number(store + 1) + "]\nName=" + StoreName(store).toUtf8() +
               "\nPath=" + (outDir_ + '/' + StoreName(store)).toUtf8() +
               "\nKind=" + (store == 0 ? "1" : "0") + "\n" + type;
  }
  WriteAll(outDir_ + QStringLiteral("/profile.ini"), profile);
}

// Every store number other than 0 yields "Archive".
QString Stores::StoreName(int store) {
  return store == 0 ? QStringLiteral("Personal Folders") : QStringLiteral("Archive");
}

// Every folder is pushed to folders_, including those left unwritten, so indices and item
// generation stay the same across formats. Maildir creates a directory for every kind; mbox
// creates the parent directory and an empty file only for mail.
void Stores::AddFolder(int store, const QString& path, const QString& relativeLocation, Kind kind,
                       bool deletedItems) {
  Folder folder{store, path, outDir_ + QLatin1Char('/') + relativeLocation, kind, deletedItems};
  if (format_ == Format::Maildir) {
    MakeMaildir(folder.location, kind, deletedItems);
  } else if (kind == Kind::Mail) {
    const QString dir = QFileInfo(folder.location).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create " + dir.toStdString());
    WriteAll(folder.location, {});  // an empty mbox file is an empty folder
  } else {
    folder.written = false;
  }
  folders_.push_back(folder);
}

// Indices into folders_. With withDeletedItems false, a folder flagged as deleted items is skipped
// even when its store and kind match.
std::vector<int> Stores::FoldersOf(int store, Kind kind, bool withDeletedItems) const {
  std::vector<int> found;
  for (size_t i = 0; i < folders_.size(); ++i) {
    const Folder& f = folders_[i];
    if (f.store == store && f.kind == kind && (withDeletedItems || !f.deletedItems))
      found.push_back(int(i));
  }
  return found;
}

// Returns the relative path it was given, which is what WrittenItem records.
QString Stores::WriteFile(const QString& relative, const QByteArray& bytes, const QDateTime& date) {
  const QString path = outDir_ + QLatin1Char('/') + relative;
  WriteAll(path, bytes);
  SetFileTime(path, date);
  return relative;
}

WrittenItem Stores::WriteMessage(const Folder& folder, const QByteArray& bytes,
                                 const QDateTime& date, bool inNew, int serial, const char* flags) {
  if (format_ == Format::Mbox) return AppendToMbox(folder, bytes, date);
  // For a date of 1700000000 seconds and serial 42, this gives
  // "1700000000.M0000042P4242.quillow-sample". Two messages with the same second and serial would
  // share a name, and the later write would truncate the earlier file.
  const QString unique = QStringLiteral("%1.M%2P4242.quillow-sample")
                             .arg(date.toSecsSinceEpoch())
                             .arg(serial, 7, 10, QLatin1Char('0'));
  // Only a message in cur gets the ":2," suffix with its flags, e.g. ":2,S"; a name in new has
  // none.
  const QString name = inNew ? unique : unique + QStringLiteral(":2,") + QLatin1String(flags);
  const QString dir = QDir(outDir_).relativeFilePath(folder.location);
  return {WriteFile(dir + (inNew ? QStringLiteral("/new/") : QStringLiteral("/cur/")) + name, bytes,
                    date)};
}

// The entry is the provider's own (its "From " line and its quoting), so the sample holds
// exactly what the provider would write when a message is moved there.
WrittenItem Stores::AppendToMbox(const Folder& folder, const QByteArray& bytes,
                                 const QDateTime& date) {
  // The mbox entry is the message wrapped with a From line built from its bytes and date, appended
  // to the folder's existing file.
  AppendAll(folder.location, MboxEntryOf(MakeMboxFromLine(bytes, date), bytes));
  const QString file = QDir(outDir_).relativeFilePath(folder.location);
  // Counts per relative file from 1: the first append returns message 1, the third returns 3. Only
  // appends made through this Stores are counted.
  return {file, ++messagesInFile_[file]};
}

WrittenItem Stores::WriteLoose(const Folder& folder, const QString& fileName,
                               const QByteArray& bytes, const QDateTime& date) {
  return {WriteFile(QDir(outDir_).relativeFilePath(folder.location) + QLatin1Char('/') + fileName,
                    bytes, date)};
}

// A message of 0 means the item has a file of its own, so the place is the bare file. Otherwise
// the message number is appended, as in "Archive/Inbox#3".
QString PlaceOf(const WrittenItem& item) {
  return item.message > 0 ? item.file + QLatin1Char('#') + QString::number(item.message)
                          : item.file;
}

// "wb" truncates any existing manifest. The header ends by opening the "files" array, so Add
// entries follow directly and Finish closes it.
Manifest::Manifest(const QString& path, uint64_t seed, int items, Format format) : format_(format) {
  file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file_) throw std::runtime_error("cannot create " + path.toStdString());
  const bool mbox = format_ == Format::Mbox;
  Put("{\n  \"generator\": \"quillow-sample-store\",\n  \"seed\": " +
      QByteArray::number(quint64(seed)) + ",\n  \"items\": " + QByteArray::number(items) +
      ",\n  \"format\": \"" + (mbox ? "mbox" : "maildir") + "\",\n");
  if (mbox) {
    Put("  \"formatNote\": \"The e-mails of the Maildir sample of the same seed, each mail folder "
        "one mbox file in Thunderbird's layout (the folder A/B is the file A.sbd/B), every "
        "message with a From line of its date and mboxrd quoting; a message's place is "
        "file#n, n its place in the file (1 for the first). Contacts, appointments, tasks, "
        "journal entries and notes have no place in an mbox store and are left out, so fewer "
        "items than asked are written. The groups list their members' entry identifiers as "
        "the provider names them; they hold the output folder's absolute path.\",\n");
    Put("  \"stores\": [\n"
        "    {\"name\": \"Personal Folders\", \"path\": \"Personal Folders\", \"layout\": "
        "\"thunderbird\", \"type\": \"mbox\", \"kind\": 1},\n"
        "    {\"name\": \"Archive\", \"path\": \"Archive\", \"layout\": \"thunderbird\", "
        "\"type\": \"mbox\", \"kind\": 0}\n  ],\n");
  } else {
    Put("  \"stores\": [\n"
        "    {\"name\": \"Personal Folders\", \"path\": \"Personal Folders\", \"layout\": "
        "\"nested\", \"kind\": 1},\n"
        "    {\"name\": \"Archive\", \"path\": \"Archive\", \"layout\": \"maildir++\", \"kind\": "
        "0}\n  ],\n");
  }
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

// Closes only when Finish has not already done so; Finish sets file_ to null.
Manifest::~Manifest() {
  if (file_) std::fclose(file_);
}

void Manifest::Put(const QByteArray& text) {
  std::fwrite(text.constData(), 1, size_t(text.size()), file_);
}

void Manifest::Add(const ManifestEntry& e) {
  // Only the first entry lacks a leading comma, so the array is valid JSON without a trailing
  // comma.
  QByteArray line = written_++ == 0 ? "    {" : ",\n    {";
  line += "\"store\": " + JsonString(Stores::StoreName(e.folder->store));
  line += ", \"folder\": " + JsonString(e.folder->path);
  line += ", \"file\": " + JsonString(e.written.file);
  // The message number appears only for a place inside an mbox file.
  if (e.written.message > 0) line += ", \"message\": " + QByteArray::number(e.written.message);
  line += ", \"kind\": \"" + QByteArray(KindName(e.kind)) + '"';
  line += ", \"messageClass\": " + JsonString(e.messageClass);
  line += ", \"group\": " + JsonOrNull(e.group);
  line += ", \"family\": " + JsonString(e.family);
  line += ", \"copy\": \"" + QByteArray(CopyName(e.copy)) + '"';
  if (!e.nearMissOf.isEmpty()) line += ", \"nearMissOf\": " + JsonString(e.nearMissOf);
  Put(line + '}');
  if (e.group.isEmpty()) return;
  // groupIndex_ maps a group id to its position in groups_. The first member creates the group
  // with its own kind and store; later members only raise the count.
  auto it = groupIndex_.constFind(e.group);
  if (it == groupIndex_.cend()) {
    it = groupIndex_.insert(e.group, groups_.size());
    groups_.push_back({e.group, e.kind, e.folder->store, 0, {}});
  }
  Group& group = groups_[it.value()];
  ++group.members;
  // Places are kept only for mbox, where Finish turns them into entry identifiers.
  if (format_ == Format::Mbox) group.places << PlaceOf(e.written);
}

// Identifiers come in the order the members were added. An empty answer for any place throws,
// leaving the group list unfinished.
QByteArray Manifest::EntryIdsOf(const Group& group, const EntryIdOf& entryIdOf) const {
  QByteArray list;
  for (const QString& place : group.places) {
    const QString id = entryIdOf(place);
    if (id.isEmpty())
      throw std::runtime_error("the provider lists no item at " + place.toStdString());
    list += (list.isEmpty() ? "" : ", ") + JsonString(id);
  }
  return ", \"entryIds\": [" + list + ']';
}

// Entry identifiers are written only when a callback is given. The file is closed and file_ set to
// null, so the destructor does not close it a second time.
void Manifest::Finish(const EntryIdOf& entryIdOf) {
  Put("\n  ],\n  \"groups\": [\n");
  for (size_t i = 0; i < groups_.size(); ++i) {
    const Group& g = groups_[i];
    QByteArray line = (i ? ",\n" : "") + QByteArray("    {\"id\": ") + JsonString(g.id) +
                      ", \"kind\": \"" + KindName(g.kind) +
                      "\", \"store\": " + JsonString(Stores::StoreName(g.store)) +
                      ", \"members\": " + QByteArray::number(g.members);
    if (entryIdOf) line += EntryIdsOf(g, entryIdOf);
    Put(line + '}');
  }
  Put("\n  ]\n}\n");
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace sample
