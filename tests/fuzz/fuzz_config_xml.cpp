// config.xml as the settings store reads it: the first line of the input is a value to
// write, the rest the file found on disk. Invariants: a file that cannot be read is set
// aside with its bytes intact, never overwritten; after a write, a fresh reader of the file
// finds the value written (less what XML cannot carry) and every other value as before.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "VorError.h"
#include "config/XmlStorage.h"

namespace {

const QStringList& Keys() {
  static const QStringList keys = {
      QStringLiteral("MainForm\\SearchMode.ItemIndex"),
      QStringLiteral("MainForm\\CLB\\EmailCLB\\Item0"),
      QStringLiteral("MainForm\\ItemsVST\\Column0Width"),
      QStringLiteral("MainForm\\MoveFolderEntryID"),
      QStringLiteral("MainForm\\Signatures.Text"),
      QStringLiteral("A"),
      QStringLiteral("A\\B"),
  };
  return keys;
}

const QString kWrittenKey = QStringLiteral("MainForm\\Fuzz Value");

QStringList ReadKeys(XmlStorage& storage) {
  QStringList values;
  for (const QString& key : Keys()) {
    values << storage.ReadString(key, QStringLiteral("<default>"));
    storage.ReadInteger(key, 0);
    storage.ReadBoolean(key, false);
  }
  return values;
}

// What a settings value can hold: XML 1.0 has no place for most control characters.
QString Storable(const QString& value) {
  QString kept;
  for (QChar c : value) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != '\t' && u != '\r') || u == 0xFFFE || u == 0xFFFF) continue;
    kept += c;
  }
  return kept;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Silent(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir base;
  static const bool quiet = (qInstallMessageHandler(Silent), true);
  (void)quiet;
  const auto [valueBytes, fileBytes] = SplitFirstLine(FuzzBytes(data, size));
  // One folder for the whole run, emptied before each input (a folder made and removed per
  // input costs more than the settings store's own work).
  const QDir dir(base.path());
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
    QFile::remove(dir.filePath(name));
  const QString fileName = dir.filePath(QStringLiteral("config.xml"));
  {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(fileBytes);
  }

  XmlStorage storage;
  storage.SetFileName(fileName);
  const QStringList before = ReadKeys(storage);
  FUZZ_CHECK(ReadKeys(storage) == before);
  if (!storage.BrokenFileName().isEmpty())
    FUZZ_CHECK(ReadFile(storage.BrokenFileName()) == fileBytes);

  const QString value = QString::fromUtf8(valueBytes);
  try {
    storage.WriteString(kWrittenKey, value);
  } catch (const EVorError&) {
    return 0;  // not saved: the file is left as it was
  }
  XmlStorage fresh;
  fresh.SetFileName(fileName);
  const QString expected = Storable(value);
  const QString reread = fresh.ReadString(kWrittenKey, QString());
  // A hand-made file may give the key child elements too: its text is then trimmed.
  FUZZ_CHECK(reread == expected || reread == expected.trimmed());
  FUZZ_CHECK(ReadKeys(fresh) == before);
  FUZZ_CHECK(fresh.BrokenFileName().isEmpty());
  return 0;
}
