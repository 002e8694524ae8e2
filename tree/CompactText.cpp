#include "CompactText.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace {

enum Form : quint8 { Hex, Latin1, Utf16 };

// A run of a block's bytes.
struct Run {
  const uchar* data = nullptr;
  qsizetype size = 0;
};

int UpperHexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char16_t kDigits[] = u"0123456789ABCDEF";

Form FormOf(const QString& text) {
  bool hex = text.size() % 2 == 0;
  for (const QChar c : text) {
    if (c.unicode() > 0xFF) return Utf16;
    if (hex && UpperHexValue(c.unicode()) < 0) hex = false;
  }
  return hex ? Hex : Latin1;
}

// Whether the hexadecimal digits at `digits` spell `bytes`.
bool SpellsBytes(const char16_t* digits, Run bytes) {
  for (qsizetype i = 0; i < bytes.size; ++i) {
    const uchar byte = bytes.data[i];
    if (digits[2 * i] != kDigits[byte >> 4] || digits[2 * i + 1] != kDigits[byte & 0xf])
      return false;
  }
  return true;
}

}  // namespace

// The block's header; a shared beginning's block pointer (when `shares`) and the bytes
// follow it.
struct TCompactText::Block {
  std::atomic<quint32> refs{1};
  quint32 bytes = 0;  // the block's own bytes
  Form form = Hex;
  bool shares = false;

  static constexpr size_t kPrefixAt = 16;  // the pointer's place, aligned for it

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
    static_assert(kPrefixAt >= sizeof(Block));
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

namespace {

void DecodeHex(const char16_t* digits, qsizetype bytes, uchar* out) {
  for (qsizetype i = 0; i < bytes; ++i)
    out[i] = uchar(UpperHexValue(digits[2 * i]) << 4 | UpperHexValue(digits[2 * i + 1]));
}

}  // namespace

TCompactText::TCompactText(const QString& text) : TCompactText(text, TCompactText()) {}

TCompactText::TCompactText(const QString& text, const TCompactText& prefix) {
  if (text.isEmpty()) return;
  const Form form = FormOf(text);
  const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
  switch (form) {
    case Hex: {
      Block* shared = prefix.block_;
      const qsizetype total = text.size() / 2;
      const bool shares = shared && shared->form == Hex && !shared->shares &&
                          qsizetype(shared->bytes) <= total &&
                          SpellsBytes(chars, {shared->Bytes(), qsizetype(shared->bytes)});
      if (shares && qsizetype(shared->bytes) == total) {
        Block::Acquire(shared);
        block_ = shared;
        return;
      }
      const qsizetype skipped = shares ? qsizetype(shared->bytes) : 0;
      block_ = Block::Make(Hex, total - skipped, shares ? shared : nullptr);
      DecodeHex(chars + 2 * skipped, total - skipped, block_->Bytes());
      return;
    }
    case Latin1: {
      block_ = Block::Make(Latin1, text.size(), nullptr);
      uchar* out = block_->Bytes();
      for (qsizetype i = 0; i < text.size(); ++i) out[i] = uchar(chars[i]);
      return;
    }
    case Utf16:
      block_ = Block::Make(Utf16, text.size() * 2, nullptr);
      std::memcpy(block_->Bytes(), chars, size_t(text.size()) * 2);
      return;
  }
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
  switch (block_->form) {
    case Hex:
      return block_->Total() * 2;
    case Latin1:
      return block_->Total();
    case Utf16:
      return block_->Total() / 2;
  }
  return 0;
}

qsizetype TCompactText::OwnBytes() const {
  return block_ ? qsizetype(block_->bytes) : 0;
}

QString TCompactText::ToString() const {
  if (!block_) return {};
  const auto [first, second] = block_->Runs();
  switch (block_->form) {
    case Hex: {
      QString text(block_->Total() * 2, Qt::Uninitialized);
      auto* digit = reinterpret_cast<char16_t*>(text.data());
      for (const Run run : {first, second}) {
        for (qsizetype i = 0; i < run.size; ++i) {
          *digit++ = kDigits[run.data[i] >> 4];
          *digit++ = kDigits[run.data[i] & 0xf];
        }
      }
      return text;
    }
    case Latin1:
      return QString::fromLatin1(reinterpret_cast<const char*>(first.data), first.size);
    case Utf16:
      return QString(reinterpret_cast<const QChar*>(first.data), first.size / 2);
  }
  return {};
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
  if (size() != text.size()) return false;
  const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
  const auto [first, second] = block_->Runs();
  switch (block_->form) {
    case Hex:
      return SpellsBytes(chars, first) && SpellsBytes(chars + 2 * first.size, second);
    case Latin1:
      for (qsizetype i = 0; i < first.size; ++i)
        if (chars[i] != first.data[i]) return false;
      return true;
    case Utf16:
      return std::memcmp(chars, first.data, size_t(first.size)) == 0;
  }
  return false;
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
