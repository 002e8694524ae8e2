/*
 * Keeps a local Maildir copy of each IMAP mailbox and serves the driver's folder and item calls
 * from it. Client() opens the connection on first use, and Mailboxes() caches the server's list
 * for a few seconds. Each public entry point takes the recursive mutex, so nested calls such as
 * Synchronize inside MoveWithin can lock it again. Synchronize compares the server's EXAMINE
 * answer with a state file in the copy's directory, fetches the changed summaries and the missing
 * bodies, and writes each body into cur/ through WriteCopy. Writes check the item's UIDVALIDITY,
 * act on the server, then update the copy.
 */
#include "ImapDriver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <map>
#include <set>

#include "CommandWords.h"
#include "FileOps.h"
#include "ImapClient.h"
#include "ImapUtf7.h"
#include "Mapi.h"
#include "PasswordCommand.h"
#include "SecretPassword.h"
#include "VorError.h"
#include "WaitHandler.h"
#include "maildir/Maildir.h"

// Category of the driver's warnings, such as the one RemoveUid gives once when the server lacks
// UIDPLUS.
Q_LOGGING_CATEGORY(lcImap, "imap")

namespace {

// How long Mailboxes() reuses a fetched list before asking the server again; EnsureFolder drops
// the list sooner.
constexpr qint64 kMailboxesLifeMs = 5000;

qint64 NowMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

// The state file sits in the copy's directory, outside cur/, new/ and tmp/, so RemoveAllCopies
// leaves it and Synchronize overwrites it afterwards.
QString StateFile(const QString& dir) {
  return dir + QStringLiteral("/.vorre-imap-state");
}
QString ObjectsFile(const QString& dir) {
  return dir + QStringLiteral("/.vorre-imap-objects");
}

// What the copy of a mailbox was last brought up to date with.
struct CopyState {
  // Zero in uidValidity means no copy was made; Synchronize then treats the copy as never checked.
  quint32 uidValidity = 0, uidNext = 0, messages = 0;
  quint64 highestModSeq = 0;
};

CopyState ReadCopyState(const QString& dir) {
  CopyState state;
  QFile file(StateFile(dir));
  if (!file.open(QIODevice::ReadOnly)) return state;
  // The file holds four numbers split by single spaces, e.g. "1700 43 42 9876" and a newline,
  // which trimmed() drops; a field that does not parse reads as 0.
  const QList<QByteArray> values = file.readAll().trimmed().split(' ');
  if (values.size() != 4) return state;  // a damaged file: the copy is checked in full
  state.uidValidity = values[0].toUInt();
  state.uidNext = values[1].toUInt();
  state.messages = values[2].toUInt();
  state.highestModSeq = values[3].toULongLong();
  return state;
}

// The whole line is replaced atomically, so a reader sees either the old four numbers or the new
// ones.
void WriteCopyState(const QString& dir, const CopyState& state) {
  const QByteArray text =
      QByteArray::number(state.uidValidity) + ' ' + QByteArray::number(state.uidNext) + ' ' +
      QByteArray::number(state.messages) + ' ' + QByteArray::number(state.highestModSeq) + '\n';
  WriteFileAtomically(StateFile(dir), text);
}

// The copy's file name of a message: its unique part names UIDVALIDITY and UID, so an
// identifier from before the mailbox was reset names nothing.
QString CopyUnique(quint32 uidValidity, quint32 uid) {
  // For example, UIDVALIDITY 1700 and UID 42 give "1700-42".
  return QString::number(uidValidity) + QLatin1Char('-') + QString::number(uid);
}

// Rejects a name with no dash or with nothing before it, and an empty or zero UID: "1700-42" gives
// 1700 and 42, while "-42", "1700-" and "1700-0" fail.
bool ParseCopyUnique(const QString& unique, quint32* uidValidity, quint32* uid) {
  const qsizetype dash = unique.indexOf(QLatin1Char('-'));
  if (dash <= 0) return false;
  bool okValidity = false, okUid = false;
  *uidValidity = unique.left(dash).toUInt(&okValidity);
  *uid = unique.mid(dash + 1).toUInt(&okUid);
  return okValidity && okUid && *uid != 0;
}

// The copies in a mailbox's cur/, by UID: their file names.
std::map<quint32, QString> CopiesOf(const QString& dir, quint32 uidValidity) {
  std::map<quint32, QString> copies;
  const QByteArray cur = (dir + QStringLiteral("/cur")).toUtf8();
  DIR* handle = ::opendir(cur.constData());
  if (!handle) return copies;
  while (const dirent* entry = ::readdir(handle)) {
    const QString name = QString::fromUtf8(entry->d_name);
    quint32 validity = 0, uid = 0;
    if (ParseCopyUnique(UniquePartOf(name), &validity, &uid) && validity == uidValidity)
      copies[uid] = name;
  }
  ::closedir(handle);
  return copies;
}

// Hidden and system files are listed too, so nothing is left in cur/, new/ or tmp/.
void RemoveAllCopies(const QString& dir) {
  for (const char* sub : {"/cur", "/new", "/tmp"}) {
    QDir subdir(dir + QLatin1String(sub));
    for (const QString& name : subdir.entryList(QDir::Files | QDir::Hidden | QDir::System))
      subdir.remove(name);
  }
  QFile::remove(ObjectsFile(dir));
}

// Flag names are compared case-insensitively, so "\seen" counts as \Seen.
bool HasSeen(const QStringList& flags) {
  return flags.contains(QStringLiteral("\\Seen"), Qt::CaseInsensitive);
}
bool HasDeleted(const QStringList& flags) {
  return flags.contains(QStringLiteral("\\Deleted"), Qt::CaseInsensitive);
}

// The info part is always present, and the S flag is set only for a read message; the size goes
// into the composed name.
QString CopyFileName(quint32 uidValidity, quint32 uid, bool read, qint64 size) {
  MaildirName name;
  name.unique = CopyUnique(uidValidity, uid);
  name.hasInfo = true;
  name.SetFlag(QLatin1Char('S'), read);
  return name.Compose(size);
}

// One "uid identifier" pair per line. A line with no space, or one that starts with a space, is
// skipped, and a UID that does not parse is stored under 0.
QHash<quint32, QString> ReadObjects(const QString& dir) {
  QHash<quint32, QString> objects;
  QFile file(ObjectsFile(dir));
  if (!file.open(QIODevice::ReadOnly)) return objects;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype space = line.indexOf(' ');
    if (space > 0)
      objects.insert(line.left(space).toUInt(), QString::fromUtf8(line.mid(space + 1)));
  }
  return objects;
}

// Rewrites the whole file from the hash, in the hash's order rather than by UID.
void WriteObjects(const QString& dir, const QHash<quint32, QString>& objects) {
  QByteArray text;
  for (auto it = objects.cbegin(); it != objects.cend(); ++it)
    text += QByteArray::number(it.key()) + ' ' + it.value().toUtf8() + '\n';
  WriteFileAtomically(ObjectsFile(dir), text);
}

// What brings a mailbox's copy up to date, and every UID on the server: with CONDSTORE and
// a copy made under the same UIDVALIDITY, the summaries of the messages changed since the
// copy's HIGHESTMODSEQ and of those the copy lacks (one FETCH each and the UID list), else
// the summaries of every message.
std::vector<ImapMessageSummary> ChangedSummaries(ImapClient& client, const CopyState& saved,
                                                 const std::map<quint32, QString>& copies,
                                                 std::set<quint32>* onServer) {
  // Without a saved copy state, a saved mod-sequence or CONDSTORE, every summary is fetched, and
  // the UIDs on the server are taken from those summaries.
  if (saved.uidValidity == 0 || saved.highestModSeq == 0 || !client.Capabilities().condStore) {
    std::vector<ImapMessageSummary> all = client.FetchSummaries({});
    for (const ImapMessageSummary& summary : all) onServer->insert(summary.uid);
    return all;
  }
  // The full UID list fills onServer, so Synchronize can drop copies of expunged messages that the
  // changed-since fetch never names.
  const ImapUids uids = client.UidList();
  onServer->insert(uids.begin(), uids.end());
  std::vector<ImapMessageSummary> changed = client.FetchSummaries({}, saved.highestModSeq);
  std::set<quint32> known;
  for (const ImapMessageSummary& summary : changed) known.insert(summary.uid);
  // A message that is on the server, has no copy and has not changed since the saved mod-sequence,
  // such as a copy lost from disk, is fetched here. For example, with server UIDs {5,6,7}, copies
  // {5} and changed {6}, the list is {7}.
  ImapUids unknown;
  for (quint32 uid : uids)
    if (!copies.count(uid) && !known.count(uid)) unknown.push_back(uid);
  if (!unknown.empty()) {
    std::vector<ImapMessageSummary> more = client.FetchSummaries(unknown);
    changed.insert(changed.end(), more.begin(), more.end());
  }
  return changed;
}

}  // namespace

// Only stores the profile and the root directory; no connection is made until Client() is first
// called.
ImapDriver::ImapDriver(const ProfileStore& entry, QString root)
    : entry_(entry), root_(std::move(root)) {}

ImapDriver::~ImapDriver() = default;

namespace {

ImapEndpoint EndpointOf(const ImapAccount& account, const QString& storeName) {
  ImapEndpoint endpoint;
  if (!account.tunnel.isEmpty()) {
    const std::optional<QStringList> words = SplitCommandWords(account.tunnel);
    if (!words || words->isEmpty())
      throw EVorError(QStringLiteral("The Tunnel command of the store \"%1\" has an unclosed "
                                     "quote or is empty")
                          .arg(storeName));
    endpoint.tunnel = *words;
    return endpoint;
  }
  endpoint.host = account.host;
  endpoint.port = quint16(account.port);
  endpoint.security = account.security;
  endpoint.user = account.user;
  endpoint.certificateFile = account.certificateFile;
  // The password comes from the PassCmd when one is set, else from the secret service by host and
  // user. It is read again on each new connection.
  endpoint.password = account.passCmd.isEmpty() ? SecretServicePassword(account.host, account.user)
                                                : RunPasswordCommand(account.passCmd);
  return endpoint;
}

}  // namespace

// Connects on first use, and again after a lost connection.
ImapClient& ImapDriver::Client() const {
  // An event the window handles while this thread waits on a server must not send another
  // command on the connection the wait holds (nor connect anew beside it).
  RefuseInsideWaitHandler("The connection to the mail server of the store \"%1\"", entry_.name);
  // The mutex is recursive, so methods that already hold it can call Client().
  std::lock_guard lock(mutex_);
  // A connection that is still open is reused. client_ is set only after Connect returns, so a
  // connection that failed to open is never kept.
  if (client_ && client_->IsConnected()) return *client_;
  client_.reset();
  auto client = std::make_unique<ImapClient>(EndpointOf(entry_.imap, entry_.name));
  client->Connect();
  client_ = std::move(client);
  return *client_;
}

const std::vector<ImapMailbox>& ImapDriver::Mailboxes() const {
  std::lock_guard lock(mutex_);
  // The returned reference points into the cached vector. The next refresh, after 5000 ms or after
  // EnsureFolder resets the cache, replaces that vector.
  if (!mailboxes_ || NowMs() - mailboxesAskedMs_ > kMailboxesLifeMs) {
    mailboxes_ = std::make_shared<std::vector<ImapMailbox>>(Client().ListMailboxes());
    mailboxesAskedMs_ = NowMs();
  }
  return *mailboxes_;
}

const ImapMailbox* ImapDriver::MailboxOf(const QString& relPath) const {
  // Matches the raw name byte for byte as Latin-1, so relPath must be the undecoded modified UTF-7
  // name. Each call may refresh the list.
  for (const ImapMailbox& box : Mailboxes())
    if (QString::fromLatin1(box.rawName) == relPath) return &box;
  return nullptr;
}

QChar ImapDriver::Delimiter() const {
  // The first mailbox that reports a delimiter decides it; "/" is used when none does, for example
  // when the list is empty.
  for (const ImapMailbox& box : Mailboxes())
    if (box.delimiter != 0) return QLatin1Char(box.delimiter);
  return QLatin1Char('/');
}

bool ImapDriver::FolderExists(const QString& relPath) const {
  // The empty path is the store's root, which always exists.
  return relPath.isEmpty() || MailboxOf(relPath) != nullptr;
}

// A mailbox's parent is the longest of its prefixes (cut at the delimiter) that the server
// lists, else the root: a mailbox under one that does not exist still shows.
std::vector<QString> ImapDriver::ChildFolders(const QString& relPath) const {
  const std::vector<ImapMailbox>& boxes = Mailboxes();
  // The set drops duplicates and sorts the names, so children come back in sorted order.
  std::set<QString> names;
  for (const ImapMailbox& box : boxes) names.insert(QString::fromLatin1(box.rawName));
  const QChar delimiter = Delimiter();
  std::vector<QString> children;
  for (const QString& name : names) {
    QString parent = name;
    // For "A/B/C" with "A" listed but not "A/B", the cut goes to "A/B", which is unlisted, then to
    // "A", which is the parent. A name with no delimiter, or one only at its start (cut 0), has
    // the root as its parent.
    do {
      const qsizetype cut = parent.lastIndexOf(delimiter);
      parent = cut > 0 ? parent.left(cut) : QString();
    } while (!parent.isEmpty() && !names.count(parent));
    if (parent == relPath && name != relPath) children.push_back(name);
  }
  return children;
}

QString ImapDriver::FolderName(const QString& relPath) const {
  const qsizetype cut = relPath.lastIndexOf(Delimiter());
  // The text after the last delimiter is decoded from modified UTF-7; if decoding fails, the raw
  // leaf is shown.
  const QString leaf = cut >= 0 ? relPath.mid(cut + 1) : relPath;
  return DecodeImapUtf7(leaf).value_or(leaf);
}

std::optional<FolderMarker> ImapDriver::FolderMarkerOf(const QString& relPath) const {
  const ImapMailbox* box = MailboxOf(relPath);
  if (!box) return std::nullopt;
  // Every mailbox is a mail folder. The second value is true only for the mailbox whose special
  // use is Trash.
  return FolderMarker{olMailItem, box->specialUse == ImapSpecialUse::Trash};
}

std::optional<QString> ImapDriver::FindDeletedItemsFolder() const {
  std::optional<QString> byName;
  for (const ImapMailbox& box : Mailboxes()) {
    const QString name = QString::fromLatin1(box.rawName);
    // A Trash special-use mailbox wins wherever it sits in the list. Otherwise the first
    // selectable mailbox with a deleted-items name is used.
    if (box.specialUse == ImapSpecialUse::Trash) return name;
    if (!byName && !box.noSelect && IsDeletedItemsName(FolderName(name))) byName = name;
  }
  return byName;
}

QString ImapDriver::NewDeletedItemsPath() const {
  return QStringLiteral("Trash");
}

ChangeToken ImapDriver::TreeChangeToken() const {
  std::lock_guard lock(mutex_);
  Mailboxes();
  ChangeToken token;
  // The fetch time is part of the token, so the token changes at each refresh of the list even
  // when the list itself is the same.
  token.values[0] = mailboxesAskedMs_;
  token.values[1] = qint64(mailboxes_->size());
  return token;
}

void ImapDriver::EnsureFolder(const QString& relPath, const FolderMarker&) {
  std::lock_guard lock(mutex_);
  // The marker is ignored. After CREATE the cache is dropped so that MailboxOf lists again and
  // confirms that the mailbox exists.
  if (!MailboxOf(relPath)) {
    Client().CreateMailbox(relPath.toLatin1());
    mailboxes_.reset();
    if (!MailboxOf(relPath))
      throw EVorError(
          QStringLiteral("The server did not create the folder \"%1\"").arg(FolderName(relPath)));
  }
  // The local Maildir directories are made even when the mailbox already existed.
  for (const char* sub : {"/cur", "/new", "/tmp"})
    QDir().mkpath(FolderDir(relPath) + QLatin1String(sub));
}

QString ImapDriver::FolderDir(const QString& relPath) const {
  if (relPath.isEmpty()) return root_;
  // The copy's directory is named by a digest: a mailbox name may hold any character.
  const QByteArray digest = QCryptographicHash::hash(relPath.toUtf8(), QCryptographicHash::Sha1);
  // The SHA-1 of the UTF-8 path is cut to its first 24 hex characters and put after "/m" under
  // root_.
  return root_ + QStringLiteral("/m") + QString::fromLatin1(digest.toHex().left(24));
}

ChangeToken ImapDriver::TokenOf(const QString& relPath, const Status& status) const {
  // The first four values are the server's numbers as last seen, and the last two come from the
  // copy directory's stamp. A change on either side changes the token.
  const ChangeToken copy = StampDirectory(FolderDir(relPath));
  ChangeToken token;
  token.values = {qint64(status.uidValidity),   qint64(status.uidNext), qint64(status.messages),
                  qint64(status.highestModSeq), copy.values[2],         copy.values[3]};
  return token;
}

// The mailbox's status as last asked (CheckForChanges, a listing) and the state of its copy:
// never a round trip to the server, so looking an item up by its identifier (a preview, a
// removal) does not wait on the network.
ChangeToken ImapDriver::FolderChangeToken(const QString& relPath) const {
  std::lock_guard lock(mutex_);
  // The root holds no messages, so its token is the default. A folder never asked about gets an
  // all-zero status.
  if (relPath.isEmpty()) return {};
  return TokenOf(relPath, statuses_.value(relPath));
}

void ImapDriver::CheckForChanges(const QString& relPath) {
  std::lock_guard lock(mutex_);
  const ImapMailbox* box = MailboxOf(relPath);
  // Unknown mailboxes and mailboxes that cannot be selected are skipped. Only the status is
  // stored; the copy is brought up to date later, in ListItems.
  if (!box || box->noSelect) return;
  // EXAMINE rather than STATUS: the same numbers, and servers answer STATUS on the open
  // mailbox without its latest changes.
  const ImapMailboxState asked = Client().Examine(relPath.toLatin1());
  statuses_.insert(relPath,
                   Status{asked.uidValidity, asked.uidNext, asked.exists, asked.highestModSeq});
}

std::shared_ptr<const FolderListing> ImapDriver::ListItems(const QString& relPath,
                                                           const PartsReader& readParts,
                                                           const ListingStep& step) const {
  std::lock_guard lock(mutex_);
  const ImapMailbox* box = MailboxOf(relPath);
  if (!box || box->noSelect) return std::make_shared<FolderListing>();
  // Synchronize runs first, so ListFolder reads the updated Maildir and statuses_ holds the
  // numbers the stamp needs.
  Synchronize(relPath);
  auto listing =
      std::const_pointer_cast<FolderListing>(ListFolder(FolderDir(relPath), readParts, step));
  listing->stamp = TokenOf(relPath, statuses_.value(relPath));
  return listing;
}

// Brings the mailbox's copy up to date with the server: only what changed is asked for.
void ImapDriver::Synchronize(const QString& relPath) const {
  const QString dir = FolderDir(relPath);
  for (const char* sub : {"/cur", "/new", "/tmp"}) QDir().mkpath(dir + QLatin1String(sub));
  ImapClient& client = Client();
  // EXAMINE opens the mailbox read-only, so fetching bodies cannot change flags here.
  const ImapMailboxState server = client.Examine(relPath.toLatin1());
  CopyState saved = ReadCopyState(dir);
  if (saved.uidValidity != server.uidValidity) {
    // The mailbox was made anew: its old UIDs name other messages now.
    RemoveAllCopies(dir);
    saved = CopyState{};
  }
  std::map<quint32, QString> copies = CopiesOf(dir, server.uidValidity);
  // For example, a saved state of (1700, 43, 42, 9876) with the same server numbers and 42 copies
  // means no fetch at all. A server that reports mod-sequence 0 is always checked.
  const bool unchanged = saved.uidValidity != 0 && server.highestModSeq != 0 &&
                         saved.highestModSeq == server.highestModSeq &&
                         saved.uidNext == server.uidNext && copies.size() == server.exists;
  if (!unchanged) {
    // Starts from the stored identifiers, so entries of unchanged messages are kept when the file
    // is written again.
    QHash<quint32, QString> objects = ReadObjects(dir);
    std::set<quint32> onServer;
    const std::vector<ImapMessageSummary> summaries =
        ChangedSummaries(client, saved, copies, &onServer);
    std::vector<quint32> missing;
    std::map<quint32, const ImapMessageSummary*> byUid;
    for (const ImapMessageSummary& summary : summaries) {
      // A message flagged \Deleted waits for its expunge: it is no longer an item.
      if (HasDeleted(summary.flags)) {
        onServer.erase(summary.uid);
        continue;
      }
      // byUid points into summaries, which lives until the end of this block and so outlasts the
      // FetchBodies callback.
      byUid[summary.uid] = &summary;
      // The identifier is the EMAILID when there is one, else "gm:" and the Gmail message id. With
      // neither, the stored entry, if any, stays.
      const QString object = !summary.emailId.isEmpty() ? QString::fromLatin1(summary.emailId)
                             : summary.gmailMessageId != 0
                                 ? QStringLiteral("gm:") + QString::number(summary.gmailMessageId)
                                 : QString();
      if (!object.isEmpty()) objects.insert(summary.uid, object);
      const auto copy = copies.find(summary.uid);
      if (copy == copies.end()) {
        missing.push_back(summary.uid);
        continue;
      }
      MaildirName name = MaildirName::Parse(copy->second);
      // Only a change of the read state renames a copy; the size in the new name is taken from the
      // file.
      if (name.HasFlag(QLatin1Char('S')) == HasSeen(summary.flags)) continue;
      name.SetFlag(QLatin1Char('S'), HasSeen(summary.flags));
      const QString renamed =
          name.Compose(QFileInfo(dir + QStringLiteral("/cur/") + copy->second).size());
      QFile::rename(dir + QStringLiteral("/cur/") + copy->second,
                    dir + QStringLiteral("/cur/") + renamed);
    }
    // Copies of messages gone from the server, or flagged \Deleted above, are deleted along with
    // their identifiers.
    for (const auto& [uid, name] : copies) {
      if (onServer.count(uid)) continue;
      QFile::remove(dir + QStringLiteral("/cur/") + name);
      objects.remove(uid);
    }
    client.FetchBodies(missing, [&](quint32 uid, const QByteArray& bytes) {
      const auto summary = byUid.find(uid);
      // UIDs that were not asked for are ignored.
      if (summary == byUid.end()) return;
      WriteCopy(relPath, server.uidValidity, uid, bytes, summary->second->internalDate,
                HasSeen(summary->second->flags));
    });
    // Written only when there is something to write, then cached in memory for ObjectIdOf.
    if (!objects.isEmpty()) WriteObjects(dir, objects);
    objects_.insert(relPath, objects);
  }
  // Reached only after the bodies are written. An exception earlier leaves the old state on disk,
  // so the next listing checks again.
  WriteCopyState(
      dir, CopyState{server.uidValidity, server.uidNext, server.exists, server.highestModSeq});
  statuses_.insert(relPath,
                   Status{server.uidValidity, server.uidNext, server.exists, server.highestModSeq});
}

// The local copy of a message: written beside the others and renamed into cur/, so a copy
// is whole or absent. Not flushed: the server keeps the message, the copy is fetched again
// when it is missing.
ListedItem ImapDriver::WriteCopy(const QString& relPath, quint32 uidValidity, quint32 uid,
                                 const QByteArray& message, const QDateTime& received,
                                 bool read) const {
  const QString dir = FolderDir(relPath);
  // The temporary name comes from NewMaildirUnique and sits in tmp/, out of the listing's sight
  // until the rename.
  const QString temp = dir + QStringLiteral("/tmp/") + NewMaildirUnique();
  QFile file(temp);
  if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
    throw EVorError(QStringLiteral("Cannot keep a copy of the message in \"%1\"").arg(dir));
  file.close();
  if (received.isValid()) {
    // The file's time is set to the server's internal date. For example, 5123 ms gives 5 s and
    // 123000000 ns.
    const qint64 ms = received.toMSecsSinceEpoch();
    SetModificationTime(temp, timespec{time_t(ms / 1000), long(ms % 1000) * 1000000});
  }
  ListedItem item;
  item.unique = CopyUnique(uidValidity, uid);
  // The name carries the UIDVALIDITY-UID unique part, the read flag and the message size.
  item.file = QStringLiteral("cur/") + CopyFileName(uidValidity, uid, read, message.size());
  item.format = ItemFormat::Message;
  // rename() replaces an existing file of the same name, so writing a copy again for the same UID
  // and flags leaves one file.
  if (::rename(temp.toUtf8().constData(),
               (dir + QLatin1Char('/') + item.file).toUtf8().constData()) != 0)
    throw EVorError(QStringLiteral("Cannot keep a copy of the message in \"%1\"").arg(dir));
  return item;
}

QString ImapDriver::ReadOnlyReason(const QString& relPath) const {
  // An empty string means the folder can be written. A mailbox the server does not list counts as
  // writable here.
  const ImapMailbox* box = MailboxOf(relPath);
  if (box && box->noSelect)
    return QStringLiteral("The folder \"%1\" holds no messages on the server")
        .arg(FolderName(relPath));
  return {};
}

// ---------------------------------------------------------------------------------------
// Writes

quint32 ImapDriver::UidOfItem(const QString& relPath, const ListedItem& item) const {
  quint32 validity = 0, uid = 0;
  // An item whose unique part is not UIDVALIDITY-UID, such as a Maildir name, cannot be written on
  // the server.
  if (!ParseCopyUnique(item.unique, &validity, &uid))
    throw EVorError(
        QStringLiteral("The item \"%1\" names no message of the server").arg(item.unique));
  // SELECT opens the mailbox read-write, and the UID commands that follow act on this selection.
  const ImapMailboxState selected = Client().Select(relPath.toLatin1());
  if (selected.uidValidity != validity)
    throw EVorError(QStringLiteral("The folder \"%1\" was made anew on the server since it was "
                                   "read (its UIDVALIDITY changed); the message was not written")
                        .arg(FolderName(relPath)));
  return uid;
}

// Takes a message out of its mailbox: flagged \Deleted and expunged by its UID alone. A
// server that cannot expunge single UIDs keeps it flagged: a plain EXPUNGE would also take
// the messages that others flagged.
void ImapDriver::RemoveUid(const QString& relPath, quint32 uid) {
  // The caller must have selected relPath. UidOfItem does this, and Replace selects again after
  // its APPEND.
  ImapClient& client = Client();
  client.UidStoreFlags({uid}, ImapFlagChange::Add, {QStringLiteral("\\Deleted")});
  if (client.Capabilities().uidPlus) {
    client.UidExpunge({uid});
  } else if (!warnedNoUidPlus_) {
    warnedNoUidPlus_ = true;
    qCWarning(lcImap).noquote()
        << QStringLiteral(
               "The server of \"%1\" cannot expunge single messages (no UIDPLUS): "
               "removed messages stay in their folder flagged \\Deleted")
               .arg(entry_.name);
  }
}

void ImapDriver::Remove(const QString& relPath, const ListedItem& item) {
  std::lock_guard lock(mutex_);
  // The server is changed first; if it throws, the local copy stays.
  const quint32 uid = UidOfItem(relPath, item);
  RemoveUid(relPath, uid);
  QFile::remove(FolderDir(relPath) + QLatin1Char('/') + item.file);
}

ListedItem ImapDriver::MoveWithin(const QString& relPath, const ListedItem& item,
                                  const QString& targetRelPath) {
  std::lock_guard lock(mutex_);
  const quint32 uid = UidOfItem(relPath, item);
  ImapClient& client = Client();
  // Without MOVE the message is copied, then flagged and expunged in the source through RemoveUid.
  const bool serverMoves = client.Capabilities().move;
  const ImapCopyResult moved = serverMoves ? client.UidMove({uid}, targetRelPath.toLatin1())
                                           : client.UidCopy({uid}, targetRelPath.toLatin1());
  if (!serverMoves) RemoveUid(relPath, uid);
  const QString from = FolderDir(relPath) + QLatin1Char('/') + item.file;
  // The local bytes and time are read before the source copy is deleted, so the target's copy can
  // be written without a fetch. The file's time is the internal date that WriteCopy set.
  QByteArray bytes;
  QDateTime received;
  {
    QFile copy(from);
    if (copy.open(QIODevice::ReadOnly)) bytes = copy.readAll();
    received = QFileInfo(from).lastModified();
  }
  QFile::remove(from);
  // The server's result pairs each old UID with its new UID in the target.
  const auto newUid = std::find_if(moved.uids.begin(), moved.uids.end(),
                                   [&](const auto& pair) { return pair.first == uid; });
  if (moved.uidValidity == 0 || newUid == moved.uids.end()) {
    // The server did not say where the message went: the target's copy is brought up to
    // date, and the message is the one new there of its size.
    Synchronize(targetRelPath);
    // Takes the first copy, in UID order, whose size matches and whose UID is at least the
    // target's UIDNEXT minus one. For example, with UIDNEXT 50, UIDs from 49 up qualify.
    for (const auto& [found, name] :
         CopiesOf(FolderDir(targetRelPath), statuses_.value(targetRelPath).uidValidity))
      if (QFileInfo(FolderDir(targetRelPath) + QStringLiteral("/cur/") + name).size() ==
              bytes.size() &&
          found >= statuses_.value(targetRelPath).uidNext - 1) {
        ListedItem listed;
        listed.unique = UniquePartOf(name);
        listed.file = QStringLiteral("cur/") + name;
        return listed;
      }
    throw EVorError(
        QStringLiteral("The message was moved on the server, but where to is not known; "
                       "search again"));
  }
  // The read state is taken from the S flag in the old copy's file name.
  return WriteCopy(targetRelPath, moved.uidValidity, newUid->second, bytes, received,
                   MaildirName::Parse(QFileInfo(item.file).fileName()).HasFlag(QLatin1Char('S')));
}

ListedItem ImapDriver::Replace(const QString& relPath, const ListedItem& item,
                               const QByteArray& message, std::optional<bool> read) {
  std::lock_guard lock(mutex_);
  const quint32 uid = UidOfItem(relPath, item);
  ImapClient& client = Client();
  // The old summary supplies the flags and internal date that the new version keeps.
  const std::vector<ImapMessageSummary> old = client.FetchSummaries({uid});
  if (old.empty())
    throw EVorError(QStringLiteral("The message is no longer on the server; it was not written"));
  QStringList flags;
  // \Recent is dropped, and \Seen is added back only per the read argument or, when that is
  // absent, the old state.
  for (const QString& flag : old.front().flags)
    if (flag.compare(QLatin1String("\\Recent"), Qt::CaseInsensitive) != 0 &&
        flag.compare(QLatin1String("\\Seen"), Qt::CaseInsensitive) != 0)
      flags << flag;
  const bool seen = read.value_or(HasSeen(old.front().flags));
  if (seen) flags << QStringLiteral("\\Seen");
  const ImapAppendResult appended =
      client.Append(relPath.toLatin1(), message, flags, old.front().internalDate);
  // The new version is on the server before the old one goes.
  client.Select(relPath.toLatin1());
  RemoveUid(relPath, uid);
  QFile::remove(FolderDir(relPath) + QLatin1Char('/') + item.file);
  // By this point the old message and its copy are already gone, so only the new version's local
  // copy is missing.
  if (appended.uidValidity == 0)
    throw EVorError(
        QStringLiteral("The message was saved on the server, but under which "
                       "identifier is not known; search again"));
  return WriteCopy(relPath, appended.uidValidity, appended.uid, message, old.front().internalDate,
                   seen);
}

// Nothing is written locally unless the server returns an identifier for the new message.
ListedItem ImapDriver::Append(const QString& relPath, const QByteArray& message,
                              const QDateTime& received, bool read) {
  std::lock_guard lock(mutex_);
  QStringList flags;
  if (read) flags << QStringLiteral("\\Seen");
  const ImapAppendResult appended = Client().Append(relPath.toLatin1(), message, flags, received);
  if (appended.uidValidity == 0)
    throw EVorError(
        QStringLiteral("The message was put on the server, but under which "
                       "identifier is not known; search again"));
  // The folder's copy may never have been listed, so its directories are made before WriteCopy.
  for (const char* sub : {"/cur", "/new", "/tmp"})
    QDir().mkpath(FolderDir(relPath) + QLatin1String(sub));
  return WriteCopy(relPath, appended.uidValidity, appended.uid, message, received, read);
}

QString ImapDriver::ObjectIdOf(const QString& relPath, const ListedItem& item) {
  quint32 validity = 0, uid = 0;
  // Items that do not name a server message have no identifier.
  if (!ParseCopyUnique(item.unique, &validity, &uid)) return {};
  std::lock_guard lock(mutex_);
  auto it = objects_.find(relPath);
  // The identifiers are read from the folder's file on the first ask, then served from memory. An
  // unknown UID gives an empty string.
  if (it == objects_.end()) it = objects_.insert(relPath, ReadObjects(FolderDir(relPath)));
  return it->value(uid);
}
