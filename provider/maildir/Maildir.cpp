/*
 * Parses Maildir file names into a unique part, comma tags and info flags, and rebuilds them with
 * a fresh size tag. It also makes new unique parts.
 */
#include "maildir/Maildir.h"

#include <sys/time.h>
#include <unistd.h>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSysInfo>
#include <algorithm>

#include "FolderListing.h"

MaildirName MaildirName::Parse(const QString& fileName) {
  MaildirName name;
  QString base = fileName;
  qsizetype info = fileName.lastIndexOf(QLatin1String(":2,"));
  // The separator found is kept, so Compose writes the same one back.
  if (info < 0) info = fileName.lastIndexOf(QLatin1String("!2,"));
  if (info >= 0) {
    name.hasInfo = true;
    name.infoSeparator = fileName[info];
    name.flags = fileName.mid(info + 3);
    base = fileName.left(info);
  }
  name.unique = UniquePartOf(fileName);
  const QString rest = base.mid(name.unique.size());
  name.tags = rest.split(QLatin1Char(','), Qt::SkipEmptyParts);
  return name;
}

QString MaildirName::Compose(qint64 size) const {
  QString result = unique;
  for (const QString& tag : tags) {
    if (tag.startsWith(QLatin1String("S=")) || tag.startsWith(QLatin1String("W=")) ||
        tag.startsWith(QLatin1String("U=")))
      continue;
    result += QLatin1Char(',') + tag;
  }
  // For example, tags {"S=10","X"}, size 42 and flags "RS" compose to "<unique>,X,S=42:2,RS".
  result += QStringLiteral(",S=%1").arg(size);
  if (hasInfo) result += infoSeparator + QStringLiteral("2,") + flags;
  return result;
}

void MaildirName::SetFlag(QChar flag, bool on) {
  if (on && !flags.contains(flag)) flags += flag;
  if (!on) flags.remove(flag);
  // The flags are kept sorted. hasInfo is forced on, so ":2," is written even when no flags are
  // left.
  std::sort(flags.begin(), flags.end());
  hasInfo = true;
}

QString NewMaildirUnique() {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  QString host = QSysInfo::machineHostName();
  // Slash, colon and comma would be read as a path step, the info part and a tag, so they are
  // escaped.
  host.replace(QLatin1Char('/'), QStringLiteral("\\057"));
  host.replace(QLatin1Char(':'), QStringLiteral("\\072"));
  host.replace(QLatin1Char(','), QStringLiteral("\\054"));
  if (host.isEmpty()) host = QStringLiteral("localhost");
  // The random part is always 16 zero-padded hex digits.
  return QStringLiteral("%1.M%2P%3R%4.%5")
      .arg(now.tv_sec)
      .arg(now.tv_usec)
      .arg(::getpid())
      .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
      .arg(host);
}
