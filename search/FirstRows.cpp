#include "FirstRows.h"

#include <algorithm>
#include <cstring>

#include "NibbleText.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// How a text is kept: change keys (digits and dashes, or a digest's lower-case hexadecimal)
// two characters a byte, other texts of Latin-1 characters a byte a character, the rest in
// UTF-16. A text's header holds its length in characters, shifted, and its form.
enum Form : quint32 { Latin1, Utf16, Digits, LowerHex };
constexpr quint32 kFormBits = 2;

// The alphabet of a two-characters-a-byte form.
NibbleAlphabet AlphabetOf(Form form) {
  return form == Digits ? NibbleAlphabet::Digits : NibbleAlphabet::LowerHex;
}

Form FormOf(const QString& text) {
  // The alphabets every character so far belongs to (an empty text fits none).
  quint8 fits = text.isEmpty() ? 0 : 0xFF;
  char16_t widest = 0;
  for (const QChar c : text) {
    fits &= NibbleAlphabetBitsOf(c.unicode());
    widest |= c.unicode();
  }
  if (widest > 0xFF) return Utf16;
  if (fits & (1 << int(AlphabetOf(Digits)))) return Digits;
  if (fits & (1 << int(AlphabetOf(LowerHex)))) return LowerHex;
  return Latin1;
}

size_t BytesOf(const QString& text, Form form) {
  const auto size = size_t(text.size());
  switch (form) {
    case Latin1:
      return sizeof(quint32) + size;
    case Utf16:
      return sizeof(quint32) + size * 2;
    default:
      return sizeof(quint32) + (size + 1) / 2;
  }
}

}  // namespace

void TFirstRows::Put(quint32 number, const TRow& row) {
  const Form subjectForm = FormOf(row.subject);
  const Form keyForm = FormOf(row.changeKey);
  const size_t bytes = BytesOf(row.subject, subjectForm) + BytesOf(row.changeKey, keyForm);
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
  Append(row.subject, subjectForm);
  Append(row.changeKey, keyForm);
}

void TFirstRows::Append(const QString& text, quint32 form) {
  char* out = blocks_.back().get() + used_;
  const quint32 header = quint32(text.size()) << kFormBits | form;
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  switch (Form(form)) {
    case Latin1:
      for (const QChar c : text) *out++ = char(c.unicode());
      break;
    case Utf16:
      std::memcpy(out, text.constData(), size_t(text.size()) * 2);
      break;
    default:
      PackNibbles(reinterpret_cast<const char16_t*>(text.constData()), text.size(),
                  AlphabetOf(Form(form)), reinterpret_cast<uchar*>(out));
  }
  used_ += BytesOf(text, Form(form));
}

QString TFirstRows::Read(const char*& at) const {
  quint32 header = 0;
  std::memcpy(&header, at, sizeof header);
  at += sizeof header;
  const auto size = qsizetype(header >> kFormBits);
  const auto form = Form(header & ((1u << kFormBits) - 1));
  QString text;
  switch (form) {
    case Latin1:
      text = QString::fromLatin1(at, size);
      at += size;
      break;
    case Utf16:
      text = QString(reinterpret_cast<const QChar*>(at), size);
      at += size * 2;
      break;
    default: {
      const char16_t* alphabet = NibbleChars(AlphabetOf(form));
      text.resize(size);
      QChar* out = text.data();
      for (qsizetype i = 0; i < size; ++i) {
        const auto byte = uchar(at[i / 2]);
        out[i] = QChar(alphabet[i % 2 == 0 ? byte >> 4 : byte & 15]);
      }
      at += (size + 1) / 2;
    }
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
