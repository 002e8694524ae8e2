/*
 * Converts a GUID to and from its braced text form, where the last two groups of the text hold
 * Data4's eight bytes.
 */
#include "Com.h"

#include <QRegularExpression>

#include "VorError.h"

GUID StringToGUID(const QString& text) {
  static const QRegularExpression form(QStringLiteral(
      "^\\{([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\\}$"));
  const auto match = form.match(text);
  // Either letter case is accepted; anything but exactly the braced 8-4-4-4-12 form throws.
  if (!match.hasMatch()) throw EVorError(QStringLiteral("Invalid GUID string: %1").arg(text));
  GUID guid{};
  guid.Data1 = match.captured(1).toUInt(nullptr, 16);
  guid.Data2 = static_cast<uint16_t>(match.captured(2).toUInt(nullptr, 16));
  guid.Data3 = static_cast<uint16_t>(match.captured(3).toUInt(nullptr, 16));
  // The fourth and fifth groups together make 16 hex digits, read two at a time into Data4[0] to
  // Data4[7].
  const QString tail = match.captured(4) + match.captured(5);
  for (int i = 0; i < 8; ++i)
    guid.Data4[i] = static_cast<uint8_t>(tail.mid(i * 2, 2).toUInt(nullptr, 16));
  return guid;
}

QString GUIDToString(const GUID& guid) {
  QString tail;
  for (int i = 0; i < 8; ++i) {
    // The hyphen before byte 2 puts Data4[0..1] in the fourth group and Data4[2..7] in the fifth;
    // the whole text comes out upper-case.
    if (i == 2) tail += QLatin1Char('-');
    tail += QStringLiteral("%1").arg(guid.Data4[i], 2, 16, QLatin1Char('0'));
  }
  return QStringLiteral("{%1-%2-%3-%4}")
      .arg(guid.Data1, 8, 16, QLatin1Char('0'))
      .arg(guid.Data2, 4, 16, QLatin1Char('0'))
      .arg(guid.Data3, 4, 16, QLatin1Char('0'))
      .arg(tail)
      .toUpper();
}
