/*
 * Appends time-stamped single-line entries to text files and turns a dotted version text into
 * "major.minor.release". ReadAppVersion applies that formatting to the version compiled in, or
 * gives an empty text without it.
 */
#include "VorUtils.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include "OleDate.h"

bool LogText(const QString& text, const QString& fileName) {
  QString line = text;
  // "\r\n" goes first, so a Windows line break becomes one blank rather than two.
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.replace(QLatin1Char('\r'), QLatin1Char(' '));
  line = FormatOleDate(ToOleDate(QDateTime::currentDateTime())) + QStringLiteral("   ") + line +
         QLatin1Char('\n');
  QFile file(fileName);
  // ReadWrite is needed to read the last byte below; Append sends every write to the end.
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) return false;
  // A last line left without its line break is ended first, as loading and saving the
  // lines would.
  if (file.size() > 0 && file.seek(file.size() - 1)) {
    char last = 0;
    if (file.getChar(&last) && last != '\n') line.prepend(QLatin1Char('\n'));
  }
  const QByteArray data = line.toUtf8();
  // True only when every byte was written.
  return file.write(data) == data.size();
}

QString FormatVersionText(const QString& version) {
  // "1.2" gives "1.2.0"; "1.02.3" gives "1.2.3", since QString::number drops the leading zero; an
  // empty text splits to one empty part, fails toUInt and gives an empty result.
  const QStringList parts = version.trimmed().split(QLatin1Char('.'));
  if (parts.size() > 4) return {};
  bool ok = true;
  // The fourth part is only checked to fit an unsigned 16-bit number; it never reaches the result.
  if (parts.size() == 4) parts[3].toUShort(&ok);
  if (!ok) return {};
  QStringList numbers;
  for (int i = 0; i < 3; ++i) {
    if (i >= parts.size()) {
      numbers << QStringLiteral("0");
      continue;
    }
    bool ok = false;
    const uint number = parts[i].toUInt(&ok);
    // Each of the first three parts must lie in 0 to 65535.
    if (!ok || number > 0xFFFF) return {};
    numbers << QString::number(number);
  }
  return numbers.join(QLatin1Char('.'));
}

QString ReadAppVersion() {
#ifdef QUILLOW_VERSION
  return FormatVersionText(QStringLiteral(QUILLOW_VERSION));
#else
  return {};
#endif
}
