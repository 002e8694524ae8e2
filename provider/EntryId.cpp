#include "EntryId.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstring>

#include "VorError.h"

namespace {

// Upper-case hexadecimal of the bytes, appended to `out`.
void AppendHex(QString& out, const QByteArray& bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const qsizetype start = out.size();
  out.resize(start + bytes.size() * 2);
  char16_t* digit = reinterpret_cast<char16_t*>(out.data()) + start;
  for (const char byte : bytes) {
    *digit++ = kDigits[(uchar(byte) >> 4) & 0xf];
    *digit++ = kDigits[uchar(byte) & 0xf];
  }
}

QString Hex(const QByteArray& bytes) {
  QString hex;
  AppendHex(hex, bytes);
  return hex;
}

[[noreturn]] void ThrowInvalid(const QString& entryId) {
  throw EVorError(QStringLiteral("Invalid entry ID: %1").arg(entryId.left(200)));
}

// The value of an upper-case hexadecimal digit, else -1: identifiers are written in
// upper case, and a lower-case one would not survive the round trip.
int UpperHexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an identifier's even-sized text; throws for any other digit. `ascii` tells
// whether every byte is below 0x80.
QByteArray DecodeUpperHex(const QString& text, bool* ascii) {
  QByteArray bytes(text.size() / 2, Qt::Uninitialized);
  const char16_t* const digits = reinterpret_cast<const char16_t*>(text.constData());
  char* const out = bytes.data();
  int high = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const int upper = UpperHexValue(digits[2 * i]);
    const int lower = UpperHexValue(digits[2 * i + 1]);
    if ((upper | lower) < 0) ThrowInvalid(text);
    high |= upper;
    out[i] = char(upper << 4 | lower);
  }
  *ascii = high < 8;
  return bytes;
}

bool IsHexText(const QString& text) {
  if (text.isEmpty() || text.size() % 2 != 0) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool hex = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
    if (!hex) return false;
  }
  return true;
}

bool IsSafeRelPath(const QString& rel) {
  if (rel.isEmpty() || rel == QLatin1String(".")) return true;
  if (rel.startsWith(QLatin1Char('/'))) return false;
  const QStringList parts = rel.split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  }
  return true;
}

bool IsSafeFileName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.startsWith(QLatin1Char('.'));
}

// A part key: hexadecimal digest, '.', a number.
bool IsPartKey(const QString& key) {
  const qsizetype dot = key.indexOf(QLatin1Char('.'));
  if (dot <= 0 || dot + 1 >= key.size() || !IsHexText(key.left(dot))) return false;
  for (qsizetype i = dot + 1; i < key.size(); ++i)
    if (!key[i].isDigit() || key[i].unicode() > 127) return false;
  return true;
}

// A file's name, or for an item inside a file of many, the file's name, '/' and its key.
bool IsSafeUnique(const QString& unique) {
  const qsizetype slash = unique.indexOf(QLatin1Char('/'));
  if (slash < 0) return IsSafeFileName(unique);
  return IsSafeFileName(unique.left(slash)) && IsPartKey(unique.mid(slash + 1));
}

}  // namespace

QString StoreEntryId(const QString& root) {
  return Hex(root.toUtf8());
}

QString FolderEntryId(const QString& root, const QString& relPath) {
  return FolderEntryIdInStore(StoreEntryId(root), relPath);
}

QString FolderEntryIdInStore(const QString& storeEntryId, const QString& relPath) {
  QString id = storeEntryId;
  id += QLatin1String("00");
  AppendHex(id, relPath.toUtf8());
  return id;
}

QString ItemEntryId(const QString& root, const QString& relPath, const QString& unique) {
  return ItemEntryIdInFolder(FolderEntryId(root, relPath), unique);
}

QString ItemEntryIdInFolder(const QString& folderEntryId, const QString& unique) {
  // Written straight into one text: a search asks for one identifier per row.
  const QByteArray utf8 = unique.toUtf8();
  QString id;
  id.reserve(folderEntryId.size() + 2 + utf8.size() * 2);
  id += folderEntryId;
  id += QLatin1String("00");
  AppendHex(id, utf8);
  return id;
}

DecodedEntryId DecodeEntryId(const QString& entryId) {
  if (entryId.isEmpty() || entryId.size() % 2 != 0 || entryId.size() > 64 * 1024)
    ThrowInvalid(entryId);
  bool ascii = true;
  const QByteArray bytes = DecodeUpperHex(entryId, &ascii);
  // The root, the folder path and the unique part, separated by zero bytes.
  std::array<QString, 3> parts;
  qsizetype count = 0;
  for (qsizetype at = 0; at <= bytes.size(); ++count) {
    if (count == qsizetype(parts.size())) ThrowInvalid(entryId);
    const char* const zero =
        static_cast<const char*>(std::memchr(bytes.constData() + at, 0, size_t(bytes.size() - at)));
    const qsizetype end = zero ? zero - bytes.constData() : bytes.size();
    const QByteArrayView part(bytes.constData() + at, end - at);
    parts[size_t(count)] = ascii ? QString::fromLatin1(part) : QString::fromUtf8(part);
    at = end + 1;
  }
  DecodedEntryId decoded;
  decoded.root = std::move(parts[0]);
  if (!decoded.root.startsWith(QLatin1Char('/'))) ThrowInvalid(entryId);
  if (count >= 2) {
    decoded.kind = DecodedEntryId::Folder;
    decoded.relPath = std::move(parts[1]);
    if (!IsSafeRelPath(decoded.relPath)) ThrowInvalid(entryId);
  }
  if (count == 3) {
    decoded.kind = DecodedEntryId::Item;
    decoded.unique = std::move(parts[2]);
    if (!IsSafeUnique(decoded.unique)) ThrowInvalid(entryId);
  }
  // Texts that do not survive the round trip (invalid UTF-8) are not ours. ASCII bytes in
  // upper-case digits always do: a removal decodes one identifier per item.
  if (ascii) return decoded;
  const QString again = decoded.kind == DecodedEntryId::Store ? StoreEntryId(decoded.root)
                        : decoded.kind == DecodedEntryId::Folder
                            ? FolderEntryId(decoded.root, decoded.relPath)
                            : ItemEntryId(decoded.root, decoded.relPath, decoded.unique);
  if (again != entryId) ThrowInvalid(entryId);
  return decoded;
}
