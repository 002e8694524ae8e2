#pragma once
// The content of one item file in one format: the properties that live inside the file.
// LocalItem adds those that live in the file system (identifiers, times, size, flags).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

#include "ItemDate.h"

struct ItemAttachment {
  QString fileName;
  QString contentId;
  QString mimeType;
  QByteArray data;
};

class ItemContent {
 public:
  virtual ~ItemContent() = default;
  virtual QString MessageClass() = 0;
  // The property's proper name when the item's kind has it (name in any letter case),
  // else an empty text.
  virtual QString CanonicalName(const QString& name) = 0;
  virtual QVariant Read(const QString& canonicalName) = 0;
  // A date-time property as the file holds it (Read gives its OLE date in the user's zone
  // now): an instant, or a time that names no zone.
  virtual ItemDate ReadDate(const QString& canonicalName) = 0;
  // Throws EVorError when the value cannot be written.
  virtual void Write(const QString& canonicalName, const QVariant& value) = 0;
  // The whole file with the writes applied.
  virtual QByteArray Serialize() = 0;
  // Attachments listed by the item (not inline-only parts).
  virtual std::vector<ItemAttachment> Attachments() { return {}; }
  // Their file names alone, in the same order.
  virtual QStringList AttachmentNames() {
    QStringList names;
    for (const ItemAttachment& attachment : Attachments()) names << attachment.fileName;
    return names;
  }
  // Any part by its Content-ID, for the viewer's "cid:" images.
  virtual QByteArray PartByContentId(const QString&) { return {}; }
};
