#include "VCardSplit.h"

#include "VCardLine.h"

namespace {

bool IsCardMarker(QByteArrayView name, QByteArrayView value, QByteArrayView marker) {
  return name.compare(marker, Qt::CaseInsensitive) == 0 &&
         value.trimmed().compare("VCARD", Qt::CaseInsensitive) == 0;
}

}  // namespace

PartedFile SplitVCardFile(const QByteArray& bytes) {
  PartedFile parted;
  // Content lines as the card reader sees them (folds and quoted-printable soft line breaks
  // joined), so a card starts and ends exactly where the reader finds it.
  qint64 offset = 0;
  int depth = 0;
  qint64 cardBegin = 0;
  vcard::ScanContentLines(bytes, [&](qsizetype end, QByteArrayView name, QByteArrayView value) {
    const qint64 lineBegin = offset;
    offset = end;
    if (IsCardMarker(name, value, "BEGIN")) {
      if (depth++ == 0) cardBegin = lineBegin;
    } else if (IsCardMarker(name, value, "END")) {
      if (depth == 0) {
        parted.writable = false;  // an END without its BEGIN: left where it is
        return;
      }
      if (--depth == 0) parted.parts.push_back(FilePart{{}, {}, {{cardBegin, offset}}, {}, {}});
    }
  });
  if (depth > 0) {  // the last card runs to the end of the file
    parted.writable = false;
    parted.parts.push_back(FilePart{{}, {}, {{cardBegin, offset}}, {}, {}});
  }
  if (offset != bytes.size()) parted.writable = false;
  return parted;
}
