#pragma once
// The provider profile: an INI file listing the stores of the session, one section per
// store, [Store1] to [StoreN] in order:
//
//   [Store1]
//   Name=Personal Folders
//   Path=/absolute/path/to/store/root
//   Kind=1
//
// The file is named by the environment variable VORRE_PROFILE, else it is
// ~/.config/vorre/profile.ini. Without a file, a profile with one local store
// "Personal Folders" under ~/.local/share/vorre/ is created, with the standard folders.
#include <QString>
#include <vector>

struct ProfileStore {
  QString name;
  QString path;
  int kind = 1;
};

// Where the profile lives for this process.
QString ProfileFilePath();

// Parses a profile text; throws EVorError naming the line on a malformed one.
std::vector<ProfileStore> ParseProfile(const QByteArray& text, const QString& fileName);
QByteArray FormatProfile(const std::vector<ProfileStore>& stores);

// Reads the profile, creating the default profile and store when there is none; throws
// EVorError when the file cannot be read or is malformed.
std::vector<ProfileStore> LoadOrCreateProfile();

// Creates the standard folders of a new local store under root (nested layout, each a
// Maildir with a folder marker). Existing folders are left as they are.
void CreateStandardStore(const QString& root);
