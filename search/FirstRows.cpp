#include "FirstRows.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlockSize = 64 * 1024;

bool IsLatin1(const QString& text) {
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// A text's header: its length in characters, shifted, and whether UTF-16 follows.
quint32 HeaderOf(const QString& text, bool latin1) {
  return quint32(text.size()) << 1 | (latin1 ? 0 : 1);
}

size_t BytesOf(const QString& text, bool latin1) {
  return sizeof(quint32) + size_t(text.size()) * (latin1 ? 1 : 2);
}

}  // namespace

void TFirstRows::Put(quint32 number, const TRow& row) {
  const bool subjectLatin1 = IsLatin1(row.subject);
  const bool keyLatin1 = IsLatin1(row.changeKey);
  const size_t bytes = BytesOf(row.subject, subjectLatin1) + BytesOf(row.changeKey, keyLatin1);
  // The row's texts stay in one block: a new one when they do not fit (one of their own
  // size when they are larger than a block).
  if (blocks_.empty() || used_ + bytes > blockSize_) {
    blockSize_ = std::max(bytes, kBlockSize);
    blocks_.push_back(std::make_unique<char[]>(blockSize_));
    used_ = 0;
  }
  if (rows_.size() <= number) rows_.resize(size_t(number) + 1);
  TKept& kept = rows_[number];
  kept = {row.creationTime,
          row.lastModificationTime,
          row.size,
          row.heldNumber,
          quint32(blocks_.size() - 1),
          quint16(used_),
          true};
  Append(row.subject, subjectLatin1);
  Append(row.changeKey, keyLatin1);
}

void TFirstRows::Append(const QString& text, bool latin1) {
  char* out = blocks_.back().get() + used_;
  const quint32 header = HeaderOf(text, latin1);
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  if (latin1) {
    for (const QChar c : text) *out++ = char(c.unicode());
  } else {
    std::memcpy(out, text.constData(), size_t(text.size()) * 2);
  }
  used_ += BytesOf(text, latin1);
}

QString TFirstRows::Read(const char*& at) const {
  quint32 header = 0;
  std::memcpy(&header, at, sizeof header);
  at += sizeof header;
  const qsizetype size = qsizetype(header >> 1);
  QString text;
  if (header & 1) {
    text = QString(reinterpret_cast<const QChar*>(at), size);
    at += size * 2;
  } else {
    text = QString::fromLatin1(at, size);
    at += size;
  }
  return text;
}

std::optional<TFirstRows::TRow> TFirstRows::Take(quint32 number) {
  if (number >= rows_.size() || !rows_[number].present) return std::nullopt;
  TKept& kept = rows_[number];
  kept.present = false;
  const char* at = blocks_[kept.block].get() + kept.offset;
  TRow row;
  row.subject = Read(at);
  row.changeKey = Read(at);
  row.creationTime = kept.creationTime;
  row.lastModificationTime = kept.lastModificationTime;
  row.size = kept.size;
  row.heldNumber = kept.heldNumber;
  return row;
}

void TFirstRows::Clear() {
  std::deque<TKept>().swap(rows_);
  blocks_.clear();
  blocks_.shrink_to_fit();
  blockSize_ = used_ = 0;
}
