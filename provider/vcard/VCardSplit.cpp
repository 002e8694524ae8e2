#include "VCardSplit.h"

#include "VCardLine.h"

namespace {

bool IsCardMarker(const vcard::ContentLine& line, const char* name) {
  return line.name == name && line.value.trimmed().toUpper() == "VCARD";
}

}  // namespace

PartedFile SplitVCardFile(const QByteArray& bytes) {
  PartedFile parted;
  // Content lines as the card reader sees them (folds and quoted-printable soft breaks
  // joined), so a card starts and ends exactly where the reader finds it.
  const std::vector<vcard::ContentLine> lines = vcard::SplitContentLines(bytes);
  qint64 offset = 0;
  int depth = 0;
  qint64 cardBegin = 0;
  for (const vcard::ContentLine& line : lines) {
    const qint64 lineBegin = offset;
    offset += line.raw.size();
    if (IsCardMarker(line, "BEGIN")) {
      if (depth++ == 0) cardBegin = lineBegin;
    } else if (IsCardMarker(line, "END")) {
      if (depth == 0) {
        parted.writable = false;  // an END without its BEGIN: left where it is
        continue;
      }
      if (--depth == 0) parted.parts.push_back(FilePart{{}, {}, {{cardBegin, offset}}, {}, {}});
    }
  }
  if (depth > 0) {  // the last card runs to the end of the file
    parted.writable = false;
    parted.parts.push_back(FilePart{{}, {}, {{cardBegin, offset}}, {}, {}});
  }
  if (offset != bytes.size()) parted.writable = false;
  return parted;
}
