#include "CalendarItem.h"

#include <libical/ical.h>

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "ItemDate.h"
#include "OleDate.h"
#include "VorError.h"

namespace {

// ---- libical set-up and the raw text of the file ------------------------------------------

void MakeErrorsNonFatal() {
  static const bool done = [] {
    icalerror_set_errors_are_fatal(0);
    return true;
  }();
  (void)done;
}

bool IsItemKind(icalcomponent_kind kind) {
  return kind == ICAL_VEVENT_COMPONENT || kind == ICAL_VTODO_COMPONENT ||
         kind == ICAL_VJOURNAL_COMPONENT;
}

// Depth-first, in file order.
icalcomponent* FirstItem(icalcomponent* component) {
  if (IsItemKind(icalcomponent_isa(component))) return component;
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       child; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    // the iterator of the parent is not touched by the recursion, which walks the child
    if (icalcomponent* found = FirstItem(child)) return found;
  }
  return nullptr;
}

QByteArray KindName(icalcomponent_kind kind) {
  switch (kind) {
    case ICAL_VEVENT_COMPONENT:
      return "VEVENT";
    case ICAL_VTODO_COMPONENT:
      return "VTODO";
    default:
      return "VJOURNAL";
  }
}

QByteArray TrimmedUpper(const QByteArray& bytes, qsizetype begin, qsizetype end) {
  return bytes.mid(begin, end - begin).trimmed().toUpper();
}

// Finds the byte range of the first "BEGIN:<kind>" line up to its matching "END:<kind>" line.
std::pair<qsizetype, qsizetype> FindBlock(const QByteArray& bytes, const QByteArray& kind) {
  const QByteArray begin = "BEGIN:" + kind;
  const QByteArray end = "END:" + kind;
  qsizetype blockBegin = -1;
  int depth = 0;
  for (qsizetype pos = 0; pos < bytes.size();) {
    const qsizetype nl = bytes.indexOf('\n', pos);
    const qsizetype next = nl < 0 ? bytes.size() : nl + 1;
    const QByteArray line = TrimmedUpper(bytes, pos, next);
    if (line == begin) {
      if (depth++ == 0 && blockBegin < 0) blockBegin = pos;
    } else if (line == end && depth > 0) {
      if (--depth == 0 && blockBegin >= 0) return {blockBegin, next};
    }
    pos = next;
  }
  return {-1, -1};
}

// libical parses the parameters of a line in time quadratic in their number; fuzzed files
// hold lines with many thousands of them. No real calendar line has more than a few dozen,
// so such lines (and their folded continuations) are left out of what libical reads.
constexpr int kMaxParameters = 200;

bool HasTooManyParameters(const QByteArray& bytes, qsizetype begin, qsizetype end) {
  int count = 0;
  bool quoted = false;
  for (qsizetype i = begin; i < end; ++i) {
    const char c = bytes[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ':') return false;
    if (c == ';' && ++count > kMaxParameters) return true;
  }
  return false;
}

QByteArray TextForLibical(const QByteArray& fileBytes) {
  QByteArray text;
  text.reserve(fileBytes.size());
  bool skipping = false;
  for (qsizetype pos = 0; pos < fileBytes.size();) {
    const qsizetype nl = fileBytes.indexOf('\n', pos);
    const qsizetype next = nl < 0 ? fileBytes.size() : nl + 1;
    const bool continuation = fileBytes[pos] == ' ' || fileBytes[pos] == '\t';
    if (!continuation) skipping = HasTooManyParameters(fileBytes, pos, next);
    if (!skipping) text.append(fileBytes.constData() + pos, next - pos);
    pos = next;
  }
  // libical reads a C string: a NUL byte inside the file would silently end it there. Looked
  // for first with memchr: the replacement searches byte by byte even when there is none.
  if (std::memchr(text.constData(), '\0', size_t(text.size()))) text.replace('\0', "");
  return text;
}

// ---- what the parse of an item that is only read leaves out -------------------------------

// Properties no accessor reads (the table below): an item that is only read is parsed
// without them, in any component but a time zone's and those this reader does not know.
// libical parses each content line by itself into the innermost component its BEGIN and END
// lines opened, so the properties the accessors read come out the same. A time zone is kept
// whole: its rules are read, and its text is what zones are shared by.
constexpr std::string_view kUnreadProperties[] = {
    "ATTACH",     "ATTENDEE",         "CALSCALE",  "COMMENT", "COMPLETED",
    "CONTACT",    "DTSTAMP",          "EXDATE",    "EXRULE",  "GEO",
    "METHOD",     "PERCENT-COMPLETE", "PRODID",    "RDATE",   "RECURRENCE-ID",
    "RELATED-TO", "REQUEST-STATUS",   "RESOURCES", "RRULE",   "SEQUENCE",
    "STATUS",     "TRANSP",           "UID",       "URL",     "VERSION"};
// The components whose own properties may be left out.
constexpr std::string_view kPlainComponents[] = {"VCALENDAR", "VEVENT", "VTODO", "VJOURNAL"};

// A line this long is kept whatever its name: libical may end its whole parse at an
// overlong line, and a parse without it would read further than the file's.
constexpr qsizetype kLongestLeftOutLine = 1000;
constexpr size_t kLongestName = 20;  // "PERCENT-COMPLETE" and "REQUEST-STATUS" fit

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && qstrnicmp(a.data(), b.data(), a.size()) == 0;
}

template <size_t N>
bool IsOneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names),
                     [&](std::string_view known) { return SameIgnoringCase(name, known); });
}

// One content line of the text libical reads, [begin, end) with its folded continuations,
// as libical unfolds it: a line break and the blank after it are left out (with a CR
// before the break).
class UnfoldedLine {
 public:
  UnfoldedLine(const QByteArray& text, qsizetype begin, qsizetype end)
      : text_(text), at_(begin), end_(end) {}
  // The next character, -1 at the end.
  int Next() {
    for (;;) {
      if (at_ >= end_) return -1;
      if (IsFold(at_)) {
        at_ += text_[at_] == '\r' ? 3 : 2;
        continue;
      }
      return static_cast<unsigned char>(text_[at_++]);
    }
  }

 private:
  bool IsFold(qsizetype at) const {
    if (text_[at] == '\r' && at + 1 < end_ && text_[at + 1] == '\n') ++at;
    return text_[at] == '\n' && at + 1 < end_ && (text_[at + 1] == ' ' || text_[at + 1] == '\t');
  }
  const QByteArray& text_;
  qsizetype at_;
  qsizetype end_;
};

// The end of the content line that begins at `pos`: its continuations (lines that begin
// with a blank) included. As libical reads them, a line of nothing but its break has none.
qsizetype ContentLineEnd(const QByteArray& text, qsizetype pos) {
  const qsizetype begin = pos;
  do {
    const qsizetype nl = text.indexOf('\n', pos);
    pos = nl < 0 ? text.size() : nl + 1;
  } while (pos - begin > 1 && pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'));
  return pos;
}

bool IsBlankOrBreak(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A name or a component's name as read from a line, without an allocation: one longer than
// any name looked for is kept as too long, and is then none of them.
class ShortWord {
 public:
  void Add(int c) {
    if (size_ < sizeof chars_)
      chars_[size_++] = char(c);
    else
      tooLong_ = true;
  }
  void TrimEnd() {
    while (!tooLong_ && size_ > 0 && IsBlankOrBreak(chars_[size_ - 1])) --size_;
  }
  std::string_view View() const {
    return tooLong_ ? std::string_view() : std::string_view(chars_, size_);
  }

 private:
  char chars_[kLongestName];
  size_t size_ = 0;
  bool tooLong_ = false;
};

bool IsNameChar(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The name of a content line as libical tells it apart (it ends at the first ':' or ';'), and
// for a BEGIN line the component's name (its value, blanks and breaks left out at its end).
// A name of other characters than letters, digits and '-' is given as empty: no rule below
// applies to it.
struct LineStart {
  ShortWord name;
  ShortWord component;
};

LineStart StartOf(const QByteArray& text, qsizetype begin, qsizetype end) {
  UnfoldedLine line(text, begin, end);
  LineStart start;
  int c = line.Next();
  for (; c >= 0 && c != ':' && c != ';'; c = line.Next()) {
    if (!IsNameChar(c)) return {};
    start.name.Add(c);
  }
  if (c < 0) return {};
  if (c == ':' && SameIgnoringCase(start.name.View(), "BEGIN")) {
    for (c = line.Next(); c >= 0; c = line.Next()) start.component.Add(c);
    start.component.TrimEnd();
  }
  return start;
}

// The text libical reads for an item that is only read: `text` (TextForLibical) without the
// content lines of unread properties. The components are followed as libical opens and
// closes them; lines inside a component this reader does not know, a time zone above all,
// are kept.
QByteArray WithoutUnreadProperties(const QByteArray& text) {
  QByteArray kept;
  kept.reserve(text.size());
  std::vector<bool> plain;  // the open components, innermost last: whether it is a plain one
  for (qsizetype pos = 0; pos < text.size();) {
    const qsizetype next = ContentLineEnd(text, pos);
    const LineStart start = StartOf(text, pos, next);
    const std::string_view name = start.name.View();
    bool leftOut = false;
    if (SameIgnoringCase(name, "BEGIN")) {
      plain.push_back(IsOneOf(start.component.View(), kPlainComponents));
    } else if (SameIgnoringCase(name, "END")) {
      if (!plain.empty()) plain.pop_back();
    } else {
      leftOut = !plain.empty() && plain.back() && next - pos < kLongestLeftOutLine &&
                IsOneOf(name, kUnreadProperties);
    }
    if (!leftOut) kept.append(text.constData() + pos, next - pos);
    pos = next;
  }
  return kept;
}

// ---- properties --------------------------------------------------------------------------

icalproperty* FirstProperty(icalcomponent* item, icalproperty_kind kind) {
  return icalcomponent_get_first_property(item, kind);
}

icalproperty* FirstXProperty(icalcomponent* item, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(item, ICAL_X_PROPERTY)) {
    const char* xName = icalproperty_get_x_name(p);
    if (xName && qstricmp(xName, name) == 0) return p;
  }
  return nullptr;
}

void RemoveAll(icalcomponent* item, icalproperty_kind kind) {
  while (icalproperty* p = icalcomponent_get_first_property(item, kind)) {
    icalcomponent_remove_property(item, p);
    icalproperty_free(p);
  }
}

void RemoveX(icalcomponent* item, const char* name) {
  while (icalproperty* p = FirstXProperty(item, name)) {
    icalcomponent_remove_property(item, p);
    icalproperty_free(p);
  }
}

QString FromUtf8(const char* text) {
  return text ? QString::fromUtf8(text) : QString();
}

// A text as the program reads it: line breaks are LF. libical reads an escaped "\r" as a
// CR but leaves CRs out when it writes, so a text read with them would not read the same
// after any write of the item.
QString TextWithoutCarriageReturns(const char* text) {
  return FromUtf8(text).remove(QLatin1Char('\r'));
}

QString ReadX(icalcomponent* item, const char* name) {
  icalproperty* p = FirstXProperty(item, name);
  return p ? TextWithoutCarriageReturns(icalproperty_get_x(p)) : QString();
}

void WriteX(icalcomponent* item, const char* name, const QString& text) {
  RemoveX(item, name);
  if (text.isEmpty()) return;
  // libical escapes X- values when writing them and undoes that when reading
  const QString normalized = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  icalproperty* p = icalproperty_new_x(normalized.toUtf8().constData());
  icalproperty_set_x_name(p, name);
  icalcomponent_add_property(item, p);
}

QString ReadText(icalcomponent* item, icalproperty_kind kind) {
  icalproperty* p = FirstProperty(item, kind);
  if (!p) return {};
  icalvalue* value = icalproperty_get_value(p);
  return value && icalvalue_isa(value) == ICAL_TEXT_VALUE
             ? TextWithoutCarriageReturns(icalvalue_get_text(value))
             : TextWithoutCarriageReturns(icalproperty_get_value_as_string(p));
}

void WriteText(icalcomponent* item, icalproperty_kind kind, const QString& text) {
  RemoveAll(item, kind);
  if (text.isEmpty()) return;
  icalproperty* p = icalproperty_new(kind);
  icalproperty_set_value(p, icalvalue_new_text(text.toUtf8().constData()));
  icalcomponent_add_property(item, p);
}

// ---- date-times --------------------------------------------------------------------------

// libical loads its table of built-in zones on the first time conversion (even a UTC test)
// and keeps it. The table is freed when the process ends or this library is unloaded, as
// libical may be unloaded with it; a later use loads it again.
struct BuiltinZonesInUse {
  ~BuiltinZonesInUse() { icaltimezone_free_builtin_timezones(); }
} builtinZonesInUse;

// One zone for every file carrying the same VTIMEZONE text. libical works out a zone's
// changes the first time it converts a time and keeps them in the zone; a zone of one
// file's own would do that again for every file read.
struct SharedZoneCache {
  std::mutex mutex;
  QHash<QByteArray, icaltimezone*> zones;
  // Runs when the process ends or the library is unloaded; each load starts a cache anew.
  ~SharedZoneCache() {
    for (icaltimezone* zone : std::as_const(zones)) icaltimezone_free(zone, 1);
  }
};

icaltimezone* SharedZone(icaltimezone* fileZone) {
  constexpr qsizetype kMaxSharedZones = 256;
  static SharedZoneCache cache;
  icalcomponent* definition = icaltimezone_get_component(fileZone);
  if (!definition) return fileZone;
  char* text = icalcomponent_as_ical_string_r(definition);
  if (!text) return fileZone;
  const QByteArray key(text);
  icalmemory_free_buffer(text);
  const std::lock_guard<std::mutex> lock(cache.mutex);
  if (icaltimezone* shared = cache.zones.value(key)) return shared;
  if (cache.zones.size() >= kMaxSharedZones) return fileZone;
  icaltimezone* shared = icaltimezone_new();
  icalcomponent* copy = icalcomponent_new_clone(definition);
  if (!icaltimezone_set_component(shared, copy)) {  // the zone took no ownership of the copy
    icalcomponent_free(copy);
    icaltimezone_free(shared, 1);
    return fileZone;
  }
  cache.zones.insert(key, shared);
  return shared;
}

icaltimezone* ZoneFor(icalcomponent* item, const char* tzid) {
  if (!tzid || !*tzid) return nullptr;
  for (icalcomponent* c = item; c; c = icalcomponent_get_parent(c))
    if (icaltimezone* zone = icalcomponent_get_timezone(c, tzid)) return SharedZone(zone);
  if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid)) return zone;
  return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

struct StoredTime {
  icaltimetype time = icaltime_null_time();
  icaltimezone* zone = nullptr;  // the TZID's zone; null for UTC, floating or dates
  bool hasTzid = false;
  QByteArray tzid;  // as written in the file
};

StoredTime ReadStoredTime(icalcomponent* item, icalproperty* p) {
  StoredTime stored;
  icalvalue* value = p ? icalproperty_get_value(p) : nullptr;
  if (!value) return stored;
  const icalvalue_kind kind = icalvalue_isa(value);
  if (kind != ICAL_DATETIME_VALUE && kind != ICAL_DATE_VALUE) return stored;
  stored.time = icalvalue_get_datetimedate(value);
  if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
    stored.hasTzid = true;
    stored.tzid = icalparameter_get_tzid(tzid);
    if (!stored.time.is_date) stored.zone = ZoneFor(item, icalparameter_get_tzid(tzid));
  }
  return stored;
}

bool PlausibleYear(int year) {
  return year >= 1601 && year <= 9999;
}

QDateTime ToQDateTime(const StoredTime& stored) {
  const icaltimetype& t = stored.time;
  if (icaltime_is_null_time(t) || !PlausibleYear(t.year)) return {};
  const QDate date(t.year, t.month, t.day);
  if (t.is_date) return QDateTime(date, QTime(0, 0), Qt::LocalTime);
  const QTime time(t.hour, t.minute, t.second);
  if (icaltime_is_utc(t)) return QDateTime(date, time, Qt::UTC);
  if (stored.zone) {
    const time_t utc = icaltime_as_timet_with_zone(t, stored.zone);
    return QDateTime::fromSecsSinceEpoch(qint64(utc), Qt::UTC);
  }
  return QDateTime(date, time, Qt::LocalTime);  // floating, or a zone nobody knows
}

ItemDate ReadTime(icalcomponent* item, icalproperty_kind kind) {
  return ItemDate::FromDateTime(ToQDateTime(ReadStoredTime(item, FirstProperty(item, kind))));
}

icaltimetype DateValue(const QDate& date) {
  icaltimetype t = icaltime_null_date();
  t.year = date.year();
  t.month = date.month();
  t.day = date.day();
  return t;
}

// Writes the local OLE date in the form the property had: a date stays a date when the value
// is at midnight, a time in a named zone stays in that zone, a floating time stays floating;
// anything new is written in UTC.
void WriteTime(icalcomponent* item, icalproperty_kind kind, double oleDate, bool dateOnly) {
  icalproperty* p = FirstProperty(item, kind);
  const StoredTime old = ReadStoredTime(item, p);
  if (oleDate == 0) return RemoveAll(item, kind);
  const QDateTime local = FromOleDate(oleDate);
  icaltimetype t;
  QByteArray keptTzid;
  if (dateOnly || (old.time.is_date && local.time() == QTime(0, 0))) {
    t = DateValue(local.date());
  } else if (old.zone) {
    t = icaltime_from_timet_with_zone(time_t(local.toSecsSinceEpoch()), 0, old.zone);
    t.zone = nullptr;  // the wall time of the zone, written with its TZID, not as UTC
    keptTzid = old.tzid;
  } else if (p && !old.hasTzid && !icaltime_is_null_time(old.time) && !old.time.is_date &&
             !icaltime_is_utc(old.time)) {
    t = icaltime_null_time();
    t.year = local.date().year();
    t.month = local.date().month();
    t.day = local.date().day();
    t.hour = local.time().hour();
    t.minute = local.time().minute();
    t.second = local.time().second();
  } else {
    t = icaltime_from_timet_with_zone(time_t(local.toSecsSinceEpoch()), 0,
                                      icaltimezone_get_utc_timezone());
  }
  RemoveAll(item, kind);
  icalproperty* written = icalproperty_new(kind);
  icalproperty_set_value(written, t.is_date ? icalvalue_new_date(t) : icalvalue_new_datetime(t));
  if (t.is_date) icalproperty_add_parameter(written, icalparameter_new_value(ICAL_VALUE_DATE));
  if (!keptTzid.isEmpty())
    icalproperty_add_parameter(written, icalparameter_new_tzid(keptTzid.constData()));
  icalcomponent_add_property(item, written);
}

// The end of an event: DTEND, else DTSTART plus DURATION, else the start (a whole day for
// an all-day event). A journal entry without DTEND ends when it starts. A start that names
// no zone (a date, a floating time) gives an end that names none either: the duration is
// added to its wall clock, the same wherever the user is.
ItemDate ReadEnd(icalcomponent* item) {
  if (FirstProperty(item, ICAL_DTEND_PROPERTY)) return ReadTime(item, ICAL_DTEND_PROPERTY);
  const StoredTime start = ReadStoredTime(item, FirstProperty(item, ICAL_DTSTART_PROPERTY));
  QDateTime end = ToQDateTime(start);
  if (!end.isValid()) return ItemDate::None();
  const bool wallClock = end.timeSpec() == Qt::LocalTime;
  if (wallClock) end = QDateTime(end.date(), end.time(), Qt::UTC);
  if (icalproperty* duration = FirstProperty(item, ICAL_DURATION_PROPERTY)) {
    const icaldurationtype d = icalproperty_get_duration(duration);
    end = end.addSecs(qint64(icaldurationtype_as_int(d)));
  } else if (start.time.is_date && icalcomponent_isa(item) == ICAL_VEVENT_COMPONENT) {
    end = end.addDays(1);
  }
  if (wallClock) end = QDateTime(end.date(), end.time(), Qt::LocalTime);
  return ItemDate::FromDateTime(end);
}

void WriteEnd(icalcomponent* item, double oleDate) {
  RemoveAll(item, ICAL_DURATION_PROPERTY);
  WriteTime(item, ICAL_DTEND_PROPERTY, oleDate, false);
}

// ---- numbers, lists and people -----------------------------------------------------------

// Outlook importance 0 low, 1 normal, 2 high from PRIORITY 1-9 (0 or none: normal).
int ReadImportance(icalcomponent* item) {
  icalproperty* p = FirstProperty(item, ICAL_PRIORITY_PROPERTY);
  const int priority = p ? icalproperty_get_priority(p) : 0;
  if (priority >= 1 && priority <= 4) return 2;
  if (priority >= 6 && priority <= 9) return 0;
  return 1;
}

void WriteImportance(icalcomponent* item, int importance) {
  RemoveAll(item, ICAL_PRIORITY_PROPERTY);
  if (importance == 1) return;
  icalcomponent_add_property(item, icalproperty_new_priority(importance >= 2 ? 1 : 9));
}

const QStringList& ClassNames() {
  static const QStringList names = {QStringLiteral("PUBLIC"), QStringLiteral("X-PERSONAL"),
                                    QStringLiteral("PRIVATE"), QStringLiteral("CONFIDENTIAL")};
  return names;
}

int ReadSensitivity(icalcomponent* item) {
  icalproperty* p = FirstProperty(item, ICAL_CLASS_PROPERTY);
  if (!p) return 0;
  const qsizetype found =
      ClassNames().indexOf(FromUtf8(icalproperty_get_value_as_string(p)).trimmed().toUpper());
  return found < 0 ? 0 : int(found);
}

void WriteSensitivity(icalcomponent* item, int sensitivity) {
  RemoveAll(item, ICAL_CLASS_PROPERTY);
  if (sensitivity <= 0 || sensitivity >= ClassNames().size()) return;
  const QByteArray line = "CLASS:" + ClassNames()[sensitivity].toLatin1();
  if (icalproperty* p = icalproperty_new_from_string(line.constData()))
    icalcomponent_add_property(item, p);
}

QString ReadCategories(icalcomponent* item) {
  QStringList all;
  for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_CATEGORIES_PROPERTY); p;
       p = icalcomponent_get_next_property(item, ICAL_CATEGORIES_PROPERTY))
    for (const QString& part : FromUtf8(icalproperty_get_categories(p)).split(QLatin1Char(',')))
      if (!part.trimmed().isEmpty()) all.append(part.trimmed());
  return all.join(QLatin1String(", "));
}

void WriteCategories(icalcomponent* item, const QString& text) {
  RemoveAll(item, ICAL_CATEGORIES_PROPERTY);
  for (const QString& part : text.split(QLatin1Char(',')))
    if (!part.trimmed().isEmpty())
      icalcomponent_add_property(item,
                                 icalproperty_new_categories(part.trimmed().toUtf8().constData()));
}

// A task's owner: our own X-VORRE-OWNER, else the organizer's name or address.
QString ReadOwner(icalcomponent* item) {
  if (const QString own = ReadX(item, "X-VORRE-OWNER"); !own.isEmpty()) return own;
  icalproperty* organizer = FirstProperty(item, ICAL_ORGANIZER_PROPERTY);
  if (!organizer) return {};
  if (icalparameter* cn = icalproperty_get_first_parameter(organizer, ICAL_CN_PARAMETER))
    return FromUtf8(icalparameter_get_cn(cn));
  QString address = FromUtf8(icalproperty_get_organizer(organizer));
  if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) address = address.mid(7);
  return address;
}

int ReadNumberX(icalcomponent* item, const char* name) {
  return ReadX(item, name).trimmed().toInt();
}

bool ReadFlagX(icalcomponent* item, const char* name) {
  const QString text = ReadX(item, name).trimmed();
  return text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
         text == QLatin1String("1");
}

// ---- the access table --------------------------------------------------------------------

struct Accessor {
  std::function<QVariant(icalcomponent*)> read;
  std::function<void(icalcomponent*, const QVariant&)> write;
};

Accessor TextAccessor(icalproperty_kind kind) {
  return {[kind](icalcomponent* item) -> QVariant { return ReadText(item, kind); },
          [kind](icalcomponent* item, const QVariant& v) { WriteText(item, kind, v.toString()); }};
}

Accessor TimeAccessor(icalproperty_kind kind, bool dateOnly) {
  return {[kind, dateOnly](icalcomponent* item) -> QVariant {
            const ItemDate value = ReadTime(item, kind);
            return QVariant::fromValue(dateOnly ? value.DayOnly() : value);
          },
          [kind, dateOnly](icalcomponent* item, const QVariant& v) {
            WriteTime(item, kind, v.toDouble(), dateOnly);
          }};
}

Accessor XTextAccessor(const char* name) {
  return {[name](icalcomponent* item) -> QVariant { return ReadX(item, name); },
          [name](icalcomponent* item, const QVariant& v) { WriteX(item, name, v.toString()); }};
}

Accessor XNumberAccessor(const char* name) {
  return {[name](icalcomponent* item) -> QVariant { return ReadNumberX(item, name); },
          [name](icalcomponent* item, const QVariant& v) {
            WriteX(item, name, v.toInt() == 0 ? QString() : QString::number(v.toInt()));
          }};
}

Accessor XFlagAccessor(const char* name) {
  return {[name](icalcomponent* item) -> QVariant { return ReadFlagX(item, name); },
          [name](icalcomponent* item, const QVariant& v) {
            WriteX(item, name, v.toBool() ? QStringLiteral("TRUE") : QString());
          }};
}

using AccessorTable = QHash<QString, Accessor>;

// Properties every kind has.
AccessorTable CommonAccessors() {
  AccessorTable table;
  table.insert(QStringLiteral("Subject"), TextAccessor(ICAL_SUMMARY_PROPERTY));
  table.insert(QStringLiteral("Body"), TextAccessor(ICAL_DESCRIPTION_PROPERTY));
  table.insert(
      QStringLiteral("Categories"),
      {[](icalcomponent* item) -> QVariant { return ReadCategories(item); },
       [](icalcomponent* item, const QVariant& v) { WriteCategories(item, v.toString()); }});
  table.insert(QStringLiteral("Importance"),
               {[](icalcomponent* item) -> QVariant { return ReadImportance(item); },
                [](icalcomponent* item, const QVariant& v) { WriteImportance(item, v.toInt()); }});
  table.insert(QStringLiteral("Sensitivity"),
               {[](icalcomponent* item) -> QVariant { return ReadSensitivity(item); },
                [](icalcomponent* item, const QVariant& v) { WriteSensitivity(item, v.toInt()); }});
  table.insert(QStringLiteral("CreationTime"), TimeAccessor(ICAL_CREATED_PROPERTY, false));
  table.insert(QStringLiteral("LastModificationTime"),
               TimeAccessor(ICAL_LASTMODIFIED_PROPERTY, false));
  table.insert(QStringLiteral("BillingInformation"), XTextAccessor("X-VORRE-BILLINGINFORMATION"));
  table.insert(QStringLiteral("Companies"), XTextAccessor("X-VORRE-COMPANIES"));
  table.insert(QStringLiteral("ConversationIndex"), XTextAccessor("X-VORRE-CONVERSATIONINDEX"));
  table.insert(QStringLiteral("ConversationTopic"), XTextAccessor("X-VORRE-CONVERSATIONTOPIC"));
  table.insert(QStringLiteral("Mileage"), XTextAccessor("X-VORRE-MILEAGE"));
  table.insert(QStringLiteral("UnRead"), XFlagAccessor("X-VORRE-UNREAD"));
  table.insert(QStringLiteral("NoAging"), XFlagAccessor("X-VORRE-NOAGING"));
  return table;
}

AccessorTable WithLowerNames(const AccessorTable& table) {
  AccessorTable lower;
  for (auto it = table.cbegin(); it != table.cend(); ++it)
    lower.insert(it.key().toLower(), it.value());
  return lower;
}

AccessorTable AppointmentAccessors() {
  AccessorTable table = CommonAccessors();
  table.insert(QStringLiteral("Start"), TimeAccessor(ICAL_DTSTART_PROPERTY, false));
  table.insert(QStringLiteral("End"),
               {[](icalcomponent* item) -> QVariant { return QVariant::fromValue(ReadEnd(item)); },
                [](icalcomponent* item, const QVariant& v) { WriteEnd(item, v.toDouble()); }});
  table.insert(QStringLiteral("Location"), TextAccessor(ICAL_LOCATION_PROPERTY));
  return table;
}

AccessorTable JournalAccessors() {
  AccessorTable table = CommonAccessors();
  table.insert(QStringLiteral("Start"), TimeAccessor(ICAL_DTSTART_PROPERTY, false));
  table.insert(QStringLiteral("End"),
               {[](icalcomponent* item) -> QVariant { return QVariant::fromValue(ReadEnd(item)); },
                [](icalcomponent* item, const QVariant& v) { WriteEnd(item, v.toDouble()); }});
  return table;
}

AccessorTable TaskAccessors() {
  AccessorTable table = CommonAccessors();
  table.insert(QStringLiteral("StartDate"), TimeAccessor(ICAL_DTSTART_PROPERTY, true));
  table.insert(QStringLiteral("DueDate"), TimeAccessor(ICAL_DUE_PROPERTY, true));
  table.insert(QStringLiteral("Owner"),
               {[](icalcomponent* item) -> QVariant { return ReadOwner(item); },
                [](icalcomponent* item, const QVariant& v) {
                  WriteX(item, "X-VORRE-OWNER", v.toString());
                }});
  table.insert(QStringLiteral("ActualWork"), XNumberAccessor("X-VORRE-ACTUALWORK"));
  table.insert(QStringLiteral("TotalWork"), XNumberAccessor("X-VORRE-TOTALWORK"));
  return table;
}

// A kind's accessors by lower-cased name, and the same by their proper spelling: the search
// asks by the proper one, which is then found without a lower-cased copy of the name.
struct KindAccessors {
  AccessorTable byLowerName;
  AccessorTable byName;
};

KindAccessors Indexed(const AccessorTable& table) {
  KindAccessors kind{WithLowerNames(table), {}};
  for (auto it = table.cbegin(); it != table.cend(); ++it)
    kind.byName.insert(it.key(), kind.byLowerName.value(it.key().toLower()));
  return kind;
}

const KindAccessors* KindAccessorsFor(const QString& messageClass) {
  static const KindAccessors appointment = Indexed(AppointmentAccessors());
  static const KindAccessors task = Indexed(TaskAccessors());
  static const KindAccessors journal = Indexed(JournalAccessors());
  if (messageClass == QLatin1String("IPM.Appointment")) return &appointment;
  if (messageClass == QLatin1String("IPM.Task")) return &task;
  if (messageClass == QLatin1String("IPM.Activity")) return &journal;
  return nullptr;
}

const AccessorTable* AccessorsFor(const QString& messageClass) {
  const KindAccessors* kind = KindAccessorsFor(messageClass);
  return kind ? &kind->byLowerName : nullptr;
}

// The accessor of a name without regard to case; null when the kind has none.
const Accessor* FindAccessor(const QString& messageClass, const QString& name) {
  const KindAccessors* kind = KindAccessorsFor(messageClass);
  if (!kind) return nullptr;
  if (const auto it = kind->byName.constFind(name); it != kind->byName.cend()) return &it.value();
  const auto it = kind->byLowerName.constFind(name.toLower());
  return it != kind->byLowerName.cend() ? &it.value() : nullptr;
}

const Accessor& AccessorFor(const QString& messageClass, const QString& name) {
  if (const Accessor* accessor = FindAccessor(messageClass, name)) return *accessor;
  throw EPropertyNotFound(
      QStringLiteral("An item of class %1 has no property \"%2\".").arg(messageClass, name));
}

QByteArray ComponentText(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  if (!text) return {};
  QByteArray bytes(text);
  free(text);
  return bytes;
}

// Whether the text block holds the item libical found: in a damaged file libical may take a
// component from lines that do not begin with a clean BEGIN line.
bool IsSameItem(const QByteArray& block, icalcomponent* item) {
  const QByteArray text = TextForLibical(block);
  icalcomponent* parsed = icalparser_parse_string(text.constData());
  if (!parsed) return false;
  icalcomponent* first = FirstItem(parsed);
  const bool same = first && ComponentText(first) == ComponentText(item);
  icalcomponent_free(parsed);
  return same;
}

// Whether every property of the item's kind reads the same from both components: libical
// writes some texts otherwise than it read them (it leaves out form feeds and backspaces,
// turns control characters of a parameter into blanks), so what it writes is read again
// before it goes to the file.
bool ReadsAlike(icalcomponent* a, icalcomponent* b, const QString& messageClass) {
  const AccessorTable* table = AccessorsFor(messageClass);
  if (!table || icalcomponent_isa(a) != icalcomponent_isa(b)) return false;
  for (const Accessor& accessor : *table)
    if (WithOleDates(accessor.read(a)) != WithOleDates(accessor.read(b))) return false;
  return true;
}

}  // namespace

void CalendarItem::ComponentDeleter::operator()(icalcomponent_impl* component) const {
  if (component) icalcomponent_free(component);
}

CalendarItem CalendarItem::Parse(const QByteArray& fileBytes) {
  MakeErrorsNonFatal();
  CalendarItem item;
  item.bytes_ = fileBytes;
  item.ParseBytes(Reading::OnlyRead);
  return item;
}

void CalendarItem::ParseBytes(Reading reading) {
  const QByteArray whole = TextForLibical(bytes_);
  const QByteArray text = reading == Reading::OnlyRead ? WithoutUnreadProperties(whole) : whole;
  std::unique_ptr<icalcomponent, ComponentDeleter> root(icalparser_parse_string(text.constData()));
  icalerror_clear_errno();
  icalcomponent* item = root ? FirstItem(root.get()) : nullptr;
  if (!item) throw EVorError(QStringLiteral("The file holds no event, task or journal entry."));
  root_ = std::move(root);
  item_ = item;
  reading_ = reading;
}

// Where the item's BEGIN..END lines lie in the file as read, when they can be told apart:
// only a write needs it, so it is worked out before the first change, while the item is
// still as read.
std::pair<qsizetype, qsizetype> CalendarItem::ItemBlock() const {
  const auto [begin, end] = FindBlock(bytes_, KindName(icalcomponent_isa(item_)));
  if (begin >= 0 && IsSameItem(bytes_.mid(begin, end - begin), item_)) return {begin, end};
  return {-1, -1};
}

// A write is refused (EVorError, nothing written) where the item cannot be told apart in a
// damaged file, or where libical's text of the changed item would not read back as the item
// holds it: either way a part of the item, or of the file around it, would be lost.
QByteArray CalendarItem::Serialize() const {
  if (!changed_) return bytes_;
  if (block_.first < 0)
    throw EVorError(QStringLiteral(
        "The item cannot be told apart from the damaged lines around it; it was not written."));
  // libical never sees a NUL byte (it reads a C string): written anew, the item would lose
  // them, also from its UID, and become another item, or one with its neighbour.
  if (QByteArrayView(bytes_).sliced(block_.first, block_.second - block_.first).contains('\0'))
    throw EVorError(QStringLiteral("The item holds NUL bytes; it was not written."));
  // libical notes what it could not parse as X-LIC-ERROR lines; they are not the item's.
  icalcomponent_strip_errors(item_);
  QByteArray block = ComponentText(item_);
  const qsizetype firstBreak = bytes_.indexOf('\n');
  if (firstBreak > 0 && bytes_[firstBreak - 1] != '\r') block.replace("\r\n", "\n");
  QByteArray written = bytes_.left(block_.first) + block + bytes_.mid(block_.second);
  const QByteArray text = TextForLibical(written);
  const std::unique_ptr<icalcomponent, ComponentDeleter> again(
      icalparser_parse_string(text.constData()));
  icalcomponent* item = again ? FirstItem(again.get()) : nullptr;
  const bool alike = item && ReadsAlike(item_, item, MessageClass());
  icalerror_clear_errno();
  if (!alike)
    throw EVorError(QStringLiteral(
        "The item holds text that its calendar format cannot carry as read; it was not written."));
  return written;
}

QString CalendarItem::MessageClass() const {
  switch (icalcomponent_isa(item_)) {
    case ICAL_VEVENT_COMPONENT:
      return QStringLiteral("IPM.Appointment");
    case ICAL_VTODO_COMPONENT:
      return QStringLiteral("IPM.Task");
    default:
      return QStringLiteral("IPM.Activity");
  }
}

bool CalendarItem::HasProperty(const QString& messageClass, const QString& outlookName) {
  return FindAccessor(messageClass, outlookName) != nullptr;
}

QVariant CalendarItem::Read(const QString& outlookName) const {
  return WithOleDates(ReadValue(outlookName));
}

ItemDate CalendarItem::ReadDate(const QString& outlookName) const {
  return ItemDateOf(ReadValue(outlookName));
}

QVariant CalendarItem::ReadValue(const QString& outlookName) const {
  const QVariant value = AccessorFor(MessageClass(), outlookName).read(item_);
  icalerror_clear_errno();
  return value;
}

void CalendarItem::Write(const QString& outlookName, const QVariant& value) {
  const Accessor& accessor = AccessorFor(MessageClass(), outlookName);
  if (reading_ == Reading::OnlyRead) ParseBytes(Reading::Whole);
  if (!changed_) block_ = ItemBlock();
  accessor.write(item_, value);
  icalerror_clear_errno();
  changed_ = true;
}

CalendarItem::CalendarItem(const CalendarItem& other) {
  *this = other;
}

CalendarItem& CalendarItem::operator=(const CalendarItem& other) {
  if (this != &other) *this = Parse(other.Serialize());
  return *this;
}

CalendarItem::CalendarItem(CalendarItem&&) noexcept = default;
CalendarItem& CalendarItem::operator=(CalendarItem&&) noexcept = default;
CalendarItem::~CalendarItem() = default;
