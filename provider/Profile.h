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
enum class StoreType { Maildir, Mbox };

struct ProfileStore {
  QString name;
  QString path;
  int kind = 1;
  StoreType type = StoreType::Maildir;
};

// The name of a store type in a profile, and the type of a name (nullopt for an unknown one).
QString StoreTypeName(StoreType type);
std::optional<StoreType> StoreTypeOfName(const QString& name);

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
