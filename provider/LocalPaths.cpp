#include "LocalPaths.h"

#include "EntryId.h"
#include "FolderListing.h"
#include "VorError.h"

QString ItemFilePathOfEntryId(const QString& entryId) {
  try {
    const DecodedEntryId decoded = DecodeEntryId(entryId);
    if (decoded.kind != DecodedEntryId::Item) return {};
    const QString dir = decoded.relPath == QLatin1String(".")
                            ? decoded.root
                            : decoded.root + QLatin1Char('/') + decoded.relPath;
    const auto listing = ListFolder(dir);
    const ListedItem* item = listing->Find(decoded.unique);
    return item ? dir + QLatin1Char('/') + item->file : QString();
  } catch (const EVorError&) {
    return {};
  }
}
