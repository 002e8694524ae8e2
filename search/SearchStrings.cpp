#include "SearchStrings.h"

#include <unicode/ucol.h>
#include <unicode/uversion.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <cstring>

// The collation key of a string under the default locale's case-insensitive comparison,
// set up as QCollator sets up its collator (normalisation on, secondary strength, no
// numeric mode, punctuation not ignorable). The C locale and a locale the collation
// library cannot open compare by Unicode case folding, as QCollator does there.
class TCollationKey {
 public:
  explicit TCollationKey(const QLocale& locale) : locale_(locale) {
    if (locale.language() == QLocale::C) return;
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = locale.bcp47Name().toLatin1().replace('-', '_');
    collator_ = ucol_open(name.constData(), &status);
    if (U_FAILURE(status)) {
      collator_ = nullptr;
      return;
    }
    Set(UCOL_NORMALIZATION_MODE, UCOL_ON);
    Set(UCOL_STRENGTH, UCOL_SECONDARY);
    Set(UCOL_NUMERIC_COLLATION, UCOL_OFF);
    Set(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE);
  }
  ~TCollationKey() {
    if (collator_) ucol_close(collator_);
  }
  TCollationKey(const TCollationKey&) = delete;
  TCollationKey& operator=(const TCollationKey&) = delete;

  const QLocale& Locale() const { return locale_; }

  // The locale and the collation library's version of its rules, or the case folding
  // used without a collator.
  QByteArray Name() const {
    QByteArray name = locale_.bcp47Name().toLatin1();
    if (!collator_) return name + " folded " + qVersion();
    UVersionInfo version;
    ucol_getVersion(collator_, version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return name + " icu " + text + " secondary";
  }

  // The key bytes; equal bytes exactly when the strings compare equal. The empty string
  // equals only itself (QCollator says so before asking the collation at all).
  QByteArrayView Key(const QString& text) {
    buffer_.resize(1);
    buffer_[0] = text.isEmpty() ? '\0' : '\1';
    if (text.isEmpty()) return buffer_;
    if (!collator_) {
      const QString folded = text.toCaseFolded();
      buffer_.append(reinterpret_cast<const char*>(folded.utf16()), folded.size() * 2);
      return buffer_;
    }
    const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
    const int capacity = int(16 + text.size() + text.size() / 2);
    buffer_.resize(1 + capacity);
    int size = ucol_getSortKey(collator_, chars, int(text.size()),
                               reinterpret_cast<uint8_t*>(buffer_.data() + 1), capacity);
    if (size > capacity) {
      buffer_.resize(1 + size);
      size = ucol_getSortKey(collator_, chars, int(text.size()),
                             reinterpret_cast<uint8_t*>(buffer_.data() + 1), size);
    }
    buffer_.resize(1 + size);
    return buffer_;
  }

 private:
  void Set(UColAttribute attribute, UColAttributeValue value) {
    UErrorCode status = U_ZERO_ERROR;
    ucol_setAttribute(collator_, attribute, value, &status);
  }

  QLocale locale_;
  UCollator* collator_ = nullptr;
  QByteArray buffer_;
};

namespace {

constexpr char kHexTag = 'H';
constexpr char kTextTag = 'U';
constexpr char kReferenceTag = 'R';
constexpr char kFolderTag = 'F';

bool IsUpperHex(QStringView text) {
  if (text.isEmpty() || text.size() % 2 != 0) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F'))) return false;
  }
  return true;
}

int NibbleOf(char16_t digit) {
  return digit <= '9' ? digit - '0' : digit - 'A' + 10;
}

// `bytes` as upper-case hexadecimal digits after `prefix`, made in one piece.
QString HexText(const QString& prefix, const char* bytes, size_t size) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  QString text(prefix.size() + qsizetype(size) * 2, Qt::Uninitialized);
  auto* out = reinterpret_cast<char16_t*>(text.data());
  std::memcpy(out, prefix.utf16(), size_t(prefix.size()) * 2);
  out += prefix.size();
  for (size_t i = 0; i < size; ++i) {
    const auto byte = uchar(bytes[i]);
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 15];
  }
  return text;
}

// Writes the bytes upper-case hexadecimal `digits` spell (IsUpperHex) without a copy of them;
// returns the end of what it wrote.
char* PutHexBytes(char* out, QStringView digits) {
  const char16_t* at = digits.utf16();
  for (qsizetype i = 0; i < digits.size(); i += 2)
    *out++ = char(NibbleOf(at[i]) << 4 | NibbleOf(at[i + 1]));
  return out;
}

}  // namespace

TSearchStrings::TSearchStrings() : key_(std::make_unique<TCollationKey>(QLocale())) {}

TSearchStrings::~TSearchStrings() = default;

void TSearchStrings::Clear() {
  // Release the memory of a large scope, not only its contents.
  std::vector<quint32>().swap(slots_);
  digests_.Release();
  ids_.Release();
  std::vector<QString>().swap(folderIds_);
  if (key_->Locale() != QLocale()) {
    key_ = std::make_unique<TCollationKey>(QLocale());
    recent_.Clear();
  }
}

TSearchStrings::TDigest TSearchStrings::DigestOf(const QString& searchString) const {
  const size_t slot = TRecentDigests::SlotOf(searchString);
  if (const TDigest* known = recent_.Find(slot, searchString)) return *known;
  const TDigest digest = KeyDigestOf(searchString);
  recent_.Keep(slot, searchString, digest);
  return digest;
}

TSearchStrings::TDigest TSearchStrings::KeyDigestOf(const QString& searchString) const {
  // One hasher for every string: a new one, and its result's copy, for each would cost two
  // allocations a string.
  hasher_.reset();
  hasher_.addData(key_->Key(searchString));
  const QByteArrayView hash = hasher_.resultView();
  TDigest digest;
  std::memcpy(digest.data(), hash.data(), sizeof digest);
  return digest;
}

// The length and three stretches of the characters (the start, the middle and the end), not
// all of them: a slot's string is compared whole before its digest is used.
size_t TSearchStrings::TRecentDigests::SlotOf(const QString& text) {
  constexpr qsizetype kStretch = 16;
  const QStringView view(text);
  size_t hash = qHash(view.size());
  const auto mix = [&](QStringView part) {
    hash = qHashBits(part.utf16(), size_t(part.size()) * sizeof(char16_t), hash);
  };
  if (view.size() <= 3 * kStretch) {
    mix(view);
  } else {
    mix(view.first(kStretch));
    mix(view.sliced(view.size() / 2, kStretch));
    mix(view.last(kStretch));
  }
  return hash & (kSlots - 1);
}

const TSearchStrings::TDigest* TSearchStrings::TRecentDigests::Find(size_t slot,
                                                                    const QString& text) const {
  if (slots_.empty() || text.size() > kMaxChars) return nullptr;
  const TEntry& entry = slots_[slot];
  return entry.used && entry.text == text ? &entry.digest : nullptr;
}

void TSearchStrings::TRecentDigests::Keep(size_t slot, const QString& text, const TDigest& digest) {
  if (text.size() > kMaxChars) return;
  if (slots_.empty()) slots_.resize(kSlots);
  TEntry& entry = slots_[slot];
  // The caller's characters are shared when their block is its own and not much larger;
  // else copied (a string of characters it does not own has no capacity).
  if (text.capacity() >= text.size() && text.capacity() <= kMaxChars) {
    entry.text = text;
  } else {
    entry.text = QString(text.constData(), text.size());
  }
  entry.digest = digest;
  entry.used = true;
}

void TSearchStrings::TRecentDigests::Clear() {
  std::vector<TEntry>().swap(slots_);
}

std::optional<QString> TSearchStrings::Find(const QString& searchString) const {
  if (slots_.empty()) return std::nullopt;
  const quint32 slot = slots_[SlotOf(Kept(DigestOf(searchString)))];
  if (slot == 0) return std::nullopt;
  return FirstAt(slot - 1).entryId;
}

// The digests are uniformly distributed: their first word is a hash already.
size_t TSearchStrings::SlotOf(const TKeptDigest& digest) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = size_t(digest[0]) & mask;; at = (at + 1) & mask) {
    const quint32 slot = slots_[at];
    if (slot == 0 || digests_[slot - 1] == digest) return at;
  }
}

void TSearchStrings::Grow() {
  std::vector<quint32> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  for (const quint32 slot : old) {
    if (slot != 0) slots_[SlotOf(digests_[slot - 1])] = slot;
  }
}

QByteArray TSearchStrings::CollationName() const {
  return key_->Name();
}

std::optional<QString> TSearchStrings::FindOrAdd(const QString& searchString,
                                                 const QString& entryId, quint32* number) {
  return FindOrAdd(DigestOf(searchString), entryId, number);
}

std::optional<QString> TSearchStrings::FindOrAdd(const TDigest& digest, const QString& entryId,
                                                 quint32* number) {
  const auto known = FindOrInsert(digest, number, [&] { StoreEntryID(entryId); });
  if (!known) return std::nullopt;
  return FirstAt(*known).entryId;
}

std::optional<QString> TSearchStrings::FindOrAdd(const TDigest& digest, const QString& entryId,
                                                 quint32 folder, const QString& folderEntryId,
                                                 quint32* number) {
  const auto known = FindOrInsert(digest, number, [&] {
    if (!StoreInFolder(entryId, folder, folderEntryId)) StoreEntryID(entryId);
  });
  if (!known) return std::nullopt;
  return FirstAt(*known).entryId;
}

bool TSearchStrings::FindOrAddInFolder(const TDigest& digest, const QString& entryId,
                                       quint32 folder, const QString& folderEntryId,
                                       quint32* number) {
  return FindOrInsert(digest, number,
                      [&] {
                        if (!StoreInFolder(entryId, folder, folderEntryId)) StoreEntryID(entryId);
                      })
      .has_value();
}

std::optional<TSearchStrings::TFirst> TSearchStrings::FindOrAddReference(const TDigest& digest,
                                                                         quint64 reference,
                                                                         quint32* number) {
  const auto known = FindOrInsert(digest, number, [&] { StoreReference(reference); });
  if (!known) return std::nullopt;
  return FirstAt(*known);
}

template <typename Store>
std::optional<quint32> TSearchStrings::FindOrInsert(const TDigest& digest, quint32* number,
                                                    Store&& store) {
  if ((digests_.size() + 1) * 2 > slots_.size()) Grow();
  const size_t at = SlotOf(Kept(digest));
  if (slots_[at] != 0) {
    if (number) *number = slots_[at] - 1;
    return slots_[at] - 1;
  }
  const auto added = quint32(digests_.size());
  // The first item first: should keeping it fail, nothing of the string is kept.
  store();
  try {
    digests_.push_back(Kept(digest));
  } catch (...) {
    ids_.RemoveLast();
    throw;
  }
  slots_[at] = added + 1;
  if (number) *number = added;
  return std::nullopt;
}

void TSearchStrings::StoreEntryID(const QString& entryId) {
  if (IsUpperHex(entryId)) {
    char* at = ids_.Add(1 + size_t(entryId.size()) / 2);
    *at = kHexTag;
    PutHexBytes(at + 1, entryId);
  } else {
    const size_t bytes = size_t(entryId.size()) * 2;
    char* at = ids_.Add(1 + bytes);
    *at = kTextTag;
    if (bytes > 0) std::memcpy(at + 1, entryId.utf16(), bytes);
  }
}

bool TSearchStrings::StoreInFolder(const QString& entryId, quint32 folder,
                                   const QString& folderEntryId) {
  if (folder >= folderIds_.size()) folderIds_.resize(size_t(folder) + 1);
  QString& known = folderIds_[folder];
  if (known.isEmpty() && IsUpperHex(folderEntryId)) known = folderEntryId;
  if (known.isEmpty() || known != folderEntryId || entryId.size() <= known.size() ||
      !entryId.startsWith(known))
    return false;
  const QStringView rest = QStringView(entryId).mid(known.size());
  if (!IsUpperHex(rest)) return false;
  char* at = ids_.Add(1 + sizeof folder + size_t(rest.size()) / 2);
  *at = kFolderTag;
  std::memcpy(at + 1, &folder, sizeof folder);
  PutHexBytes(at + 1 + sizeof folder, rest);
  return true;
}

void TSearchStrings::StoreReference(quint64 reference) {
  char* at = ids_.Add(1 + sizeof reference);
  *at = kReferenceTag;
  std::memcpy(at + 1, &reference, sizeof reference);
}

TSearchStrings::TFirst TSearchStrings::FirstAt(quint32 number) const {
  const QByteArrayView kept = ids_.At(number);
  const char* data = kept.data() + 1;
  const size_t size = size_t(kept.size()) - 1;
  switch (kept[0]) {
    case kHexTag:
      return {HexText(QString(), data, size), {}};
    case kFolderTag: {
      quint32 folder = 0;
      std::memcpy(&folder, data, sizeof folder);
      return {HexText(folderIds_[folder], data + sizeof folder, size - sizeof folder), {}};
    }
    case kReferenceTag: {
      quint64 reference = 0;
      std::memcpy(&reference, data, sizeof reference);
      return {QString(), reference};
    }
    default:
      return {QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2)), {}};
  }
}
