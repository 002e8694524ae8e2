#pragma once
// An appointment, task or journal entry kept as an iCalendar file, read and written by
// Outlook property name through libical. The item is the file's first VEVENT, VTODO or
// VJOURNAL; everything else in the file (time zones, other components, unknown lines) is
// written back as it was. README.md beside this file lists where each property lives.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

#include "ItemDate.h"

struct icalcomponent_impl;

class CalendarItem {
 public:
  // The first event, task or journal entry of the file; throws EVorError if there is none.
  // Bad input never aborts: libical runs with errors not fatal.
  static CalendarItem Parse(const QByteArray& fileBytes);
  // The original bytes while nothing was written; after a write, the item's own block is
  // written anew and the bytes around it are kept. Throws EVorError where that would lose
  // something: the item cannot be told apart in a damaged file, or holds text libical does
  // not write back as it read it.
  QByteArray Serialize() const;

  // "IPM.Appointment", "IPM.Task" or "IPM.Activity".
  QString MessageClass() const;
  static bool HasProperty(const QString& messageClass, const QString& outlookName);
  // Texts as QString, date-times as local OLE dates in QVariant(double) (0 when the file does
  // not say), numbers as int, flags as bool. Throws EPropertyNotFound for a name the item's
  // kind does not have.
  QVariant Read(const QString& outlookName) const;
  // A date-time property as the file holds it: an instant, or a time that names no zone.
  ItemDate ReadDate(const QString& outlookName) const;
  // An empty text or a zero date-time removes the property.
  void Write(const QString& outlookName, const QVariant& value);

  CalendarItem(const CalendarItem& other);
  CalendarItem& operator=(const CalendarItem& other);
  CalendarItem(CalendarItem&&) noexcept;
  CalendarItem& operator=(CalendarItem&&) noexcept;
  ~CalendarItem();

 private:
  CalendarItem() = default;
  // How much of the file libical is given: an item that is only read is parsed without the
  // properties no accessor reads; the first write parses the whole file again.
  enum class Reading { OnlyRead, Whole };
  void ParseBytes(Reading reading);
  // The accessor's value, date-times as ItemDate.
  QVariant ReadValue(const QString& outlookName) const;
  // The item's BEGIN..END lines in bytes_, or {-1, -1} when they cannot be told apart.
  std::pair<qsizetype, qsizetype> ItemBlock() const;
  struct ComponentDeleter {
    void operator()(icalcomponent_impl* component) const;
  };
  QByteArray bytes_;                                            // the file as read
  std::unique_ptr<icalcomponent_impl, ComponentDeleter> root_;  // the whole file, parsed
  icalcomponent_impl* item_ = nullptr;                          // the item inside root_
  Reading reading_ = Reading::Whole;
  bool changed_ = false;
  std::pair<qsizetype, qsizetype> block_{-1, -1};  // ItemBlock() before the first write
};
