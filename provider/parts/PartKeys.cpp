#include "PartKeys.h"

#include <algorithm>
#include <deque>

QString NumberedPartKey(const QByteArray& digest, int number) {
  // Written out by hand: a folder's listing makes one per message.
  static const char kHex[] = "0123456789ABCDEF";
  QString key(digest.size() * 2, Qt::Uninitialized);
  QChar* out = key.data();
  for (const char byte : digest) {
    *out++ = QLatin1Char(kHex[uchar(byte) >> 4]);
    *out++ = QLatin1Char(kHex[uchar(byte) & 15]);
  }
  return key + QLatin1Char('.') + QString::number(number);
}

namespace {

QString NumberedKey(const QByteArray& digest, int number) {
  return NumberedPartKey(digest, number);
}

bool KeptAsListed(const PartedFile& file, const PartHistory& history) {
  if (history.stamp != file.stamp || history.keys.size() != file.parts.size()) return false;
  for (size_t i = 0; i < file.parts.size(); ++i)
    if (history.keys[i].second != file.parts[i].digest) return false;
  return true;
}

void Remember(const PartedFile& file, PartHistory& history) {
  history.stamp = file.stamp;
  history.keys.clear();
  history.keys.reserve(file.parts.size());
  for (const FilePart& part : file.parts) history.keys.emplace_back(part.key, part.digest);
}

}  // namespace

void AssignPartKeys(PartedFile& file, PartHistory& history) {
  if (KeptAsListed(file, history)) {
    for (size_t i = 0; i < file.parts.size(); ++i) file.parts[i].key = history.keys[i].first;
    return;
  }
  if (file.parts.size() == 1 && !file.keyEveryPart) {
    // A file of one item is named by its name alone, as any file is; the item keeps a key
    // only when it had one and still has its bytes.
    QString key;
    for (const auto& [known, digest] : history.keys)
      if (digest == file.parts.front().digest) {
        key = known;
        break;
      }
    file.parts.front().key = key;
    for (const auto& [known, digest] : history.keys)
      if (known != key) history.retired.insert(known);
    Remember(file, history);
    return;
  }
  QHash<QByteArray, std::deque<QString>> remembered;
  QSet<QString> blocked = history.retired + history.reserved;
  for (const auto& [key, digest] : history.keys) {
    remembered[digest].push_back(key);
    blocked.insert(key);
  }
  // Per digest, the last number looked at: every number up to it is blocked or was given in
  // this loop, so the keys given need no set of their own.
  QHash<QByteArray, int> lastNumber;
  lastNumber.reserve(qsizetype(file.parts.size()));
  for (FilePart& part : file.parts) {
    auto known = remembered.find(part.digest);
    if (known != remembered.end() && !known->empty()) {
      part.key = known->front();
      known->pop_front();
      continue;
    }
    int& number = lastNumber[part.digest];
    do {
      part.key = NumberedKey(part.digest, ++number);
    } while (blocked.contains(part.key));
  }
  // Remembered keys that no part took name nothing from now on.
  for (const std::deque<QString>& left : std::as_const(remembered))
    for (const QString& key : left) history.retired.insert(key);
  Remember(file, history);
}

QString NextPartKey(const PartHistory& history, const QByteArray& digest) {
  QSet<QString> taken = history.retired + history.reserved;
  for (const auto& [key, known] : history.keys)
    if (known == digest) taken.insert(key);
  int number = 1;
  while (taken.contains(NumberedKey(digest, number))) ++number;
  return NumberedKey(digest, number);
}

void CarryPartKeys(const PartedFile& before, PartedFile& after, const std::vector<int>& from,
                   PartHistory& history) {
  if (from.size() != after.parts.size()) {
    for (const FilePart& part : before.parts) history.retired.insert(part.key);
    history.keys.clear();
    AssignPartKeys(after, history);
    return;
  }
  std::vector<bool> kept(before.parts.size(), false);
  std::vector<bool> carried(after.parts.size(), false);
  for (size_t i = 0; i < after.parts.size(); ++i) {
    const int source = from[i];
    if (source >= 0 && size_t(source) < before.parts.size()) {
      after.parts[i].key = before.parts[size_t(source)].key;
      kept[size_t(source)] = true;
      carried[i] = true;
    }
  }
  for (size_t k = 0; k < before.parts.size(); ++k)
    if (!kept[k]) history.retired.insert(before.parts[k].key);
  // Parts that came from none (not made by the provider's writes today) get fresh keys.
  if (std::find(carried.begin(), carried.end(), false) != carried.end()) {
    QSet<QString> taken = history.retired + history.reserved;
    for (const FilePart& part : after.parts) taken.insert(part.key);
    for (size_t i = 0; i < after.parts.size(); ++i) {
      if (carried[i]) continue;
      FilePart& part = after.parts[i];
      int number = 1;
      while (taken.contains(NumberedKey(part.digest, number))) ++number;
      part.key = NumberedKey(part.digest, number);
      taken.insert(part.key);
    }
  }
  Remember(after, history);
}
