/*
 * Maps Outlook contact property names onto the lines of a vCard, reading and writing them in
 * place. Each name has an Accessor, a pair of read and write functions over the parsed Card, built
 * once into a table keyed by lower-cased name; a second table keyed by exact spelling gives the
 * fast path. Plain texts, components of structured lines (N, ORG, ADR), dates, flags, categories,
 * positional e-mail and telephone slots and classed postal addresses each have their own builder.
 * ContactCard parses file bytes into a Card, routes Read, ReadDate and Write through the accessor
 * of the name, and serializes the card back.
 */
#include "ContactCard.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <functional>

#include "ItemDate.h"
#include "OleDate.h"
#include "VorError.h"

using vcard::Card;
using vcard::ContentLine;
using vcard::Version;

namespace {

// ---- values of single lines ----------------------------------------------------------------

QString TextOf(const ContentLine& line) {
  return vcard::Unescape(vcard::DecodedValue(line));
}

// Splits only at unescaped semicolons, so an escaped "\;" stays inside its component, which
// ComponentOf then unescapes.
QStringList ComponentsOf(const ContentLine& line) {
  return vcard::SplitEscaped(vcard::DecodedValue(line), QLatin1Char(';'));
}

QString ComponentOf(const ContentLine& line, int index) {
  const QStringList parts = ComponentsOf(line);
  // A component past the end, such as the third of "Doe;Jane", reads as empty and does not fail.
  return index < parts.size() ? vcard::Unescape(parts[index]) : QString();
}

void SetText(Card& card, int index, const QString& text) {
  vcard::SetEscapedValue(card.line(index), vcard::Escape(text, card.version()), card.version());
}

// minimumCount pads the line to its full shape even when a low component is written: setting
// component 1 of a new N line with count 5 yields ";Jane;;;". Each component is escaped before the
// semicolon join, so a ';' in the text cannot split it.
void SetComponent(Card& card, int index, int component, int minimumCount, const QString& text) {
  QStringList parts = ComponentsOf(card.line(index));
  while (parts.size() < std::max(minimumCount, component + 1)) parts.append(QString());
  parts[component] = vcard::Escape(text, card.version());
  vcard::SetEscapedValue(card.line(index), parts.join(QLatin1Char(';')), card.version());
}

// ---- dates ---------------------------------------------------------------------------------

// Reads "1980-03-22", "19800322", "20090808T1430-0500", "2012-03-05T13:32:54Z" and the like;
// a date without a year ("--0203") or anything unreadable gives 0.
// A date alone or a time without a zone names no zone: it is a wall clock.
ItemDate ParseCardDate(const QString& value) {
  const QString text = value.trimmed();
  if (text.isEmpty() || text.startsWith(QLatin1String("--"))) return ItemDate::None();
  // The date part is everything before a 'T' in either case, with its dashes dropped so the
  // extended and basic forms meet: "2012-03-05T13:32:54Z" gives "20120305" and a time part
  // "13:32:54Z".
  const qsizetype t = text.indexOf(QLatin1Char('T'), 0, Qt::CaseInsensitive);
  QString datePart = (t < 0 ? text : text.left(t));
  datePart.remove(QLatin1Char('-'));
  const QDate date = QDate::fromString(datePart, QStringLiteral("yyyyMMdd"));
  if (!date.isValid()) return ItemDate::None();
  if (t < 0) return ItemDate::FromDateTime(QDateTime(date, QTime(0, 0), Qt::LocalTime));

  QString timePart = text.mid(t + 1);
  QTimeZone zone;  // invalid: floating, taken as local time
  if (timePart.endsWith(QLatin1Char('Z'), Qt::CaseInsensitive)) {
    zone = QTimeZone::utc();
    timePart.chop(1);
  } else {
    // The last '+' or '-' past position 0 starts the offset. In "1430-0500" the '-' at 4 gives
    // hours 5 and minutes 0, so -18000 seconds, and the time part left is "1430".
    const qsizetype sign =
        std::max(timePart.lastIndexOf(QLatin1Char('+')), timePart.lastIndexOf(QLatin1Char('-')));
    if (sign > 0) {
      QString offset = timePart.mid(sign + 1).remove(QLatin1Char(':'));
      const int hours = offset.left(2).toInt();
      const int minutes = offset.mid(2, 2).toInt();
      const int seconds =
          (hours * 3600 + minutes * 60) * (timePart[sign] == QLatin1Char('-') ? -1 : 1);
      zone = QTimeZone(seconds);
      timePart.truncate(sign);
    }
  }
  timePart.remove(QLatin1Char(':'));
  // Colons are dropped and a fraction after '.' or ',' is cut, so "13:32:54.123" reads as
  // 13:32:54. Missing minutes or seconds read as 0, because toInt of an empty string gives 0.
  timePart = timePart.section(QLatin1Char('.'), 0, 0).section(QLatin1Char(','), 0, 0);
  const QTime time(timePart.left(2).toInt(), timePart.mid(2, 2).toInt(),
                   timePart.mid(4, 2).toInt());
  // An hour or minute out of range, as in "2560", makes the whole date unreadable.
  if (!time.isValid()) return ItemDate::None();
  const QDateTime dateTime =
      zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time, Qt::LocalTime);
  return ItemDate::FromDateTime(dateTime);
}

// A date-only value is written in the basic form for vCard 4.0 and the dashed form otherwise; the
// time of day is dropped.
QString FormatCardDate(double oleDate, Version version) {
  const QDate date = FromOleDate(oleDate).date();
  return date.toString(version == Version::V40 ? QStringLiteral("yyyyMMdd")
                                               : QStringLiteral("yyyy-MM-dd"));
}

// Timestamps are always written in UTC with a trailing Z, e.g. "20120305T133254Z".
QString FormatCardTimestamp(double oleDate) {
  return FromOleDate(oleDate).toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// ---- the access table ----------------------------------------------------------------------

struct Accessor {
  // Builds the property's value from the card without changing it.
  std::function<QVariant(const Card&)> read;
  // Changes the card in place; empty or zero values usually remove lines, but each builder sets
  // its own rule.
  std::function<void(Card&, const QVariant&)> write;
};

// A text kept in one line; the first of the names found is read, a new line gets newName.
Accessor TextField(QList<QByteArray> names, QByteArray newName) {
  return {[names](const Card& card) -> QVariant {
            const int index = card.FindFirst(names);
            return index < 0 ? QString() : TextOf(card.line(index));
          },
          [names, newName](Card& card, const QVariant& value) {
            const QString text = value.toString();
            // An empty text removes every line of every listed name, not just the first one that
            // is read.
            if (text.isEmpty()) return card.RemoveAll(names);
            int index = card.FindFirst(names);
            // Lookup goes by the first line of any listed name. For IMAddress an existing X-SKYPE
            // line is overwritten, and a new IMPP line is added only when none of the names is
            // present.
            if (index < 0) index = card.Append(vcard::MakeLine(newName, {}, card.version()));
            SetText(card, index, text);
          }};
}

// One component of a structured line (N, ORG).
Accessor ComponentField(QByteArray name, int component, int count) {
  return {[name, component](const Card& card) -> QVariant {
            const int index = card.FindFirst({name});
            return index < 0 ? QString() : ComponentOf(card.line(index), component);
          },
          [name, component, count](Card& card, const QVariant& value) {
            const QString text = value.toString();
            int index = card.FindFirst({name});
            // An empty value on a card without the line adds nothing. On a card with the line, the
            // component is emptied and the line stays.
            if (index < 0 && text.isEmpty()) return;
            if (index < 0) index = card.Append(vcard::MakeLine(name, {}, card.version()));
            SetComponent(card, index, component, count, text);
          }};
}

Accessor DateField(QList<QByteArray> names, std::function<QByteArray(Version)> newName,
                   bool dateOnly) {
  return {[names](const Card& card) -> QVariant {
            const int index = card.FindFirst(names);
            return QVariant::fromValue(index < 0 ? ItemDate::None()
                                                 : ParseCardDate(TextOf(card.line(index))));
          },
          [names, newName, dateOnly](Card& card, const QVariant& value) {
            const double date = value.toDouble();
            // Zero is the empty OLE date, so it removes every line of the names.
            if (date == 0) return card.RemoveAll(names);
            int index = card.FindFirst(names);
            if (index < 0)
              index = card.Append(vcard::MakeLine(newName(card.version()), {}, card.version()));
            // dateOnly picks the plain calendar date (BDAY, anniversaries) over a UTC timestamp
            // (REV, creation time).
            SetText(card, index,
                    dateOnly ? FormatCardDate(date, card.version()) : FormatCardTimestamp(date));
          }};
}

bool IsTrueText(const QString& text) {
  const QString t = text.trimmed();
  // Accepts TRUE in any case, "1" or "-1"; any other text, and a missing line, reads false.
  return t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1") ||
         t == QLatin1String("-1");
}

Accessor FlagField(QByteArray name) {
  return {[name](const Card& card) -> QVariant {
            const int index = card.FindFirst({name});
            return index >= 0 && IsTrueText(TextOf(card.line(index)));
          },
          [name](Card& card, const QVariant& value) {
            // Existing lines are always cleared first, so a false value leaves none and a true
            // value leaves exactly one line reading TRUE.
            card.RemoveAll({name});
            if (!value.toBool()) return;
            SetText(card, card.Append(vcard::MakeLine(name, {}, card.version())),
                    QStringLiteral("TRUE"));
          }};
}

// Outlook's importance: 0 low, 1 normal (also when the card does not say), 2 high.
Accessor ImportanceField() {
  const QByteArray name = "X-VORRE-IMPORTANCE";
  return {[name](const Card& card) -> QVariant {
            const int index = card.FindFirst({name});
            bool ok = false;
            // A missing line, or text that is not an integer, reads as 1; other integers pass
            // through unchecked.
            const int value = index < 0 ? 1 : TextOf(card.line(index)).trimmed().toInt(&ok);
            return index < 0 || !ok ? 1 : value;
          },
          [name](Card& card, const QVariant& value) {
            card.RemoveAll({name});
            // Normal importance is the default and is not stored, so writing 1 leaves the card
            // without the line.
            if (value.toInt() == 1) return;
            SetText(card, card.Append(vcard::MakeLine(name, {}, card.version())),
                    QString::number(value.toInt()));
          }};
}

// Outlook's sensitivity: 0 normal, 1 personal, 2 private, 3 confidential, kept in CLASS.
Accessor SensitivityField() {
  static const QStringList classes = {QStringLiteral("PUBLIC"), QStringLiteral("X-PERSONAL"),
                                      QStringLiteral("PRIVATE"), QStringLiteral("CONFIDENTIAL")};
  return {[](const Card& card) -> QVariant {
            const int index = card.FindFirst({"CLASS", "X-CLASS"});
            if (index < 0) return 0;
            // The class text is matched in upper case against the list, whose positions are the
            // sensitivity values: "private" reads as 2, and an unknown class reads as 0.
            const qsizetype found = classes.indexOf(TextOf(card.line(index)).trimmed().toUpper());
            return found < 0 ? 0 : int(found);
          },
          [](Card& card, const QVariant& value) {
            card.RemoveAll({"CLASS", "X-CLASS"});
            const int sensitivity = value.toInt();
            // 0, and any value out of range, leaves no class line, which reads back as 0.
            if (sensitivity <= 0 || sensitivity >= classes.size()) return;
            // vCard 3.0 writes CLASS; any other version writes X-CLASS.
            const QByteArray name = card.version() == Version::V30 ? "CLASS" : "X-CLASS";
            SetText(card, card.Append(vcard::MakeLine(name, {}, card.version())),
                    classes[sensitivity]);
          }};
}

Accessor CategoriesField() {
  return {[](const Card& card) -> QVariant {
            QStringList all;
            // Every CATEGORIES line contributes: items are split at unescaped commas, trimmed, and
            // dropped when empty, then joined with ", ".
            for (int index : card.Find({"CATEGORIES"}))
              for (const QString& part :
                   vcard::SplitEscaped(vcard::DecodedValue(card.line(index)), QLatin1Char(',')))
                if (const QString item = vcard::Unescape(part).trimmed(); !item.isEmpty())
                  all.append(item);
            return all.join(QLatin1String(", "));
          },
          [](Card& card, const QVariant& value) {
            QStringList items;
            // The written text splits at plain commas, so "Work, ,Friends" becomes one line with
            // the value "Work,Friends". An empty or all-blank list removes the line.
            for (const QString& item : value.toString().split(QLatin1Char(',')))
              if (!item.trimmed().isEmpty())
                items.append(vcard::Escape(item.trimmed(), card.version()));
            card.RemoveAll({"CATEGORIES"});
            if (items.isEmpty()) return;
            const int index = card.Append(vcard::MakeLine("CATEGORIES", {}, card.version()));
            vcard::SetEscapedValue(card.line(index), items.join(QLatin1Char(',')), card.version());
          }};
}

// ---- positional slots: e-mail addresses and telephone numbers --------------------------

// Lines of one kind in file order; the slot is the ordinal-th of them. Writing a slot past
// the end adds empty lines before it so that its position holds.
struct Slot {
  // Card line indices of this kind in file order; the slot reads members[ordinal].
  std::function<std::vector<int>(const Card&)> members;
  // Builds a fresh empty line of the kind, used both for the slot itself and for padding before
  // it.
  std::function<ContentLine(Version)> make;
  int ordinal = 0;
  // Phones lose a leading "tel:" on read and their VALUE parameter on write.
  bool isPhone = false;
};

QString SlotText(const Card& card, int index, bool isPhone) {
  QString text = TextOf(card.line(index));
  // "tel:123" reads as "123".
  if (isPhone && text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) text = text.mid(4);
  return text;
}

void SetSlotText(Card& card, int index, const QString& text) {
  card.line(index).RemoveParam("VALUE");  // a "tel:" URI becomes plain text
  SetText(card, index, text);
}

Accessor SlotField(Slot slot) {
  return {[slot](const Card& card) -> QVariant {
            const std::vector<int> members = slot.members(card);
            return size_t(slot.ordinal) < members.size()
                       ? SlotText(card, members[size_t(slot.ordinal)], slot.isPhone)
                       : QString();
          },
          [slot](Card& card, const QVariant& value) {
            const QString text = value.toString();
            std::vector<int> members = slot.members(card);
            const size_t ordinal = size_t(slot.ordinal);
            if (ordinal < members.size()) {
              // Only the last member is removed on an empty value. Emptying an earlier member
              // keeps it as an empty line, so the members after it keep their ordinals.
              if (text.isEmpty() && ordinal + 1 == members.size())
                card.Remove(members[ordinal]);
              else
                SetSlotText(card, members[ordinal], text);
              return;
            }
            if (text.isEmpty()) return;
            // Padding: with one EMAIL line, writing slot 2 (Email3Address) appends one empty EMAIL
            // line and then the new one, so the new line lands third.
            for (size_t i = members.size(); i < ordinal; ++i)
              card.Append(slot.make(card.version()));
            SetSlotText(card, card.Append(slot.make(card.version())), text);
          }};
}

Accessor EmailField(int ordinal) {
  Slot slot;
  slot.members = [](const Card& card) { return card.Find({"EMAIL"}); };
  slot.make = [](Version v) {
    return vcard::MakeLine(
        "EMAIL", v == Version::V40 ? QList<QByteArray>() : QList<QByteArray>{"INTERNET"}, v);
  };
  slot.ordinal = ordinal;
  return SlotField(slot);
}

QString PhoneClass(const Card& card, const ContentLine& line) {
  QStringList tokens = line.TypeTokens();
  // The label of the line's group counts as one more token, so a grouped line can be classed by
  // its label as well as its types.
  if (const QString label = card.GroupLabel(line.group); !label.isEmpty()) tokens.append(label);
  auto has = [&](const std::vector<const char*>& names) {
    for (const char* name : names)
      if (tokens.contains(QLatin1String(name))) return true;
    return false;
  };
  // Fax is checked first: a work fax is businessfax, otherwise a home fax is homefax, and any
  // other fax is otherfax.
  if (has({"fax"})) {
    if (has({"work"})) return QStringLiteral("businessfax");
    return has({"home"}) ? QStringLiteral("homefax") : QStringLiteral("otherfax");
  }
  static const std::vector<std::pair<const char*, std::vector<const char*>>> rules = {
      {"assistant", {"assistant", "assistantphone"}},
      {"callback", {"callback"}},
      {"car", {"car"}},
      {"companymain", {"companymain", "main"}},
      {"isdn", {"isdn"}},
      {"mobile", {"cell", "mobile", "iphone"}},
      {"pager", {"pager"}},
      {"radio", {"radio"}},
      {"telex", {"telex", "tlx"}},
      {"ttytdd", {"textphone", "ttytdd", "tty"}},
      {"primary", {"primary"}},
      {"business", {"work"}},
      {"home", {"home"}},
  };
  // Rules are tried in order and the first match wins: a line typed both cell and work is mobile,
  // and work beats home.
  for (const auto& [phoneClass, names] : rules)
    if (has(names)) return QLatin1String(phoneClass);
  // A TEL line with none of these tokens, such as a plain VOICE line, is of class other.
  return QStringLiteral("other");
}

Accessor PhoneField(const char* phoneClass, int ordinal, QList<QByteArray> types) {
  Slot slot;
  const QString wanted = QLatin1String(phoneClass);
  // Members are recomputed on every read and write by classifying all TEL lines, so
  // Home2TelephoneNumber is the second line that classifies as home.
  slot.members = [wanted](const Card& card) {
    std::vector<int> members;
    for (int index : card.Find({"TEL"}))
      if (PhoneClass(card, card.line(index)) == wanted) members.push_back(index);
    return members;
  };
  slot.make = [types, wanted](Version v) {
    QList<QByteArray> written = types;
    // ttytdd ignores the given types and writes TEXTPHONE under vCard 4.0 or X-TTYTDD otherwise.
    if (wanted == QLatin1String("ttytdd"))
      written = {v == Version::V40 ? QByteArray("TEXTPHONE") : QByteArray("X-TTYTDD")};
    return vcard::MakeLine("TEL", written, v);
  };
  slot.ordinal = ordinal;
  slot.isPhone = true;
  return SlotField(slot);
}

// ---- postal addresses ------------------------------------------------------------------

enum AdrPart {
  kPostOfficeBox = 0,
  kExtended = 1,
  kStreet = 2,
  kCity = 3,
  kState = 4,
  kPostalCode = 5,
  kCountry = 6
};

bool IsMailingLine(const ContentLine& line) {
  return line.TypeTokens().contains(QLatin1String("pref"));
}

// "business", "home" or "other"; the mailing address is the preferred one, of any class.
bool InAddressClass(const ContentLine& line, const QString& wanted) {
  // Mailing is not a class of its own: any line whose types include pref is the mailing address,
  // so a preferred work line answers to both business and mailing.
  if (wanted == QLatin1String("mailing")) return IsMailingLine(line);
  const QStringList tokens = line.TypeTokens();
  // work is checked before home, so a line typed both is business only.
  if (tokens.contains(QLatin1String("work"))) return wanted == QLatin1String("business");
  if (tokens.contains(QLatin1String("home"))) return wanted == QLatin1String("home");
  // other takes lines with neither work nor home, except a preferred one, which belongs to
  // mailing.
  return wanted == QLatin1String("other") && !IsMailingLine(line);
}

int FindInClass(const Card& card, const QByteArray& name, const QString& wanted) {
  for (int index : card.Find({name}))
    if (InAddressClass(card.line(index), wanted)) return index;
  return -1;
}

ContentLine MakeAddressLine(const QByteArray& name, const QString& wanted, Version version) {
  if (wanted == QLatin1String("business")) return vcard::MakeLine(name, {"WORK"}, version);
  if (wanted == QLatin1String("home")) return vcard::MakeLine(name, {"HOME"}, version);
  if (wanted == QLatin1String("other")) return vcard::MakeLine(name, {}, version);
  // A new mailing line is marked preferred: PREF=1 under vCard 4.0, and the types POSTAL and PREF
  // otherwise.
  if (version == Version::V40) {
    ContentLine line = vcard::MakeLine(name, {}, version);
    line.params.append(vcard::Param{"PREF", {"1"}});
    return line;
  }
  return vcard::MakeLine(name, {"POSTAL", "PREF"}, version);
}

QString StreetOf(const ContentLine& line) {
  QStringList lines;
  // The extended address and the street are joined by a newline when both are present: "Suite 5"
  // and "1 Main St" read as "Suite 5\n1 Main St".
  for (int part : {kExtended, kStreet})
    if (const QString text = ComponentOf(line, part); !text.isEmpty()) lines.append(text);
  return lines.join(QLatin1Char('\n'));
}

Accessor AddressPartField(const QString& wanted, AdrPart part) {
  return {[wanted, part](const Card& card) -> QVariant {
            const int index = FindInClass(card, "ADR", wanted);
            if (index < 0) return QString();
            return part == kStreet ? StreetOf(card.line(index))
                                   : ComponentOf(card.line(index), part);
          },
          [wanted, part](Card& card, const QVariant& value) {
            const QString text = value.toString();
            int index = FindInClass(card, "ADR", wanted);
            if (index < 0 && text.isEmpty()) return;
            if (index < 0) index = card.Append(MakeAddressLine("ADR", wanted, card.version()));
            // The street read merges two components, so a street write empties the extended
            // component and puts the whole text in the street component. On a new line, "2 Elm"
            // gives ";;2 Elm;;;;".
            if (part == kStreet) SetComponent(card, index, kExtended, 7, QString());
            // Count 7 pads every written ADR line to its seven components.
            SetComponent(card, index, part, 7, text);
          }};
}

// Box first, then street, then city, state and code on one line, then country: "1 Main St",
// "Springfield", "IL" and "62701" give "1 Main St\nSpringfield, IL 62701". Empty parts drop out
// together with their separators.
QString ComposedAddress(const ContentLine& adr) {
  QStringList lines;
  auto add = [&](const QString& text) {
    if (!text.isEmpty()) lines.append(text);
  };
  add(ComponentOf(adr, kPostOfficeBox));
  add(StreetOf(adr));
  QString cityLine = ComponentOf(adr, kCity);
  if (const QString state = ComponentOf(adr, kState); !state.isEmpty())
    cityLine += (cityLine.isEmpty() ? QString() : QStringLiteral(", ")) + state;
  if (const QString code = ComponentOf(adr, kPostalCode); !code.isEmpty())
    cityLine += (cityLine.isEmpty() ? QString() : QStringLiteral(" ")) + code;
  add(cityLine);
  add(ComponentOf(adr, kCountry));
  return lines.join(QLatin1Char('\n'));
}

// vCard 4.0 keeps the label in a parameter (RFC 6868 escapes: ^n, ^' and ^^).
QString DecodeLabelParam(const QByteArray& raw) {
  QString text = QString::fromUtf8(raw);
  // A backslash-n pair is taken as a line break before the caret escapes are read. A caret
  // followed by any other character, or at the end, is kept as it stands.
  text.replace(QLatin1String("\\n"), QLatin1String("\n"));
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('^') && i + 1 < text.size()) {
      const QChar next = text[i + 1];
      if (next == QLatin1Char('n')) {
        out += QLatin1Char('\n');
        ++i;
        continue;
      }
      if (next == QLatin1Char('\'')) {
        out += QLatin1Char('"');
        ++i;
        continue;
      }
      if (next == QLatin1Char('^')) {
        out += QLatin1Char('^');
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

QByteArray EncodeLabelParam(const QString& text) {
  QString out = text;
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Carets are doubled before the other escapes are added, so the carets those escapes bring are
  // not doubled again. CRLF is folded first, so a line break gives "^n" alone. For example, Ann
  // "Bo" becomes Ann ^'Bo^'.
  out.replace(QLatin1Char('^'), QLatin1String("^^"));
  out.replace(QLatin1Char('"'), QLatin1String("^'"));
  out.replace(QLatin1Char('\n'), QLatin1String("^n"));
  return out.toUtf8();
}

Accessor AddressField(const QString& wanted) {
  return {[wanted](const Card& card) -> QVariant {
            // The text is looked for in three places in order: the LABEL parameter of the class's
            // ADR line, then a separate LABEL line of the class, and last a text composed from the
            // ADR components.
            const int adr = FindInClass(card, "ADR", wanted);
            if (adr >= 0) {
              if (const vcard::Param* label = card.line(adr).FindParam("LABEL");
                  label && !label->values.isEmpty())
                return DecodeLabelParam(label->values.join(','));
            }
            if (const int label = FindInClass(card, "LABEL", wanted); label >= 0)
              return TextOf(card.line(label));
            return adr >= 0 ? ComposedAddress(card.line(adr)) : QString();
          },
          [wanted](Card& card, const QVariant& value) {
            const QString text = value.toString();
            // vCard 4.0 keeps the text as the LABEL parameter of the ADR line itself; an empty
            // value removes the parameter and leaves the ADR line.
            if (card.version() == Version::V40) {
              int adr = FindInClass(card, "ADR", wanted);
              if (adr < 0 && text.isEmpty()) return;
              if (adr < 0) {
                adr = card.Append(MakeAddressLine("ADR", wanted, card.version()));
                // A new ADR line gets its seven empty components, ";;;;;;", so it carries a value
                // beside its label.
                SetComponent(card, adr, kCountry, 7, QString());
              }
              ContentLine& line = card.line(adr);
              line.raw.clear();
              line.RemoveParam("LABEL");
              if (!text.isEmpty())
                line.params.append(vcard::Param{"LABEL", {EncodeLabelParam(text)}});
              return;
            }
            // Other versions keep the text in a separate LABEL line of the class, which an empty
            // value removes.
            int label = FindInClass(card, "LABEL", wanted);
            if (text.isEmpty()) {
              if (label >= 0) card.Remove(label);
              return;
            }
            if (label < 0) label = card.Append(MakeAddressLine("LABEL", wanted, card.version()));
            SetText(card, label, text);
          }};
}

// ---- names -----------------------------------------------------------------------------

enum NamePart { kLastName = 0, kFirstName = 1, kMiddleName = 2, kTitle = 3, kSuffix = 4 };

QString ComposedFullName(const Card& card) {
  const int n = card.FindFirst({"N"});
  if (n < 0) return {};
  QStringList parts;
  // Components are ordered title, first, middle, last, suffix, and blank ones are skipped:
  // "Doe;Jane;Q;Dr.;Jr." composes "Dr. Jane Q Doe Jr.".
  for (int part : {kTitle, kFirstName, kMiddleName, kLastName, kSuffix})
    if (const QString text = ComponentOf(card.line(n), part).trimmed(); !text.isEmpty())
      parts.append(text);
  return parts.join(QLatin1Char(' '));
}

QString FullNameOf(const Card& card) {
  const int fn = card.FindFirst({"FN"});
  // FN wins; N is composed only when there is no FN line.
  return fn >= 0 ? TextOf(card.line(fn)) : ComposedFullName(card);
}

Accessor FullNameField() {
  // Reading falls back to the composed N, while writing stays TextField's and sets or removes FN
  // alone.
  Accessor field = TextField({"FN"}, "FN");
  field.read = [](const Card& card) -> QVariant { return FullNameOf(card); };
  return field;
}

// A contact's subject is its full name unless the item was given a subject of its own.
Accessor SubjectField() {
  const QByteArray own = "X-VORRE-SUBJECT";
  Accessor stored = TextField({own}, own);
  return {[own](const Card& card) -> QVariant {
            const int index = card.FindFirst({own});
            return index >= 0 ? TextOf(card.line(index)) : FullNameOf(card);
          },
          [own, stored](Card& card, const QVariant& value) {
            // A subject equal to the full name is not stored, so it keeps following later name
            // changes. Any other value goes to the own line by TextField's rules, and an empty
            // value removes that line.
            if (value.toString() == FullNameOf(card)) return card.RemoveAll({own});
            stored.write(card, value);
          }};
}

Accessor AnniversaryField() {
  const QList<QByteArray> names = {"ANNIVERSARY", "X-ANNIVERSARY", "X-MS-ANNIVERSARY",
                                   "X-EVOLUTION-ANNIVERSARY"};
  Accessor field = DateField(
      names,
      [](Version v) {
        return v == Version::V40 ? QByteArray("ANNIVERSARY") : QByteArray("X-ANNIVERSARY");
      },
      true);
  auto appleDate = [](const Card& card) {
    // An anniversary may be kept as X-ABDATE in a group labelled anniversary; it is used only when
    // no line of the standard names exists.
    for (int index : card.Find({"X-ABDATE"}))
      if (card.GroupLabel(card.line(index).group) == QLatin1String("anniversary")) return index;
    return -1;
  };
  Accessor standard = field;
  field.read = [names, appleDate, standard](const Card& card) -> QVariant {
    if (card.FindFirst(names) < 0 && appleDate(card) >= 0)
      return QVariant::fromValue(ParseCardDate(TextOf(card.line(appleDate(card)))));
    return standard.read(card);
  };
  field.write = [names, appleDate, standard](Card& card, const QVariant& value) {
    const int apple = appleDate(card);
    // Such a line is updated in place with a nonzero date. A zero goes to the standard writer,
    // which removes only lines of the standard names.
    if (card.FindFirst(names) < 0 && apple >= 0 && value.toDouble() != 0)
      return SetText(card, apple, FormatCardDate(value.toDouble(), card.version()));
    standard.write(card, value);
  };
  return field;
}

using AccessorTable = QHash<QString, Accessor>;

// Each address class gets a whole-text field and one field per component under the same prefix,
// e.g. HomeAddressCity.
void AddAddressFields(AccessorTable& table, const QString& prefix, const QString& wanted) {
  table.insert(prefix, AddressField(wanted));
  table.insert(prefix + QLatin1String("Street"), AddressPartField(wanted, kStreet));
  table.insert(prefix + QLatin1String("City"), AddressPartField(wanted, kCity));
  table.insert(prefix + QLatin1String("State"), AddressPartField(wanted, kState));
  table.insert(prefix + QLatin1String("PostalCode"), AddressPartField(wanted, kPostalCode));
  table.insert(prefix + QLatin1String("Country"), AddressPartField(wanted, kCountry));
  table.insert(prefix + QLatin1String("PostOfficeBox"), AddressPartField(wanted, kPostOfficeBox));
}

void AddPhoneFields(AccessorTable& table) {
  table.insert(QStringLiteral("AssistantTelephoneNumber"),
               PhoneField("assistant", 0, {"X-ASSISTANT"}));
  table.insert(QStringLiteral("BusinessTelephoneNumber"),
               PhoneField("business", 0, {"WORK", "VOICE"}));
  // Business2TelephoneNumber is ordinal 1 of the same class, the second TEL line classed business.
  table.insert(QStringLiteral("Business2TelephoneNumber"),
               PhoneField("business", 1, {"WORK", "VOICE"}));
  table.insert(QStringLiteral("BusinessFaxNumber"), PhoneField("businessfax", 0, {"WORK", "FAX"}));
  table.insert(QStringLiteral("CallbackTelephoneNumber"),
               PhoneField("callback", 0, {"X-CALLBACK"}));
  table.insert(QStringLiteral("CarTelephoneNumber"), PhoneField("car", 0, {"CAR"}));
  table.insert(QStringLiteral("CompanyMainTelephoneNumber"),
               PhoneField("companymain", 0, {"X-COMPANY-MAIN"}));
  table.insert(QStringLiteral("HomeTelephoneNumber"), PhoneField("home", 0, {"HOME", "VOICE"}));
  table.insert(QStringLiteral("Home2TelephoneNumber"), PhoneField("home", 1, {"HOME", "VOICE"}));
  table.insert(QStringLiteral("HomeFaxNumber"), PhoneField("homefax", 0, {"HOME", "FAX"}));
  table.insert(QStringLiteral("ISDNNumber"), PhoneField("isdn", 0, {"ISDN"}));
  table.insert(QStringLiteral("MobileTelephoneNumber"), PhoneField("mobile", 0, {"CELL"}));
  table.insert(QStringLiteral("OtherTelephoneNumber"), PhoneField("other", 0, {"VOICE"}));
  table.insert(QStringLiteral("OtherFaxNumber"), PhoneField("otherfax", 0, {"FAX"}));
  table.insert(QStringLiteral("PagerNumber"), PhoneField("pager", 0, {"PAGER"}));
  table.insert(QStringLiteral("PrimaryTelephoneNumber"), PhoneField("primary", 0, {"X-PRIMARY"}));
  table.insert(QStringLiteral("RadioTelephoneNumber"), PhoneField("radio", 0, {"X-RADIO"}));
  table.insert(QStringLiteral("TelexNumber"), PhoneField("telex", 0, {"X-TELEX"}));
  table.insert(QStringLiteral("TTYTDDTelephoneNumber"), PhoneField("ttytdd", 0, {}));
}

AccessorTable BuildAccessors() {
  AccessorTable table;
  table.insert(QStringLiteral("FullName"), FullNameField());
  table.insert(QStringLiteral("Subject"), SubjectField());
  table.insert(QStringLiteral("LastName"), ComponentField("N", kLastName, 5));
  table.insert(QStringLiteral("FirstName"), ComponentField("N", kFirstName, 5));
  table.insert(QStringLiteral("MiddleName"), ComponentField("N", kMiddleName, 5));
  table.insert(QStringLiteral("Title"), ComponentField("N", kTitle, 5));
  table.insert(QStringLiteral("Suffix"), ComponentField("N", kSuffix, 5));
  table.insert(QStringLiteral("CompanyName"), ComponentField("ORG", 0, 1));
  table.insert(QStringLiteral("Department"), ComponentField("ORG", 1, 2));
  table.insert(QStringLiteral("JobTitle"), TextField({"TITLE"}, "TITLE"));
  table.insert(QStringLiteral("NickName"), TextField({"NICKNAME"}, "NICKNAME"));
  table.insert(QStringLiteral("FileAs"),
               TextField({"X-VORRE-FILEAS", "X-EVOLUTION-FILE-AS"}, "X-VORRE-FILEAS"));
  table.insert(QStringLiteral("Body"), TextField({"NOTE"}, "NOTE"));
  table.insert(QStringLiteral("WebPage"), TextField({"URL"}, "URL"));
  table.insert(QStringLiteral("IMAddress"),
               TextField({"IMPP", "X-AIM", "X-JABBER", "X-MSN", "X-ICQ", "X-YAHOO", "X-SKYPE",
                          "X-SKYPE-USERNAME", "X-GOOGLE-TALK", "X-GTALK", "X-QQ", "X-GADUGADU"},
                         "IMPP"));
  table.insert(QStringLiteral("Categories"), CategoriesField());
  // Email1 to Email3 are ordinals 0 to 2 of the EMAIL lines. Their display names live in separate
  // lines: X-VORRE-EMAIL1DISPLAYNAME, X-VORRE-EMAIL2DISPLAYNAME and X-VORRE-EMAIL3DISPLAYNAME.
  for (int i = 1; i <= 3; ++i) {
    table.insert(QStringLiteral("Email%1Address").arg(i), EmailField(i - 1));
    const QByteArray displayName = "X-VORRE-EMAIL" + QByteArray::number(i) + "DISPLAYNAME";
    table.insert(QStringLiteral("Email%1DisplayName").arg(i),
                 TextField({displayName}, displayName));
  }
  AddPhoneFields(table);
  AddAddressFields(table, QStringLiteral("BusinessAddress"), QStringLiteral("business"));
  AddAddressFields(table, QStringLiteral("HomeAddress"), QStringLiteral("home"));
  AddAddressFields(table, QStringLiteral("OtherAddress"), QStringLiteral("other"));
  AddAddressFields(table, QStringLiteral("MailingAddress"), QStringLiteral("mailing"));
  table.insert(QStringLiteral("Birthday"),
               DateField(
                   {"BDAY"}, [](Version) { return QByteArray("BDAY"); }, true));
  table.insert(QStringLiteral("Anniversary"), AnniversaryField());
  table.insert(QStringLiteral("LastModificationTime"),
               DateField(
                   {"REV"}, [](Version) { return QByteArray("REV"); }, false));
  table.insert(
      QStringLiteral("CreationTime"),
      DateField(
          {"X-VORRE-CREATED"}, [](Version) { return QByteArray("X-VORRE-CREATED"); }, false));
  for (const char* name :
       {"BillingInformation", "Companies", "ConversationIndex", "ConversationTopic", "Mileage"}) {
    // "Mileage", for example, is kept in X-VORRE-MILEAGE.
    const QByteArray line = "X-VORRE-" + QByteArray(name).toUpper();
    table.insert(QLatin1String(name), TextField({line}, line));
  }
  table.insert(QStringLiteral("Importance"), ImportanceField());
  table.insert(QStringLiteral("Sensitivity"), SensitivityField());
  table.insert(QStringLiteral("UnRead"), FlagField("X-VORRE-UNREAD"));
  table.insert(QStringLiteral("NoAging"), FlagField("X-VORRE-NOAGING"));

  return table;
}

AccessorTable WithLowerNames(const AccessorTable& table) {
  AccessorTable byLowerName;
  for (auto it = table.cbegin(); it != table.cend(); ++it)
    byLowerName.insert(it.key().toLower(), it.value());
  return byLowerName;
}

const AccessorTable& Accessors() {
  // Built once on first use and kept for the rest of the process.
  static const AccessorTable table = WithLowerNames(BuildAccessors());
  return table;
}

// The same accessors by their proper spelling: the search asks by it, and a name found here
// needs no lower-cased copy.
const AccessorTable& AccessorsByName() {
  static const AccessorTable table = [] {
    const AccessorTable proper = BuildAccessors();
    AccessorTable byName;
    for (auto it = proper.cbegin(); it != proper.cend(); ++it)
      byName.insert(it.key(), Accessors().value(it.key().toLower()));
    return byName;
  }();
  return table;
}

// The accessor of a name without regard to case; null when a contact has none.
const Accessor* FindAccessor(const QString& outlookName) {
  // The exact spelling is tried first and needs no lower-cased copy; only a miss, such as
  // "fullname", pays for toLower.
  if (const auto it = AccessorsByName().constFind(outlookName); it != AccessorsByName().cend())
    return &it.value();
  const auto it = Accessors().constFind(outlookName.toLower());
  return it != Accessors().cend() ? &it.value() : nullptr;
}

const Accessor& AccessorFor(const QString& outlookName) {
  if (const Accessor* accessor = FindAccessor(outlookName)) return *accessor;
  // Unknown names throw EPropertyNotFound; HasProperty asks the same lookup without throwing.
  throw EPropertyNotFound(QStringLiteral("A contact has no property \"%1\".").arg(outlookName));
}

}  // namespace

ContactCard ContactCard::Parse(const QByteArray& fileBytes) {
  return ContactCard(Card::FromBytes(fileBytes));
}

QByteArray ContactCard::Serialize() const {
  return card_.ToBytes();
}

bool ContactCard::HasProperty(const QString& outlookName) {
  return FindAccessor(outlookName) != nullptr;
}

QVariant ContactCard::Read(const QString& outlookName) const {
  // Read and ReadDate use the same accessor. ReadDate hands the accessor's value to ItemDateOf,
  // while Read passes it through WithOleDates first.
  return WithOleDates(AccessorFor(outlookName).read(card_));
}

ItemDate ContactCard::ReadDate(const QString& outlookName) const {
  return ItemDateOf(AccessorFor(outlookName).read(card_));
}

void ContactCard::Write(const QString& outlookName, const QVariant& value) {
  // Writes change only the in-memory card; Serialize gives the new bytes.
  AccessorFor(outlookName).write(card_, value);
}

bool ContactCard::IsDistributionList() const {
  // The first KIND or X-ADDRESSBOOKSERVER-KIND line decides: the value "group", in any case, makes
  // a distribution list, and anything else is a contact.
  const int kind = card_.FindFirst({"KIND", "X-ADDRESSBOOKSERVER-KIND"});
  return kind >= 0 &&
         TextOf(card_.line(kind)).trimmed().compare(QLatin1String("group"), Qt::CaseInsensitive) ==
             0;
}

QString ContactCard::MessageClass() const {
  return IsDistributionList() ? QStringLiteral("IPM.DistList") : QStringLiteral("IPM.Contact");
}
