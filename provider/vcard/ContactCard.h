#pragma once
// A contact or distribution list kept as a vCard file (2.1, 3.0 or 4.0), read and written
// by Outlook property name. Only the first card of a file is the item; every other line
// and every other card of the file is written back as it was. README.md beside this file
// lists where each property lives in the card.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include "ItemDate.h"
#include "VCardCard.h"

class ContactCard {
 public:
  // The first card of the file; throws EVorError if the file holds no card.
  static ContactCard Parse(const QByteArray& fileBytes);
  // The whole file with the card's changes; unchanged lines keep their bytes.
  QByteArray Serialize() const;

  // Whether a contact has the property (name matched without regard to letter case).
  static bool HasProperty(const QString& outlookName);
  // Text as QString, date-times as OLE dates in QVariant(double), numbers as int, flags as
  // bool; a property the card lacks reads as empty text, 0 or false. A date-time of 0 means
  // the card does not say. Throws EPropertyNotFound for a name contacts do not have.
  QVariant Read(const QString& outlookName) const;
  // A date-time property as the card holds it: an instant, or a time that names no zone.
  ItemDate ReadDate(const QString& outlookName) const;
  // Writes the value in the card's own version; an empty text or a zero date removes it.
  void Write(const QString& outlookName, const QVariant& value);

  // KIND:group (4.0) or X-ADDRESSBOOKSERVER-KIND:group (Apple).
  bool IsDistributionList() const;
  // "IPM.DistList" for a distribution list, else "IPM.Contact".
  QString MessageClass() const;

 private:
  explicit ContactCard(vcard::Card card) : card_(std::move(card)) {}
  vcard::Card card_;
};
