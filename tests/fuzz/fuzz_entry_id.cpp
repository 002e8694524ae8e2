// Entry identifiers as they come back from config.xml and table rows. Invariants: a decoded
// identifier names a path inside its store (its folder path and item name never step out of
// the root), and encoding what was decoded gives the identifier back.
#include <QDir>

#include "EntryId.h"
#include "FuzzSupport.h"
#include "VorError.h"

namespace {

// The path the identifier names, relative to the store root.
QString RelativeTarget(const DecodedEntryId& id) {
  if (id.kind != DecodedEntryId::Item) return id.relPath;
  // A card or calendar item names its file, then its key inside the file.
  const QString file = id.unique.section(QLatin1Char('/'), 0, 0);
  return id.relPath.isEmpty() ? file : id.relPath + QLatin1Char('/') + file;
}

void CheckInsideStore(const DecodedEntryId& id) {
  FUZZ_CHECK(id.root.startsWith(QLatin1Char('/')));
  const QString target = RelativeTarget(id);
  FUZZ_CHECK(!target.startsWith(QLatin1Char('/')));
  const QString root = QStringLiteral("/store-root");
  const QString cleaned = QDir::cleanPath(root + QLatin1Char('/') + target);
  FUZZ_CHECK(cleaned == root || cleaned.startsWith(root + QLatin1Char('/')));
  FUZZ_CHECK(!target.split(QLatin1Char('/')).contains(QStringLiteral("..")));
}

void CheckRoundTrip(const DecodedEntryId& id, const QString& text) {
  switch (id.kind) {
    case DecodedEntryId::Store:
      FUZZ_CHECK(StoreEntryId(id.root) == text);
      break;
    case DecodedEntryId::Folder:
      FUZZ_CHECK(FolderEntryId(id.root, id.relPath) == text);
      break;
    case DecodedEntryId::Item:
      FUZZ_CHECK(ItemEntryId(id.root, id.relPath, id.unique) == text);
      FUZZ_CHECK(ItemEntryIdInFolder(FolderEntryId(id.root, id.relPath), id.unique) == text);
      break;
  }
}

void Check(const QString& text) {
  try {
    const DecodedEntryId id = DecodeEntryId(text);
    CheckInsideStore(id);
    CheckRoundTrip(id, text);
  } catch (const EVorError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = FuzzBytes(data, size);
  // Both the identifier as text and the raw bytes as what an identifier encodes: the
  // second reaches the path checks without the fuzzer having to learn hexadecimal.
  Check(QString::fromUtf8(bytes));
  Check(QString::fromLatin1(bytes.toHex().toUpper()));
  return 0;
}
