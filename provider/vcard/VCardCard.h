#pragma once
// One vCard inside the bytes of a file: its content lines, and the bytes before and after
// it, which are written back untouched.
#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

#include "VCardLine.h"

namespace vcard {

class Card {
 public:
  // The first card of the file; throws EVorError when the file holds none.
  static Card FromBytes(const QByteArray& bytes);
  QByteArray ToBytes() const;

  Version version() const { return version_; }
  const std::vector<ContentLine>& lines() const { return lines_; }
  ContentLine& line(int index) { return lines_[size_t(index)]; }
  const ContentLine& line(int index) const { return lines_[size_t(index)]; }

  // Indexes of the card's own lines (not those of an embedded card) carrying one of the
  // names, in file order.
  std::vector<int> Find(const QList<QByteArray>& names) const;
  int FindFirst(const QList<QByteArray>& names) const;
  // Adds a line at the end of the card, before END:VCARD; returns its index.
  int Append(ContentLine line);
  void Remove(int index);
  void RemoveAll(const QList<QByteArray>& names);
  // The Apple-style label of a group ("item1.X-ABLabel:_$!<HomePage>!$_" gives "homepage").
  QString GroupLabel(const QByteArray& group) const;

 private:
  size_t AppendPosition() const;
  QByteArray prefix_;
  QByteArray suffix_;
  std::vector<ContentLine> lines_;  // from BEGIN:VCARD to END:VCARD (when present)
  bool hasEnd_ = false;
  Version version_ = Version::V30;
  QByteArray eol_ = "\r\n";
};

}  // namespace vcard
