#pragma once
// The provider profile: an INI file listing the stores of the session, one section per
// store, [Store1] to [StoreN] in order:
//
//   [Store1]
//   Name=Personal Folders
//   Path=/absolute/path/to/store/root
//   Kind=1
//   Type=maildir
//
// The file is named by the environment variable VORRE_PROFILE, else it is
// ~/.config/vorre/profile.ini. Without a file, a profile with one local store
// "Personal Folders" under ~/.local/share/vorre/ is created, with the standard folders.
#include <QString>
#include <optional>
#include <vector>

// The kinds of store the provider has a driver for (`Type=` of a profile section).
enum class StoreType { Maildir, Mbox, Imap };

// How an IMAP store's connection is protected: TLS from the start, STARTTLS (refused when
// the server does not offer it), or none (a loopback host only).
enum class ImapSecurity { Tls, StartTls, None };

// The connection of an IMAP store. The password comes from PassCmd (a command run without
// a shell whose first line of output is it) or from the desktop's Secret Service; a
// password written in the profile itself is refused. Tunnel, a command whose standard
// input and output speak IMAP already signed in, stands in for host and port.
struct ImapAccount {
  QString host;
  int port = 993;
  ImapSecurity security = ImapSecurity::Tls;
  QString user;
  QString passCmd;
  QString tunnel;
  QString certificateFile;
};

struct ProfileStore {
  QString name;
  // The store's root directory; for an IMAP store the directory of its local copies
  // (a directory under the cache folder when the profile names none).
  QString path;
  int kind = 1;
  StoreType type = StoreType::Maildir;
  ImapAccount imap = {};  // of an IMAP store
};

// The name of a store type in a profile, and the type of a name (nullopt for an unknown one).
QString StoreTypeName(StoreType type);
std::optional<StoreType> StoreTypeOfName(const QString& name);

// Whether a host name names this computer by the loopback (127.0.0.1, ::1, localhost): the
// only place an IMAP store may be reached without encryption.
bool IsLoopbackHostName(const QString& host);

// The directory that keeps an IMAP store's local copies when its section names no Path.
QString DefaultImapCacheDir(const ImapAccount& account);

// Where the profile lives for this process.
QString ProfileFilePath();

// Parses a profile text; throws EVorError naming the line on a malformed one.
std::vector<ProfileStore> ParseProfile(const QByteArray& text, const QString& fileName);
QByteArray FormatProfile(const std::vector<ProfileStore>& stores);

// Reads the profile, creating the default profile and store when there is none; throws
// EVorError when the file cannot be read or is malformed.
std::vector<ProfileStore> LoadOrCreateProfile();

// A store's root as the session knows it: the path with symbolic links resolved (cleaned
// only, when it does not exist).
QString CanonicalStoreRoot(const QString& path);

// The stores without those whose root is, lies inside or contains the root of an earlier
// store that stays: each folder directory belongs to one store, so no item is listed twice.
std::vector<ProfileStore> WithoutOverlappingStores(const std::vector<ProfileStore>& stores);

// Creates the standard folders of a new local store under root (nested layout, each a
// Maildir with a folder marker). Existing folders are left as they are.
void CreateStandardStore(const QString& root);
