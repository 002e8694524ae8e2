#include "ImapUtf7.h"

#include <QByteArray>

namespace {

bool IsPrintableAscii(char16_t c) {
  return c >= 0x20 && c <= 0x7e;
}

}  // namespace

std::optional<QString> DecodeImapUtf7(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c != '&') {
      if (!IsPrintableAscii(c)) return std::nullopt;
      out += QChar(c);
      continue;
    }
    const qsizetype end = text.indexOf(QLatin1Char('-'), i + 1);
    if (end < 0) return std::nullopt;
    if (end == i + 1) {
      out += QLatin1Char('&');
      i = end;
      continue;
    }
    QByteArray base64 = text.mid(i + 1, end - i - 1).toLatin1();
    for (char& b : base64) {
      // Modified base64 writes ',' where base64 has '/'; a '/' itself is no part of it.
      const bool valid = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                         (b >= '0' && b <= '9') || b == '+' || b == ',';
      if (!valid) return std::nullopt;
      if (b == ',') b = '/';
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        base64, QByteArray::AbortOnBase64DecodingErrors | QByteArray::OmitTrailingEquals);
    if (!decoded) return std::nullopt;
    const QByteArray& bytes = decoded.decoded;
    if (bytes.size() % 2 != 0 || bytes.isEmpty()) return std::nullopt;
    for (qsizetype k = 0; k < bytes.size(); k += 2) {
      const char16_t unit = static_cast<char16_t>((static_cast<uchar>(bytes[k]) << 8) |
                                                  static_cast<uchar>(bytes[k + 1]));
      out += QChar(unit);
    }
    i = end;
  }
  // Lone surrogates mean a broken encoding.
  for (qsizetype k = 0; k < out.size(); ++k) {
    if (out[k].isHighSurrogate() && k + 1 < out.size() && out[k + 1].isLowSurrogate()) {
      ++k;
    } else if (out[k].isSurrogate()) {
      return std::nullopt;
    }
  }
  // Each name has one spelling: printable ASCII as itself, each run of other characters
  // encoded once, without spare bits. Any other spelling (an encoded "A", two runs side by
  // side) is not valid, so a name read from disk is written back under the same bytes.
  if (EncodeImapUtf7(out) != text) return std::nullopt;
  return out;
}

QString EncodeImapUtf7(const QString& text) {
  QString out;
  QByteArray pending;
  auto flush = [&] {
    if (pending.isEmpty()) return;
    QByteArray base64 = pending.toBase64(QByteArray::OmitTrailingEquals);
    base64.replace('/', ',');
    out += QLatin1Char('&') + QString::fromLatin1(base64) + QLatin1Char('-');
    pending.clear();
  };
  for (QChar ch : text) {
    const char16_t c = ch.unicode();
    if (IsPrintableAscii(c)) {
      flush();
      out += c == '&' ? QStringLiteral("&-") : QString(ch);
    } else {
      pending.append(static_cast<char>(c >> 8));
      pending.append(static_cast<char>(c & 0xff));
    }
  }
  flush();
  return out;
}

QString DecodeFolderName(const QString& onDisk) {
  if (!onDisk.contains(QLatin1Char('&'))) return onDisk;
  return DecodeImapUtf7(onDisk).value_or(onDisk);
}
