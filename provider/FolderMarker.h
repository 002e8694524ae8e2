#pragma once
// The folder marker: an INI file ".vorre-folder" inside a folder's directory that the
// provider writes for the folders it creates:
//
//   DefaultItemType=<n>
//   DeletedItems=true      (only in the store's deleted-items folder)
#include <QString>
#include <optional>

struct FolderMarker {
  int defaultItemType = 0;
  bool deletedItems = false;
};

QString FolderMarkerFileName();
// The marker of the folder directory, if it has a readable one.
std::optional<FolderMarker> ReadFolderMarker(const QString& folderDir);
// Writes the marker atomically; throws EVorError on failure.
void WriteFolderMarker(const QString& folderDir, const FolderMarker& marker);

// Whether a folder's name is one that mail programs give their deleted-items folder.
bool IsDeletedItemsName(const QString& name);
