#pragma once
// Texts of a sixteen-character alphabet kept two characters a byte, each a four-bit number:
// identifiers (upper-case hexadecimal), digests (lower-case hexadecimal) and change keys
// (digits and dashes). A text of odd length ends in kNoNibble, which stands for no character.
#include <QtGlobal>
#include <array>

enum class NibbleAlphabet : quint8 { UpperHex, LowerHex, Digits };

inline constexpr char16_t kNibbleAlphabets[3][17] = {u"0123456789ABCDEF", u"0123456789abcdef",
                                                     u"0123456789-\0\0\0\0\0"};
inline constexpr uchar kNoNibble = 15;

// The characters of `alphabet`, by four-bit number.
inline const char16_t* NibbleChars(NibbleAlphabet alphabet) {
  return kNibbleAlphabets[int(alphabet)];
}

// The four-bit number of `c` in `alphabet`, else -1.
inline int NibbleOf(char16_t c, NibbleAlphabet alphabet) {
  if (c >= '0' && c <= '9') return c - '0';
  switch (alphabet) {
    case NibbleAlphabet::UpperHex:
      return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    case NibbleAlphabet::LowerHex:
      return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    case NibbleAlphabet::Digits:
      return c == '-' ? 10 : -1;
  }
  return -1;
}

// The alphabets `c` belongs to, one bit each (1 << int(alphabet)); a text fits an alphabet
// when every character's bits hold its bit. One look-up a character where asking each
// alphabet in turn took three tests.
inline constexpr auto kNibbleAlphabetBits = [] {
  std::array<quint8, 256> bits{};
  for (int c = '0'; c <= '9'; ++c) bits[size_t(c)] = 0b111;
  for (int c = 'A'; c <= 'F'; ++c) bits[size_t(c)] = 1 << int(NibbleAlphabet::UpperHex);
  for (int c = 'a'; c <= 'f'; ++c) bits[size_t(c)] = 1 << int(NibbleAlphabet::LowerHex);
  bits['-'] = 1 << int(NibbleAlphabet::Digits);
  return bits;
}();

inline quint8 NibbleAlphabetBitsOf(char16_t c) {
  return c < kNibbleAlphabetBits.size() ? kNibbleAlphabetBits[c] : 0;
}

// Writes `count` characters of `alphabet` two a byte; an odd count ends in kNoNibble.
inline void PackNibbles(const char16_t* chars, qsizetype count, NibbleAlphabet alphabet,
                        uchar* out) {
  for (qsizetype i = 0; i < count; i += 2) {
    const int high = NibbleOf(chars[i], alphabet);
    const int low = i + 1 < count ? NibbleOf(chars[i + 1], alphabet) : kNoNibble;
    *out++ = uchar(high << 4 | low);
  }
}
