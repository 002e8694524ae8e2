#pragma once
// Maildir file names: "<unique>[,<tag>…][:2,<flags>]".
#include <QString>
#include <QStringList>

struct MaildirName {
  QString unique;
  QStringList tags;  // "S=1234", "U=17", … in their order
  bool hasInfo = false;
  QChar infoSeparator = QLatin1Char(':');
  QString flags;  // sorted flag letters

  static MaildirName Parse(const QString& fileName);
  // The name with the size tag written anew and the sync tags (U=, W=) dropped.
  QString Compose(qint64 size) const;
  bool HasFlag(QChar flag) const { return flags.contains(flag); }
  void SetFlag(QChar flag, bool on);
};

// A new unique part in the usual Maildir form: time, microseconds, process and a random
// number, then the host name.
QString NewMaildirUnique();
