/*
 * Reads, checks, writes and creates the provider profile. LoadOrCreateProfile either builds the
 * default store on disk and saves a one-section profile for it, or hands the file's bytes to
 * ParseProfile. ParseProfile fills one ProfileStore per [StoreN] section and checks each section
 * with CheckStore only once the next header or the end of the text closes it. FormatProfile writes
 * stores back in the same key=value form and leaves out values the parser would restore by
 * default. WithoutOverlappingStores then keeps only stores whose canonical roots do not nest.
 */
#include "Profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <set>

#include "FolderMarker.h"
#include "VorError.h"

namespace {

QString DefaultStoreName() {
  return QStringLiteral("Personal Folders");
}

struct StandardFolder {
  const char* name;
  int itemType;
  bool deletedItems;
};

// Each entry gives the folder's directory name, plus the item type and deleted-items flag that
// CreateStandardStore writes into the folder's marker.
constexpr StandardFolder kStandardFolders[] = {
    {"Inbox", 0, false},    {"Sent Items", 0, false}, {"Deleted Items", 0, true},
    {"Calendar", 1, false}, {"Contacts", 2, false},   {"Tasks", 3, false},
    {"Journal", 4, false},  {"Notes", 5, false},
};

[[noreturn]] void ThrowMalformed(const QString& fileName, int line, const QString& what) {
  throw EVorError(QStringLiteral("The profile \"%1\" is malformed at line %2: %3")
                      .arg(fileName)
                      .arg(line)
                      .arg(what));
}

// With a Tunnel, host, user and security are not required, because the tunnel command stands in
// for the connection.
void CheckImapStore(ProfileStore& store, const QString& fileName, int line) {
  const ImapAccount& imap = store.imap;
  if (imap.tunnel.isEmpty()) {
    if (imap.host.isEmpty())
      ThrowMalformed(fileName, line, QStringLiteral("an IMAP store without Host or Tunnel"));
    if (imap.user.isEmpty())
      ThrowMalformed(fileName, line, QStringLiteral("an IMAP store without User"));
    if (imap.security == ImapSecurity::None && !IsLoopbackHostName(imap.host))
      ThrowMalformed(fileName, line,
                     QStringLiteral("Security=none is allowed only for a loopback host"));
  }
  // This runs before CheckStore tests Path, so an IMAP section without Path still passes and gets
  // its cache directory.
  if (store.path.isEmpty()) store.path = DefaultImapCacheDir(imap);
}

// Called once per section after it is complete; line is the section's header line, not the line of
// the offending key.
void CheckStore(ProfileStore& store, const QString& fileName, int line) {
  if (store.name.isEmpty()) ThrowMalformed(fileName, line, QStringLiteral("a store without Name"));
  if (store.type == StoreType::Imap) CheckImapStore(store, fileName, line);
  if (store.path.isEmpty()) ThrowMalformed(fileName, line, QStringLiteral("a store without Path"));
  // Not QDir::isRelativePath: it takes ":name" for an absolute path, one of Qt's resources.
  if (!store.path.startsWith(QLatin1Char('/')))
    ThrowMalformed(fileName, line, QStringLiteral("the store path is not absolute"));
}

bool KeyIs(const QString& key, const char* name) {
  return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

std::optional<ImapSecurity> ImapSecurityOfName(const QString& name) {
  if (name.compare(QLatin1String("tls"), Qt::CaseInsensitive) == 0) return ImapSecurity::Tls;
  if (name.compare(QLatin1String("starttls"), Qt::CaseInsensitive) == 0)
    return ImapSecurity::StartTls;
  if (name.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return ImapSecurity::None;
  return std::nullopt;
}

// Reads a key of an IMAP store's connection; false for a key that is none of them.
bool ReadImapKey(ImapAccount& imap, const QString& key, const QString& value,
                 const QString& fileName, int line) {
  // IMAP keys are accepted in any section and kept in store.imap whatever the store's Type.
  if (KeyIs(key, "Host")) {
    imap.host = value;
  } else if (KeyIs(key, "Port")) {
    bool ok = false;
    // A non-number such as "abc" leaves ok false; "0" and "70000" are numbers but fall outside
    // 1..65535 and are refused too.
    imap.port = value.toInt(&ok);
    if (!ok || imap.port < 1 || imap.port > 65535)
      ThrowMalformed(fileName, line, QStringLiteral("Port is not a port number"));
  } else if (KeyIs(key, "Security")) {
    const std::optional<ImapSecurity> security = ImapSecurityOfName(value);
    if (!security)
      ThrowMalformed(fileName, line, QStringLiteral("Security is none of tls, starttls and none"));
    imap.security = *security;
  } else if (KeyIs(key, "User")) {
    imap.user = value;
  } else if (KeyIs(key, "PassCmd")) {
    imap.passCmd = value;
  } else if (KeyIs(key, "Tunnel")) {
    imap.tunnel = value;
  } else if (KeyIs(key, "CertificateFile")) {
    imap.certificateFile = value;
  } else if (KeyIs(key, "Password") || KeyIs(key, "Pass")) {
    // Never read, so never kept in memory or shown: the profile is no place for a secret.
    ThrowMalformed(fileName, line,
                   QStringLiteral("a password is not kept in the profile; give PassCmd (a "
                                  "command that prints it) or keep it in the desktop's keyring"));
  } else {
    // The caller ignores unknown keys, so this only separates IMAP keys from the rest.
    return false;
  }
  return true;
}

}  // namespace

// Maildir breaks out to the final return, which also answers for any value outside the
// enumerators.
QString StoreTypeName(StoreType type) {
  switch (type) {
    case StoreType::Mbox:
      return QStringLiteral("mbox");
    case StoreType::Imap:
      return QStringLiteral("imap");
    case StoreType::Maildir:
      break;
  }
  return QStringLiteral("maildir");
}

// Compares against StoreTypeName's own output, so names round-trip; "IMAP" and "Mbox" match
// because the case is ignored.
std::optional<StoreType> StoreTypeOfName(const QString& name) {
  for (StoreType type : {StoreType::Maildir, StoreType::Mbox, StoreType::Imap})
    if (name.compare(StoreTypeName(type), Qt::CaseInsensitive) == 0) return type;
  return std::nullopt;
}

bool IsLoopbackHostName(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
         host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// The identity "user@host:993" (or "tunnel:" plus the command) is hashed with SHA-256, and its
// first 16 hex digits name the directory. The same account therefore always maps to the same
// cache, and a change of port or user gives a new one.
QString DefaultImapCacheDir(const ImapAccount& account) {
  const QByteArray identity =
      (account.tunnel.isEmpty() ? account.user + QLatin1Char('@') + account.host +
                                      QLatin1Char(':') + QString::number(account.port)
                                : QStringLiteral("tunnel:") + account.tunnel)
          .toUtf8();
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/vorre/imap/") + digest;
}

QString ProfileFilePath() {
  // An empty variable counts as unset.
  const QString fromEnvironment = qEnvironmentVariable("VORRE_PROFILE");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/vorre/profile.ini");
}

std::vector<ProfileStore> ParseProfile(const QByteArray& text, const QString& fileName) {
  std::vector<ProfileStore> stores;
  // Indices of sections with an explicit Kind; only these keep their Kind when IMAP sections are
  // given Kind 0 after the loop.
  std::set<size_t> kindGiven;
  // A "\r\n" ending is removed by the trimmed() below.
  const QList<QByteArray> lines = text.split('\n');
  int sectionLine = 0;
  for (int i = 0; i < lines.size(); ++i) {
    const int lineNumber = i + 1;
    const QString line = QString::fromUtf8(lines[i]).trimmed();
    // Blank lines and lines starting with ';' or '#' are comments.
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
      continue;
    if (line.startsWith(QLatin1Char('['))) {
      if (!line.endsWith(QLatin1Char(']')))
        ThrowMalformed(fileName, lineNumber, QStringLiteral("unterminated section name"));
      // Sections must be numbered in order from 1: after [Store1] only [Store2] is accepted, so
      // [Store3] there is an error.
      const QString expected = QStringLiteral("Store%1").arg(stores.size() + 1);
      // The inner text is trimmed, so "[ Store2 ]" is accepted; the name itself is matched
      // case-sensitively.
      if (line.mid(1, line.size() - 2).trimmed() != expected)
        ThrowMalformed(fileName, lineNumber, QStringLiteral("expected section [%1]").arg(expected));
      // The previous section is checked now that it is complete, using its header line.
      if (!stores.empty()) CheckStore(stores.back(), fileName, sectionLine);
      stores.emplace_back();
      sectionLine = lineNumber;
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // indexOf gives -1 with no '=' and 0 for "=x", so both a missing '=' and an empty key are
    // rejected.
    if (equals <= 0) ThrowMalformed(fileName, lineNumber, QStringLiteral("expected key=value"));
    if (stores.empty())
      ThrowMalformed(fileName, lineNumber, QStringLiteral("key outside a section"));
    const QString key = line.left(equals).trimmed();
    // Only the first '=' splits, so the value may itself contain '='.
    const QString value = line.mid(equals + 1).trimmed();
    ProfileStore& store = stores.back();
    if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
      store.name = value;
    } else if (key.compare(QLatin1String("Path"), Qt::CaseInsensitive) == 0) {
      store.path = value;
    } else if (key.compare(QLatin1String("Kind"), Qt::CaseInsensitive) == 0) {
      bool ok = false;
      store.kind = value.toInt(&ok);
      if (!ok) ThrowMalformed(fileName, lineNumber, QStringLiteral("Kind is not a number"));
      kindGiven.insert(stores.size() - 1);
    } else if (key.compare(QLatin1String("Type"), Qt::CaseInsensitive) == 0) {
      const std::optional<StoreType> type = StoreTypeOfName(value);
      if (!type)
        ThrowMalformed(fileName, lineNumber,
                       QStringLiteral("unknown store type \"%1\"").arg(value));
      // Type may follow IMAP keys in the section, since nothing is checked until the section
      // closes.
      store.type = *type;
    } else if (!ReadImapKey(store.imap, key, value, fileName, lineNumber)) {
      // Other keys are left for later versions of the profile.
    }
  }
  // The last section has no following header to close it. An empty or comment-only text gives an
  // empty list without error.
  if (!stores.empty()) CheckStore(stores.back(), fileName, sectionLine);
  // A server's store connects when its node is first expanded, not at start, unless the
  // profile says otherwise.
  for (size_t i = 0; i < stores.size(); ++i)
    if (stores[i].type == StoreType::Imap && !kindGiven.count(i)) stores[i].kind = 0;
  return stores;
}

namespace {

// Empty values are skipped, and so are port 993 and Security=tls, because the parser restores
// these as defaults.
QByteArray FormatImapKeys(const ImapAccount& imap) {
  QByteArray text;
  const auto key = [&](const char* name, const QString& value) {
    if (!value.isEmpty()) text += QByteArray(name) + '=' + value.toUtf8() + '\n';
  };
  key("Host", imap.host);
  if (imap.port != 993) key("Port", QString::number(imap.port));
  if (imap.security == ImapSecurity::StartTls) key("Security", QStringLiteral("starttls"));
  if (imap.security == ImapSecurity::None) key("Security", QStringLiteral("none"));
  key("User", imap.user);
  key("PassCmd", imap.passCmd);
  key("Tunnel", imap.tunnel);
  key("CertificateFile", imap.certificateFile);
  return text;
}

}  // namespace

// Name, Path and Kind are always written, but Type only when it is not maildir. Sections are
// numbered from 1 in order, matching what ParseProfile requires.
QByteArray FormatProfile(const std::vector<ProfileStore>& stores) {
  QByteArray text;
  for (size_t i = 0; i < stores.size(); ++i) {
    // Appended, not put in with chained arg(): a later arg() would replace a "%2" standing
    // in a name or path put in before it.
    text += "[Store" + QByteArray::number(qulonglong(i + 1)) +
            "]\nName=" + stores[i].name.toUtf8() + "\nPath=" + stores[i].path.toUtf8() +
            "\nKind=" + QByteArray::number(stores[i].kind) + "\n";
    if (stores[i].type != StoreType::Maildir)
      text += "Type=" + StoreTypeName(stores[i].type).toUtf8() + "\n";
    if (stores[i].type == StoreType::Imap) text += FormatImapKeys(stores[i].imap);
  }
  return text;
}

// mkpath succeeds on existing directories, and a marker is written only where none exists, so
// running this again on an existing store changes nothing there. The first failure throws, and
// folders made before it remain.
void CreateStandardStore(const QString& root) {
  for (const StandardFolder& folder : kStandardFolders) {
    const QString dir = root + QLatin1Char('/') + QLatin1String(folder.name);
    for (const char* sub : {"cur", "new", "tmp"}) {
      if (!QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub)))
        throw EVorError(QStringLiteral("Cannot create the folder \"%1\"").arg(dir));
    }
    if (!QFileInfo::exists(dir + QLatin1Char('/') + FolderMarkerFileName()))
      WriteFolderMarker(dir, FolderMarker{folder.itemType, folder.deletedItems});
  }
}

std::vector<ProfileStore> LoadOrCreateProfile() {
  const QString fileName = ProfileFilePath();
  QFile file(fileName);
  // Only a missing file leads to creation; an existing file that cannot be opened throws instead.
  if (!file.exists()) {
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/vorre/") + DefaultStoreName();
    CreateStandardStore(root);
    // One maildir store with Kind 1 named after its root directory.
    const std::vector<ProfileStore> stores{{DefaultStoreName(), root, 1}};
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    // QSaveFile writes to a temporary file and replaces the profile only on commit, so a failed
    // write leaves no partial profile behind.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(FormatProfile(stores)) < 0 || !out.commit())
      throw EVorError(QStringLiteral("Cannot write the profile \"%1\"").arg(fileName));
    return stores;
  }
  if (!file.open(QIODevice::ReadOnly))
    throw EVorError(
        QStringLiteral("Cannot read the profile \"%1\": %2").arg(fileName, file.errorString()));
  return ParseProfile(file.readAll(), fileName);
}

QString CanonicalStoreRoot(const QString& path) {
  // canonicalFilePath is empty for a path that does not exist; cleanPath then only tidies it, e.g.
  // "/a/b/../c/" becomes "/a/c".
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

namespace {

bool IsAtOrBelow(const QString& path, const QString& root) {
  if (path == root) return true;
  // The added '/' keeps "/mail2" from counting as inside "/mail".
  return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

}  // namespace

// Order decides which store survives: for "/m" then "/m/work" the second is dropped, and with the
// order reversed "/m" is dropped.
std::vector<ProfileStore> WithoutOverlappingStores(const std::vector<ProfileStore>& stores) {
  std::vector<ProfileStore> kept;
  QStringList keptRoots;
  for (const ProfileStore& store : stores) {
    const QString root = CanonicalStoreRoot(store.path);
    const bool overlaps = std::any_of(
        keptRoots.cbegin(), keptRoots.cend(),
        [&](const QString& other) { return IsAtOrBelow(root, other) || IsAtOrBelow(other, root); });
    if (overlaps) continue;
    kept.push_back(store);
    keptRoots << root;
  }
  return kept;
}
