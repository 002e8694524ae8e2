/*
 * Reads and writes the key=value marker kept in a folder's directory, and recognizes the usual
 * deleted-items names; the reader accepts only the two keys the writer emits, so a written marker
 * reads back unchanged.
 */
#include "FolderMarker.h"

#include <QFile>

#include "FileOps.h"
#include "VorError.h"

QString FolderMarkerFileName() {
  return QStringLiteral(".vorre-folder");
}

std::optional<FolderMarker> ReadFolderMarker(const QString& folderDir) {
  QFile file(folderDir + QLatin1Char('/') + FolderMarkerFileName());
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  FolderMarker marker;
  bool any = false;
  // Reads at most 64 KiB; trimming each line also drops a trailing carriage return.
  const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
  for (const QByteArray& raw : lines) {
    const QByteArray line = raw.trimmed();
    const qsizetype equals = line.indexOf('=');
    // Skips lines without '=' or beginning with it.
    if (equals <= 0) continue;
    const QByteArray key = line.left(equals).trimmed().toLower();
    const QByteArray value = line.mid(equals + 1).trimmed();
    if (key == "defaultitemtype") {
      bool ok = false;
      const int type = value.toInt(&ok);
      // A non-numeric or out-of-range value is ignored, keeping 0.
      if (ok && type >= 0 && type <= 255) {
        marker.defaultItemType = type;
        any = true;
      }
    } else if (key == "deleteditems") {
      // Any other text gives false but still counts as a marker.
      marker.deletedItems = value.toLower() == "true" || value == "1";
      any = true;
    }
  }
  // An empty file, or one with only unknown keys, counts as no marker.
  if (!any) return std::nullopt;
  return marker;
}

void WriteFolderMarker(const QString& folderDir, const FolderMarker& marker) {
  QByteArray text = "DefaultItemType=" + QByteArray::number(marker.defaultItemType) + "\n";
  if (marker.deletedItems) text += "DeletedItems=true\n";
  WriteFileAtomically(folderDir + QLatin1Char('/') + FolderMarkerFileName(), text);
}

bool IsDeletedItemsName(const QString& name) {
  for (const char* candidate : {"Deleted Items", "Trash", "Deleted Messages", "Bin"}) {
    if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}
