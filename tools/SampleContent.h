#pragma once
// Content of the sample store: a seeded random source, realistic made-up items of every
// kind, the ways a duplicate copy can differ from its original, and the plain writers of
// messages, vCards and iCalendar files.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace sample {

// SplitMix64: small, fast and the same on every platform and standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  int Below(int n) { return n <= 0 ? 0 : int(Next() % uint64_t(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& list) {
    return list[size_t(Below(int(list.size())))];
  }

 private:
  uint64_t state_;
};

enum class Kind { Mail, Appointment, Contact, Task, Journal, Note };
const char* KindName(Kind kind);
int DefaultItemType(Kind kind);

// How a file of a duplicate family was made from the family's content.
enum class Copy {
  Unique,           // no duplicate anywhere
  Original,         // the first member of a group
  Exact,            // byte for byte the original
  LetterCase,       // key fields in other letter case
  Blanks,           // key fields with other blanks and line breaks
  Punctuation,      // key fields with characters 33-47 added or removed
  QuotedPrintable,  // message text in quoted-printable
  Base64,           // message text in base64
  Latin1,           // ISO-8859-1 instead of UTF-8
  TimeZone,         // times written in a named zone instead of UTC
  VCard21,          // the card as vCard 2.1 with quoted-printable UTF-8
  VCard40,          // the card as vCard 4.0
  NearMiss,         // differs in one key field: must not match
};
const char* CopyName(Copy copy);
// The ways a group member may differ from its original for this kind and content.
std::vector<Copy> CopyKinds(Kind kind, bool latin1Possible);

struct Attachment {
  QString fileName;
  QByteArray mimeType;
  QByteArray data;
};

struct MailContent {
  QString fromName, fromAddress, toName, toAddress, cc;
  QString subject, body;
  QString html;  // empty: text only
  std::vector<Attachment> attachments;
  QDateTime date;
  QByteArray messageId;
  bool note = false;  // a sticky note (IPM.StickyNote)
};

struct ContactContent {
  QByteArray uid;
  QString first, middle, last, title, suffix, company, department, jobTitle;
  QString email1, email2, workPhone, mobilePhone, homePhone, fax;
  QString street, city, state, postalCode, country;
  QString note, categories;
  QDate birthday;
};

struct CalendarContent {
  Kind kind = Kind::Appointment;  // Appointment, Task or Journal
  QByteArray uid;
  QString subject, location, description, categories;
  QDateTime start, end;  // UTC; for tasks only the dates count
  bool allDay = false;
  int priority = 0;
  QDateTime created;
};

// Made-up content; latin1Only keeps every text inside ISO-8859-1.
MailContent MakeMail(Random& random, QDateTime date, bool note, bool latin1Only, int serial);
ContactContent MakeContact(Random& random, bool latin1Only, int serial);
CalendarContent MakeCalendar(Random& random, Kind kind, int serial);

// Whether every text of the content can be written in ISO-8859-1.
bool FitsLatin1(const MailContent& mail);
bool FitsLatin1(const ContactContent& contact);

// The copy's content: key fields changed for the text variants and near-misses; the
// encodings are chosen when writing.
MailContent Vary(const MailContent& mail, Copy copy, Random& random);
ContactContent Vary(const ContactContent& contact, Copy copy, Random& random);
CalendarContent Vary(const CalendarContent& item, Copy copy, Random& random);

QByteArray WriteMessage(const MailContent& mail, Copy copy);
QByteArray WriteVCard(const ContactContent& contact, Copy copy);
QByteArray WriteICalendar(const CalendarContent& item, Copy copy);

}  // namespace sample
