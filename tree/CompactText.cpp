#include "CompactText.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "NibbleText.h"

namespace {

// The forms, in the order a text is given the first that fits it. The first three keep two
// characters a byte, each a four-bit number in the form's alphabet.
enum Form : quint8 { Hex, LowerHex, Digits, Latin1, Utf16 };

static_assert(int(Hex) == int(NibbleAlphabet::UpperHex) &&
              int(LowerHex) == int(NibbleAlphabet::LowerHex) &&
              int(Digits) == int(NibbleAlphabet::Digits));

bool IsNibbleForm(Form form) {
  return form <= Digits;
}

// A run of a block's bytes.
struct Run {
  const uchar* data = nullptr;
  qsizetype size = 0;
};

Form FormOf(const QString& text) {
  const bool even = text.size() % 2 == 0;
  // The alphabets every character so far belongs to; the two hexadecimal ones need an even
  // count.
  quint8 fits = even ? 0b111 : 1 << Digits;
  char16_t widest = 0;
  for (const QChar c : text) {
    fits &= NibbleAlphabetBitsOf(c.unicode());
    widest |= c.unicode();
  }
  if (widest > 0xFF) return Utf16;
  for (const Form form : {Hex, LowerHex, Digits})
    if (fits & (1 << form)) return form;
  return Latin1;
}

// Whether the upper-case hexadecimal digits at `digits` spell `bytes`.
bool SpellsBytes(const char16_t* digits, Run bytes) {
  for (qsizetype i = 0; i < bytes.size; ++i) {
    const uchar byte = bytes.data[i];
    if (digits[2 * i] != kNibbleAlphabets[Hex][byte >> 4] ||
        digits[2 * i + 1] != kNibbleAlphabets[Hex][byte & 0xf])
      return false;
  }
  return true;
}

}  // namespace

// The block's header, eight bytes; a shared beginning's block pointer (when `shares`) and
// the bytes follow it. A results tree holds two blocks a node: with the allocator's eight
// bytes, a block of an item's identifier or change key then fits the next smaller size.
struct TCompactText::Block {
  static constexpr quint32 kMaxBytes = (1u << 28) - 1;

  std::atomic<quint32> refs{1};
  quint32 bytes : 28 = 0;  // the block's own bytes
  quint32 form : 3 = Hex;
  quint32 shares : 1 = false;

  static constexpr size_t kPrefixAt = 8;  // the pointer's place, aligned for it

  const uchar* Bytes() const {
    return reinterpret_cast<const uchar*>(this) +
           (shares ? kPrefixAt + sizeof(Block*) : sizeof *this);
  }
  uchar* Bytes() { return const_cast<uchar*>(std::as_const(*this).Bytes()); }
  const Block* Prefix() const {
    return shares
               ? *reinterpret_cast<Block* const*>(reinterpret_cast<const char*>(this) + kPrefixAt)
               : nullptr;
  }
  // Bytes of the whole text, the shared beginning's included.
  qsizetype Total() const {
    const Block* prefix = Prefix();
    return qsizetype(bytes) + (prefix ? qsizetype(prefix->bytes) : 0);
  }
  // The text's bytes as up to two runs: the shared beginning's, then the block's own.
  std::pair<Run, Run> Runs() const {
    const Run own{Bytes(), qsizetype(bytes)};
    const Block* prefix = Prefix();
    if (!prefix) return {own, {}};
    return {{prefix->Bytes(), qsizetype(prefix->bytes)}, own};
  }

  static Block* Make(Form form, qsizetype size, Block* prefix) {
    static_assert(sizeof(Block) == 8 && kPrefixAt >= sizeof(Block));
    if (size > qsizetype(kMaxBytes)) throw std::length_error("a text too long to keep");
    const size_t header = prefix ? kPrefixAt + sizeof(Block*) : sizeof(Block);
    void* memory = ::operator new(header + size_t(size));
    Block* block = new (memory) Block;
    block->bytes = quint32(size);
    block->form = form;
    if (prefix) {
      block->shares = true;
      prefix->refs.fetch_add(1, std::memory_order_relaxed);
      std::memcpy(static_cast<char*>(memory) + kPrefixAt, &prefix, sizeof prefix);
    }
    return block;
  }
  static void Acquire(Block* block) {
    if (block) block->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Block* block) {
    while (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Block* prefix = const_cast<Block*>(block->Prefix());
      block->~Block();
      ::operator delete(block);
      block = prefix;
    }
  }
};

TCompactText::TCompactText(const QString& text) : TCompactText(text, TCompactText()) {}

TCompactText::TCompactText(const QString& text, const TCompactText& prefix) {
  if (text.isEmpty()) return;
  const Form form = FormOf(text);
  const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
  if (IsNibbleForm(form)) {
    // Only identifiers share: they are the upper-case ones.
    Block* shared = form == Hex ? prefix.block_ : nullptr;
    const qsizetype total = (text.size() + 1) / 2;
    const bool shares = shared && shared->form == Hex && !shared->shares &&
                        qsizetype(shared->bytes) <= total &&
                        SpellsBytes(chars, {shared->Bytes(), qsizetype(shared->bytes)});
    if (shares && qsizetype(shared->bytes) == total) {
      Block::Acquire(shared);
      block_ = shared;
      return;
    }
    const qsizetype skipped = shares ? qsizetype(shared->bytes) : 0;
    block_ = Block::Make(form, total - skipped, shares ? shared : nullptr);
    PackNibbles(chars + 2 * skipped, text.size() - 2 * skipped, NibbleAlphabet(form),
                block_->Bytes());
    return;
  }
  if (form == Latin1) {
    block_ = Block::Make(Latin1, text.size(), nullptr);
    uchar* out = block_->Bytes();
    for (qsizetype i = 0; i < text.size(); ++i) out[i] = uchar(chars[i]);
    return;
  }
  block_ = Block::Make(Utf16, text.size() * 2, nullptr);
  std::memcpy(block_->Bytes(), chars, size_t(text.size()) * 2);
}

TCompactText::TCompactText(const TCompactText& other) noexcept : block_(other.block_) {
  Block::Acquire(block_);
}

TCompactText& TCompactText::operator=(const TCompactText& other) noexcept {
  Block::Acquire(other.block_);
  Block::Release(block_);
  block_ = other.block_;
  return *this;
}

TCompactText& TCompactText::operator=(TCompactText&& other) noexcept {
  if (this != &other) {
    Block::Release(block_);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

TCompactText::~TCompactText() {
  Block::Release(block_);
}

qsizetype TCompactText::size() const {
  if (!block_) return 0;
  const auto form = Form(block_->form);
  if (IsNibbleForm(form)) {
    const auto [first, second] = block_->Runs();
    const Run& last = second.size > 0 ? second : first;
    const bool odd = form == Digits && (last.data[last.size - 1] & 0xf) == kNoNibble;
    return block_->Total() * 2 - (odd ? 1 : 0);
  }
  return form == Latin1 ? block_->Total() : block_->Total() / 2;
}

qsizetype TCompactText::OwnBytes() const {
  return block_ ? qsizetype(block_->bytes) : 0;
}

QString TCompactText::ToString() const {
  if (!block_) return {};
  const auto [first, second] = block_->Runs();
  const auto form = Form(block_->form);
  if (IsNibbleForm(form)) {
    QString text(size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    auto* const end = out + text.size();
    const char16_t* alphabet = NibbleChars(NibbleAlphabet(form));
    for (const Run run : {first, second}) {
      for (qsizetype i = 0; i < run.size; ++i) {
        *out++ = alphabet[run.data[i] >> 4];
        if (out != end) *out++ = alphabet[run.data[i] & 0xf];
      }
    }
    return text;
  }
  if (form == Latin1)
    return QString::fromLatin1(reinterpret_cast<const char*>(first.data), first.size);
  return QString(reinterpret_cast<const QChar*>(first.data), first.size / 2);
}

bool TCompactText::Equals(const TCompactText& other) const {
  const Block* a = block_;
  const Block* b = other.block_;
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->form != b->form || a->Total() != b->Total()) return false;
  // Two runs each, split at different places: compare piece by piece.
  const auto [a1, a2] = a->Runs();
  const auto [b1, b2] = b->Runs();
  Run x[] = {a1, a2};
  Run y[] = {b1, b2};
  int i = 0;
  int j = 0;
  while (i < 2 && j < 2) {
    if (x[i].size == 0) {
      ++i;
      continue;
    }
    if (y[j].size == 0) {
      ++j;
      continue;
    }
    const qsizetype n = qMin(x[i].size, y[j].size);
    if (std::memcmp(x[i].data, y[j].data, size_t(n)) != 0) return false;
    x[i] = {x[i].data + n, x[i].size - n};
    y[j] = {y[j].data + n, y[j].size - n};
  }
  return true;
}

bool TCompactText::Equals(const QString& text) const {
  if (!block_) return text.isEmpty();
  const qsizetype count = size();
  if (count != text.size()) return false;
  const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
  const auto [first, second] = block_->Runs();
  const auto form = Form(block_->form);
  if (IsNibbleForm(form)) {
    const char16_t* alphabet = NibbleChars(NibbleAlphabet(form));
    qsizetype at = 0;
    for (const Run run : {first, second}) {
      for (qsizetype i = 0; i < run.size; ++i) {
        if (chars[at++] != alphabet[run.data[i] >> 4]) return false;
        if (at < count && chars[at++] != alphabet[run.data[i] & 0xf]) return false;
      }
    }
    return true;
  }
  if (form == Latin1) {
    for (qsizetype i = 0; i < first.size; ++i)
      if (chars[i] != first.data[i]) return false;
    return true;
  }
  return std::memcmp(chars, first.data, size_t(first.size)) == 0;
}

// FNV-1a over the form and the whole text's bytes, the same however a block shares them.
size_t TCompactText::Hash(size_t seed) const {
  quint64 hash = 14695981039346656037ULL ^ seed;
  const auto mix = [&hash](uchar byte) { hash = (hash ^ byte) * 1099511628211ULL; };
  if (!block_) return size_t(hash);
  mix(uchar(block_->form) + 1);
  const auto [first, second] = block_->Runs();
  for (const Run run : {first, second})
    for (qsizetype i = 0; i < run.size; ++i) mix(run.data[i]);
  return size_t(hash);
}
