/*
 * Maps an item's entry identifier to the file that holds the item now, checking the disk; a
 * decoding or listing error gives an empty text.
 */
#include "LocalPaths.h"

#include <QFileInfo>

#include "EntryId.h"
#include "FolderListing.h"
#include "VorError.h"

QString ItemFilePathOfEntryId(const QString& entryId) {
  try {
    const DecodedEntryId decoded = DecodeEntryId(entryId);
    if (decoded.kind != DecodedEntryId::Item) return {};
    // A relPath of "." names the store root itself, so nothing is appended to it.
    const QString dir = decoded.relPath == QLatin1String(".")
                            ? decoded.root
                            : decoded.root + QLatin1Char('/') + decoded.relPath;
    // An item inside a file of many: the file named before its key.
    const qsizetype slash = decoded.unique.indexOf(QLatin1Char('/'));
    // For a unique part "a.mbox/3", the path is dir + "/a.mbox", returned only while that file
    // exists.
    if (slash > 0) {
      const QString path = dir + QLatin1Char('/') + decoded.unique.left(slash);
      return QFileInfo::exists(path) ? path : QString();
    }
    // Otherwise the folder's listing maps the unique part to the file's current name.
    const auto listing = ListFolder(dir);
    const std::optional<ListedItem> item = listing->Find(decoded.unique);
    return item ? dir + QLatin1Char('/') + item->file : QString();
  } catch (const EVorError&) {
    return {};
  }
}
