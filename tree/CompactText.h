#pragma once
// A text kept small: what the nodes of a large results tree hold of entry identifiers and
// change keys. One pointer to a shared, reference-counted block (nothing for an empty text)
// holding, by the text's form:
// - an even-sized text of upper-case hexadecimal digits (the provider's identifiers): the
//   bytes the digits spell, a quarter of the text's UTF-16 size; such a block may begin
//   with another block's bytes, so that the identifiers of one folder's items share their
//   folder's part instead of each holding a copy;
// - an even-sized text of lower-case hexadecimal digits (a digest's), or a text of decimal
//   digits and dashes (a message's change key): two characters a byte as well;
// - any other text of Latin-1 characters: one byte a character;
// - anything else: its UTF-16 code units.
// Each text has exactly one form, so the text comes back exactly as it went in (an empty
// text comes back null), and equal texts have equal blocks' contents whatever they share.
// Copies share the block (counted atomically, as QString's are).
#include <QString>
#include <QtGlobal>

class TCompactText {
 public:
  TCompactText() noexcept = default;
  // Implicit on purpose: a record's field takes a text as a QString field did.
  TCompactText(const QString& text);  // NOLINT(google-explicit-constructor)
  // The same text; when it is hexadecimal and begins with the digits of `prefix` (itself a
  // hexadecimal text of its own bytes), the block refers to `prefix`'s block for them.
  TCompactText(const QString& text, const TCompactText& prefix);
  TCompactText(const TCompactText& other) noexcept;
  TCompactText(TCompactText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TCompactText& operator=(const TCompactText& other) noexcept;
  TCompactText& operator=(TCompactText&& other) noexcept;
  ~TCompactText();

  QString ToString() const;
  // Implicit on purpose: the window, the removal and the journal read the text.
  operator QString() const { return ToString(); }  // NOLINT(google-explicit-constructor)

  bool isEmpty() const { return block_ == nullptr; }
  void clear() { *this = TCompactText(); }
  // Characters of the text.
  qsizetype size() const;
  // Bytes of the text's own block (without a shared beginning); 0 when empty.
  qsizetype OwnBytes() const;

  bool Equals(const TCompactText& other) const;
  // Compares with a text without making one from the block.
  bool Equals(const QString& text) const;
  // The same for equal texts, however their blocks share bytes.
  size_t Hash(size_t seed) const;

  friend bool operator==(const TCompactText& a, const TCompactText& b) { return a.Equals(b); }
  friend bool operator==(const TCompactText& a, const QString& b) { return a.Equals(b); }
  friend size_t qHash(const TCompactText& text, size_t seed = 0) { return text.Hash(seed); }

 private:
  struct Block;
  Block* block_ = nullptr;
};
