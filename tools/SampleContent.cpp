/*
 * Builds reproducible sample mail, note, contact, task, journal and appointment content and writes
 * it out as MIME messages, vCards and iCalendar text. The Make functions draw field values from
 * the word tables through one shared Random, so the same seed and call order give the same items.
 * Vary then derives a variant copy of an item whose text differs only in letter case, blanks,
 * characters 33-47 or one near-miss detail. The Write functions render an item, choosing charset,
 * transfer encoding, vCard version or time-zone form from the Copy value. CopyKinds lists which
 * Copy values apply to each Kind.
 */
#include "SampleContent.h"

#include <QLocale>
#include <QStringEncoder>
#include <QTimeZone>

namespace sample {
namespace {

// Several entries carry letters beyond ASCII, an apostrophe or a hyphen, so names exercise
// AsciiAddress folding, encoded-word headers and the punctuation variant.
const std::vector<QString> kFirstNames = {
    "Anna",   "Ben",    "Clara",  "David", "Elif",       "François", "Greta",
    "Hugo",   "Ingrid", "Jürgen", "Karin", "Lars",       "Maria",    "Nils",
    "Olivia", "Paul",   "Renée",  "Sofia", "Tomás",      "Ulla",     "Viktor",
    "Wanda",  "Xavier", "Yasmin", "Zoë",   "Anne-Marie", "Søren",    "Ólafur"};
const std::vector<QString> kLastNames = {"Smith",     "Müller",  "O'Brien", "García",   "Nguyen",
                                         "Johansson", "Rossi",   "Dubois",  "Kowalski", "Andersen",
                                         "Schäfer",   "Fischer", "Brown",   "Martin",   "Núñez",
                                         "Weber",     "Larsen",  "Moreau",  "Bauer",    "Wright"};
const std::vector<QString> kCompanies = {"Acme Corp.",       "Nordlicht GmbH",  "Blue River Ltd.",
                                         "Café Central",     "Vornex Labs",     "Heliotrope & Sons",
                                         "Østfold Shipping", "Quillow Partners"};
const std::vector<QString> kDepartments = {"Sales",   "Accounting", "Research",
                                           "Support", "Logistics",  "Marketing"};
const std::vector<QString> kJobTitles = {"Project Manager", "Engineer",      "Accountant",
                                         "Consultant",      "Head of Sales", "Designer"};
const std::vector<QString> kCities = {"Berlin", "München",     "Oslo",      "Lyon",     "Porto",
                                      "Zürich", "Springfield", "Reykjavík", "Göteborg", "Dublin"};
const std::vector<QString> kCountries = {"Germany", "Norway",  "France", "Portugal", "Switzerland",
                                         "USA",     "Iceland", "Sweden", "Ireland"};
const std::vector<QString> kStreets = {"Hauptstraße", "Main Street",          "Rue de la Paix",
                                       "Storgata",    "Avenida da Liberdade", "Bahnhofplatz"};
const std::vector<QString> kTopics = {
    "quarterly budget", "project kickoff", "server migration",  "holiday schedule",
    "invoice 4711",     "team offsite",    "contract renewal",  "release 2.3",
    "office move",      "training plan",   "customer feedback", "Überstunden im März",
    "café order",       "travel plans",    "security audit",    "annual report"};
// Each form takes a topic through arg, so "Re: %1" with "budget" gives "Re: budget". The en dash
// in the minutes form is not ASCII, so such subjects always go through HeaderText encoded words.
const std::vector<QString> kSubjectForms = {
    "%1", "Re: %1", "Fwd: %1", "Question about %1", "Update: %1", "Minutes – %1", "%1 (draft)"};
const std::vector<QString> kSentences = {
    "Thanks for the quick reply.",
    "Could you please have a look at the attached figures before Friday?",
    "We agreed to move the meeting to next week.",
    "The numbers for March are still missing, I will send them later.",
    "Please find the updated plan below.",
    "Let me know if anything is unclear.",
    "The server will be down for maintenance on Saturday night.",
    "I have booked the room on the second floor.",
    "Viele Grüße aus dem Büro, wir sehen uns morgen.",
    "Le café est prêt, on commence à dix heures.",
    "The customer asked for a naïve estimate first.",
    "Costs went up by 12% compared to last year.",
    "Remember to submit your hours by the end of the month.",
    "Det blir møte på fredag klokka ni.",
    "Can we keep this between us for now?"};
// These sentences hold characters above U+00FF, so LatinFold would turn them into '?'. Paragraphs
// therefore draws from this table only when latin1Only is false.
const std::vector<QString> kWideSentences = {
    "Καλημέρα σε όλους, τα νέα είναι καλά.", "会議は金曜日に移動しました。",
    "The price is now 40 € per unit.", "Привет, документы готовы."};
const std::vector<QString> kLocations = {"Room 2.14",         "Main office", "Café Central",
                                         "Conference room B", "Online",      "Zürich HQ"};
const std::vector<QString> kCategories = {"Work", "Personal", "Important", "Travel", "Family"};
// ReplaceOneWord swaps one word of a body for one of these to make a near-miss copy.
const std::vector<QString> kReplacementWords = {"tomorrow", "Monday", "budget",
                                                "invoice",  "draft",  "urgent"};

QString LatinFold(const QString& text) {
  // Keeps a text inside ISO-8859-1 by dropping what lies beyond it.
  QString out;
  for (const QChar c : text) out += c.unicode() < 256 ? c : QChar(QLatin1Char('?'));
  return out;
}

// Each paragraph holds 1 + random.Below(3) sentences joined by single spaces. Paragraphs are
// separated by one blank line, and the mail and HTML builders later split on that "\n\n".
QString Paragraphs(Random& random, bool latin1Only, int count) {
  QStringList paragraphs;
  for (int p = 0; p < count; ++p) {
    QStringList sentences;
    const int n = 1 + random.Below(3);
    for (int s = 0; s < n; ++s) {
      // Wide sentences are only possible when Latin-1 output is not required and random.Chance(8)
      // holds.
      if (!latin1Only && random.Chance(8))
        sentences.append(random.Pick(kWideSentences));
      else
        sentences.append(random.Pick(kSentences));
    }
    paragraphs.append(sentences.join(QLatin1Char(' ')));
  }
  return paragraphs.join(QStringLiteral("\n\n"));
}

// The address is lowercased, then decomposed with NFD so an accented letter splits into base
// letter plus combining mark, and only a-z and '.' are kept. For example "Jürgen" and "Müller"
// give "jurgen.muller@" plus the domain, "O'Brien" loses its apostrophe, and "Søren" becomes
// "sren" because ø has no decomposition.
QString AsciiAddress(const QString& first, const QString& last, const QString& domain) {
  QString local = (first + QLatin1Char('.') + last).toLower();
  QString out;
  for (const QChar c : local.normalized(QString::NormalizationForm_D))
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('.')) out += c;
  return out + QLatin1Char('@') + domain;
}

// Domains for generated addresses. The table is declared here, after AsciiAddress, and used only
// by the Make functions below.
const std::vector<QString> kDomains = {"example.com", "example.org", "mail.example.net",
                                       "nordlicht.example", "acme.example"};

// ---- text variants: only blanks, line breaks, characters 33-47 and letter case change ------

bool IsCleanedPunctuation(QChar c) {
  // Covers exactly the ASCII characters ! " # $ % & ' ( ) * + , - . / and nothing else.
  return c.unicode() >= 33 && c.unicode() <= 47;
}

// Swaps case only for ASCII letters. Accented letters such as ü and all non-Latin scripts are left
// alone, so "Re: Café" becomes "rE: cAFé".
QString ChangeLetterCase(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
      c = c.toUpper();
    else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
      c = c.toLower();
  }
  return out;
}

// Every single space becomes two and one blank is appended, so "Re: budget" becomes "Re:  budget
// ". Text without spaces still changes through the trailing blank.
QString ChangeBlanks(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char(' '), QLatin1String("  "));
  return out + QLatin1Char(' ');
}

// Drops every character from 33 to 47. When there were none, " !!" is appended so the result
// always differs from the input. For example "Re: invoice 4711" becomes "Re invoice 4711", and
// "Online" becomes "Online !!".
QString ChangePunctuation(const QString& text) {
  QString out;
  bool removed = false;
  for (const QChar c : text) {
    if (IsCleanedPunctuation(c)) {
      removed = true;
      continue;
    }
    out += c;
  }
  return removed ? out : text + QStringLiteral(" !!");
}

// Words are split on single spaces only, so a "word" can carry punctuation or line breaks with it.
// Up to 8 random tries look for a word longer than 3 characters that is not already the chosen
// replacement. If every try fails, " today" is appended so the text still changes.
QString ReplaceOneWord(const QString& text, Random& random) {
  QStringList words = text.split(QLatin1Char(' '));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int i = random.Below(int(words.size()));
    const QString replacement = random.Pick(kReplacementWords);
    if (words[i].size() > 3 && words[i] != replacement) {
      words[i] = replacement;
      return words.join(QLatin1Char(' '));
    }
  }
  return text + QStringLiteral(" today");
}

// ---- encodings --------------------------------------------------------------------------

QByteArray Encode(const QString& text, bool latin1) {
  // Latin-1 output is folded first, so characters beyond Latin-1 become '?' before toLatin1 runs.
  // Otherwise the text is encoded as UTF-8.
  return latin1 ? LatinFold(text).toLatin1() : text.toUtf8();
}

// Quoted-printable body encoding. Each input LF becomes a hard CRLF and resets the column. A soft
// break "=\r\n" is inserted whenever the next piece would pass column 75, and a three-byte "=XX"
// triplet is never split.
QByteArray QuotedPrintable(const QByteArray& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  int column = 0;
  auto put = [&](const QByteArray& piece) {
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += int(piece.size());
  };
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const uchar c = uchar(bytes[i]);
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    // A space is literal only when more text follows on the same line. A space before a LF or at
    // the very end is written as "=20", so trailing blanks survive transport.
    const bool lineEnd = i + 1 == bytes.size() || bytes[i + 1] == '\n';
    if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && !lineEnd)) {
      put(QByteArray(1, char(c)));
    } else {
      // Covers '=', controls, DEL and every byte above 126. For example the UTF-8 bytes of 'ü' (C3
      // BC) become "=C3=BC".
      const char triplet[] = {'=', hex[c >> 4], hex[c & 15]};
      put(QByteArray(triplet, 3));
    }
  }
  return out;
}

// Cuts the Base64 text into lines of at most 76 characters, each ending in CRLF. Empty input gives
// an empty result.
QByteArray Base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  QByteArray out;
  for (qsizetype i = 0; i < encoded.size(); i += 76) out += encoded.mid(i, 76) + "\r\n";
  return out;
}

// Anything up to 126 counts as ASCII, control characters included. This test decides whether
// header text, names and file names are written raw or as encoded words.
bool IsAscii(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() > 126) return false;
  return true;
}

// An unstructured header text: as it is when ASCII, else RFC 2047 encoded words.
QByteArray HeaderText(const QString& text, Copy copy) {
  // The ASCII test runs on the text before any Latin-1 folding, so one non-ASCII character
  // switches the whole value to an encoded word.
  if (IsAscii(text)) return text.toUtf8();
  const bool latin1 = copy == Copy::Latin1;
  const QByteArray charset = latin1 ? "ISO-8859-1" : "UTF-8";
  const QByteArray bytes = Encode(text, latin1);
  // The Q form is used for quoted-printable and Latin-1 copies. Only ASCII letters and digits stay
  // literal, a space becomes '_', and every other byte becomes =XX in upper-case hex. number(c,
  // 16) gives lower case, hence toUpper, and rightJustified pads one-digit values such as tab to
  // "=09". In Latin-1, "Zürich" becomes "=?ISO-8859-1?Q?Z=FCrich?=".
  if (copy == Copy::QuotedPrintable || latin1) {
    QByteArray q;
    for (const char ch : bytes) {
      const uchar c = uchar(ch);
      if (c == ' ')
        q += '_';
      else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        q += char(c);
      else
        q += '=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return "=?" + charset + "?Q?" + q + "?=";
  }
  // Encoded words of at most 45 bytes of UTF-8, cut between characters.
  QByteArrayList words;
  QByteArray chunk;
  for (const QChar c : text) {
    const QByteArray piece = QString(c).toUtf8();
    if (chunk.size() + piece.size() > 45) {
      words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
      chunk.clear();
    }
    chunk += piece;
  }
  if (!chunk.isEmpty()) words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
  // Words are joined with CRLF plus a space, which folds the header so each word sits on its own
  // continuation line.
  return words.join("\r\n ");
}

// An empty name gives the bare address. An ASCII name is wrapped in double quotes, and any other
// name becomes an encoded word before the angle-bracketed address.
QByteArray Mailbox(const QString& name, const QString& address, Copy copy) {
  if (name.isEmpty()) return address.toUtf8();
  if (IsAscii(name)) return '"' + name.toUtf8() + "\" <" + address.toUtf8() + '>';
  return HeaderText(name, copy) + " <" + address.toUtf8() + '>';
}

// A text part's headers and body in the transfer encoding and charset of the copy.
QByteArray TextPart(const QString& text, const QByteArray& subtype, Copy copy) {
  const bool latin1 = copy == Copy::Latin1;
  const QByteArray bytes =
      Encode(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")), latin1);
  QByteArray part = "Content-Type: text/" + subtype +
                    "; charset=" + (latin1 ? QByteArray("iso-8859-1") : QByteArray("utf-8")) +
                    "\r\n";
  // Base64Lines already ends each line in CRLF. The quoted-printable and 8bit bodies get one more
  // CRLF so the next boundary line starts on a line of its own.
  if (copy == Copy::Base64) {
    part += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(bytes);
  } else if (copy == Copy::QuotedPrintable) {
    part += "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(bytes) + "\r\n";
  } else {
    QByteArray body = bytes;
    // The 8bit body keeps its raw bytes but restores CRLF line ends, which were collapsed to LF
    // before encoding.
    body.replace("\n", "\r\n");
    part += "Content-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
  }
  return part;
}

// The boundary is made from a fixed prefix, the part type ("alt" or "mixed") and the message ID
// before '@'. So the nested and outer boundaries of one message differ, and different messages get
// different boundaries.
QByteArray Boundary(const MailContent& mail, const char* what) {
  return "=_quillow_" + QByteArray(what) + "_" + mail.messageId.left(mail.messageId.indexOf('@'));
}

// A mail without HTML is a single text/plain part. A mail with HTML becomes multipart/alternative,
// with plain text first and HTML second, both in the same copy's encoding, then the closing
// "--boundary--".
QByteArray BodyEntity(const MailContent& mail, Copy copy) {
  if (mail.html.isEmpty()) return TextPart(mail.body, "plain", copy);
  const QByteArray boundary = Boundary(mail, "alt");
  return "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
         "\r\n" + TextPart(mail.body, "plain", copy) + "--" + boundary + "\r\n" +
         TextPart(mail.html, "html", copy) + "--" + boundary + "--\r\n";
}

// The C locale keeps day and month names in English whatever the system locale is. The time is
// converted to UTC first, so the fixed " +0000" offset is correct.
QByteArray RfcDate(const QDateTime& date) {
  return QLocale::c()
             .toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
             .toLatin1() +
         " +0000";
}

// ---- vCard and iCalendar text ----------------------------------------------------------

QString EscapeValue(const QString& text) {
  // Backslash, comma and semicolon get a leading backslash, and a line feed is written as the two
  // characters "\n". For example "a,b\nc" becomes "a\,b\nc" with a literal backslash-n.
  QString out;
  for (const QChar c : text) {
    if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';'))
      out += QLatin1Char('\\');
    if (c == QLatin1Char('\n')) {
      out += QLatin1String("\\n");
      continue;
    }
    out += c;
  }
  return out;
}

// Used for structured N, ORG and ADR parts. The escaping is the same as EscapeValue, so a ';'
// inside a part cannot be read as a separator.
QString EscapeComponent(const QString& text) {
  return EscapeValue(text);
}

// Folds at 75 octets without cutting a UTF-8 sequence.
QByteArray Folded(const QByteArray& line) {
  QByteArray out;
  qsizetype pos = 0;
  qsizetype width = 75;
  while (pos < line.size()) {
    qsizetype cut = std::min(width, line.size() - pos);
    while (cut > 1 && pos + cut < line.size() && (uchar(line[pos + cut]) & 0xC0) == 0x80) --cut;
    if (pos > 0) out += "\r\n ";
    out += line.mid(pos, cut);
    pos += cut;
    width = 74;
  }
  return out + "\r\n";
}

// Produces a vCard 2.1 property line in quoted-printable UTF-8. The body encoder's soft breaks are
// removed, and the value is refolded with the header's own length counted in the first line's
// column.
QByteArray QuotedPrintableLine(const QByteArray& header, const QString& value) {
  QByteArray encoded = QuotedPrintable(value.toUtf8());
  encoded.replace("=\r\n", "");  // refolded below as one logical line
  QByteArray out = header + ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
  int column = int(out.size());
  for (qsizetype i = 0; i < encoded.size();) {
    // An "=XX" triplet is moved as one 3-byte unit, so a soft break never falls inside it.
    const qsizetype unit = encoded[i] == '=' ? 3 : 1;
    // Continuation lines start at column 0 with no leading blank, because the quoted-printable
    // soft break "=\r\n" joins the lines on its own.
    if (column + unit > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += encoded.mid(i, unit);
    column += int(unit);
    i += unit;
  }
  return out + "\r\n";
}

// Converts to UTC and writes the basic form with a trailing Z, such as 20240701T100000Z.
QByteArray IcalTime(const QDateTime& utc) {
  return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray IcalDate(const QDate& date) {
  return date.toString(QStringLiteral("yyyyMMdd")).toLatin1();
}

// Time-zone block with CET/CEST rules that switch on the last Sunday of March and of October.
// WriteICalendar emits it before the component whenever zoned times are written, so the
// TZID=Europe/Berlin references resolve inside the same file.
const QByteArray kBerlinZone =
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\n"
    "TZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "END:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\n"
    "TZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\n"
    "TZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

QByteArray IcalDateTimeLine(const char* name, const QDateTime& utc, Copy copy) {
  // Copies other than TimeZone write the UTC instant with Z. A TimeZone copy writes the same
  // instant as Berlin wall time with a TZID, for example 10:00Z on 1 July 2024 becomes
  // 20240701T120000 under CEST.
  if (copy != Copy::TimeZone) return QByteArray(name) + ':' + IcalTime(utc) + "\r\n";
  const QDateTime berlin = utc.toTimeZone(QTimeZone("Europe/Berlin"));
  return QByteArray(name) +
         ";TZID=Europe/Berlin:" + berlin.toString(QStringLiteral("yyyyMMdd'T'HHmmss")).toLatin1() +
         "\r\n";
}

}  // namespace

uint64_t Random::Next() {
  // Each call adds a fixed odd increment to state_, then scrambles the sum with two
  // xor-shift-multiply rounds and a final xor-shift. The output therefore depends only on state_
  // and how many calls came before.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The trailing return covers values outside the listed enumerators. The returned name is also used
// as the prefix of calendar UIDs.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Mail:
      return "mail";
    case Kind::Appointment:
      return "appointment";
    case Kind::Contact:
      return "contact";
    case Kind::Task:
      return "task";
    case Kind::Journal:
      return "journal";
    case Kind::Note:
      return "note";
  }
  return "mail";
}

// Maps each Kind to 0 through 5 in the order listed, and falls back to 0 like the mail case.
int DefaultItemType(Kind kind) {
  switch (kind) {
    case Kind::Mail:
      return 0;
    case Kind::Appointment:
      return 1;
    case Kind::Contact:
      return 2;
    case Kind::Task:
      return 3;
    case Kind::Journal:
      return 4;
    case Kind::Note:
      return 5;
  }
  return 0;
}

// Gives a printable label for each Copy value, and falls back to "unique" for values outside the
// enumerators.
const char* CopyName(Copy copy) {
  switch (copy) {
    case Copy::Unique:
      return "unique";
    case Copy::Original:
      return "original";
    case Copy::Exact:
      return "exact";
    case Copy::LetterCase:
      return "letter-case";
    case Copy::Blanks:
      return "blanks";
    case Copy::Punctuation:
      return "punctuation";
    case Copy::QuotedPrintable:
      return "quoted-printable";
    case Copy::Base64:
      return "base64";
    case Copy::Latin1:
      return "iso-8859-1";
    case Copy::TimeZone:
      return "time-zone";
    case Copy::VCard21:
      return "vcard-2.1";
    case Copy::VCard40:
      return "vcard-4.0";
    case Copy::NearMiss:
      return "near-miss";
  }
  return "unique";
}

// Every kind gets the four text variants. Mail and notes add body transfer encodings, contacts add
// other vCard versions, and appointments and journals add zoned times. Latin-1 is offered only
// when the caller reports the content fits Latin-1. Unique, Original and NearMiss are never listed
// here.
std::vector<Copy> CopyKinds(Kind kind, bool latin1Possible) {
  std::vector<Copy> copies = {Copy::Exact, Copy::LetterCase, Copy::Blanks, Copy::Punctuation};
  switch (kind) {
    case Kind::Mail:
    case Kind::Note:
      copies.push_back(Copy::QuotedPrintable);
      copies.push_back(Copy::Base64);
      if (latin1Possible) copies.push_back(Copy::Latin1);
      break;
    case Kind::Contact:
      copies.push_back(Copy::VCard21);
      copies.push_back(Copy::VCard40);
      if (latin1Possible) copies.push_back(Copy::Latin1);
      break;
    case Kind::Appointment:
    case Kind::Journal:
      copies.push_back(Copy::TimeZone);
      break;
    case Kind::Task:
      break;
  }
  return copies;
}

// All draws come from the one Random in a fixed order. Adding, removing or reordering a Pick,
// Below or Chance call changes every value generated after it for the same seed.
MailContent MakeMail(Random& random, QDateTime date, bool note, bool latin1Only, int serial) {
  MailContent mail;
  const QString first = random.Pick(kFirstNames), last = random.Pick(kLastNames);
  mail.fromName = first + QLatin1Char(' ') + last;
  // The sender's address is built from the same first and last name as fromName, so display name
  // and address stay consistent.
  mail.fromAddress = AsciiAddress(first, last, random.Pick(kDomains));
  const QString toFirst = random.Pick(kFirstNames), toLast = random.Pick(kLastNames);
  mail.toName = toFirst + QLatin1Char(' ') + toLast;
  mail.toAddress = AsciiAddress(toFirst, toLast, random.Pick(kDomains));
  if (random.Chance(25))
    mail.cc =
        AsciiAddress(random.Pick(kFirstNames), random.Pick(kLastNames), random.Pick(kDomains));
  mail.date = date;
  // The serial keeps message IDs distinct across one run, and the extra random part varies them
  // between seeds. Boundary later uses the part before '@'.
  mail.messageId = "sample." + QByteArray::number(serial) + "." +
                   QByteArray::number(random.Next() % 1000000) + "@quillow.example";
  mail.note = note;
  const QString body =
      Paragraphs(random, latin1Only, note ? 1 + random.Below(2) : 1 + random.Below(4));
  if (note) {
    // A note's subject is its first sentence, cut at the first '.' and limited to 60 characters.
    // So "Thanks for the quick reply. Let me know…" gives "Thanks for the quick reply".
    mail.subject = body.section(QLatin1Char('.'), 0, 0).left(60);
    mail.body = body;
    return mail;
  }
  mail.subject = random.Pick(kSubjectForms).arg(random.Pick(kTopics));
  mail.body =
      QStringLiteral("Hello %1,\n\n%2\n\nBest regards,\n%3").arg(toFirst, body, mail.fromName);
  // Only subject and body are folded here. The names come from tables and are checked later by
  // FitsLatin1.
  if (latin1Only) {
    mail.subject = LatinFold(mail.subject);
    mail.body = LatinFold(mail.body);
  }
  if (random.Chance(20)) {
    // The plain body is HTML-escaped, and each blank line becomes a paragraph break. The result is
    // plain and HTML parts with the same words.
    QString html = mail.body.toHtmlEscaped();
    html.replace(QLatin1String("\n\n"), QLatin1String("</p><p>"));
    mail.html = QStringLiteral("<html><body><p>%1</p></body></html>").arg(html);
  }
  if (random.Chance(15)) {
    Attachment a;
    const int which = random.Below(3);
    if (which == 0) {
      a = {QStringLiteral("figures-%1.csv").arg(serial % 100), "text/csv",
           "month;amount\r\nJanuary;1200\r\nFebruary;1350\r\n"};
    } else if (which == 1) {
      a = {QStringLiteral("Protokoll März.txt"), "text/plain", "Protokoll der Sitzung\r\n"};
    } else {
      // Fixed image bytes decoded from an embedded Base64 literal. It is the only binary
      // attachment option.
      QByteArray png = QByteArray::fromBase64(
          "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
          "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
      a = {QStringLiteral("logo.png"), "image/png", png};
    }
    mail.attachments.push_back(a);
  }
  return mail;
}

ContactContent MakeContact(Random& random, bool latin1Only, int serial) {
  ContactContent c;
  c.uid =
      "contact-" + QByteArray::number(serial) + "-" + QByteArray::number(random.Next() % 100000);
  c.first = random.Pick(kFirstNames);
  c.last = random.Pick(kLastNames);
  if (random.Chance(20)) c.middle = random.Pick(kFirstNames);
  if (random.Chance(30))
    c.title = random.Chance(50) ? QStringLiteral("Dr.") : QStringLiteral("Ms.");
  c.company = random.Pick(kCompanies);
  c.department = random.Pick(kDepartments);
  c.jobTitle = random.Pick(kJobTitles);
  c.email1 = AsciiAddress(c.first, c.last, random.Pick(kDomains));
  // The second address reverses the name order, so it differs from email1 whenever first and last
  // name differ.
  if (random.Chance(30)) c.email2 = AsciiAddress(c.last, c.first, random.Pick(kDomains));
  auto phone = [&] {
    return QStringLiteral("+49 30 %1 %2")
        .arg(100 + random.Below(900))
        .arg(1000 + random.Below(9000));
  };
  c.workPhone = phone();
  if (random.Chance(70)) c.mobilePhone = phone();
  if (random.Chance(40)) c.homePhone = phone();
  if (random.Chance(20)) c.fax = phone();
  c.street = QStringLiteral("%1 %2").arg(random.Pick(kStreets)).arg(1 + random.Below(120));
  c.city = random.Pick(kCities);
  // Postal codes are drawn as five-digit numbers starting at 10000.
  c.postalCode = QString::number(10000 + random.Below(89999));
  c.country = random.Pick(kCountries);
  if (random.Chance(30)) c.note = Paragraphs(random, latin1Only, 1);
  if (random.Chance(40)) c.categories = random.Pick(kCategories);
  // The day draw is capped at 28, so the constructed date is valid for every month.
  if (random.Chance(50))
    c.birthday = QDate(1950 + random.Below(50), 1 + random.Below(12), 1 + random.Below(28));
  // Only free-text fields that can hold non-ASCII table entries are folded. Phones, email and
  // department come from ASCII-only data.
  if (latin1Only)
    for (QString* text : {&c.first, &c.middle, &c.last, &c.company, &c.street, &c.city, &c.note})
      *text = LatinFold(*text);
  return c;
}

CalendarContent MakeCalendar(Random& random, Kind kind, int serial) {
  CalendarContent item;
  item.kind = kind;
  item.uid = QByteArray(KindName(kind)) + "-" + QByteArray::number(serial) + "-" +
             QByteArray::number(random.Next() % 100000) + "@quillow.example";
  // Start dates fall within 540 days after 1 January 2024. Times are on a quarter hour from 07:00
  // onward and are built in UTC, so IcalTime and IcalDateTimeLine convert from a fixed instant.
  const QDate day = QDate(2024, 1, 1).addDays(random.Below(540));
  item.start = QDateTime(day, QTime(7 + random.Below(10), random.Below(4) * 15), QTimeZone::utc());
  // Ends are whole multiples of 30 minutes after the start, and the creation time lies one or more
  // days before it.
  item.end = item.start.addSecs(1800 * (1 + random.Below(6)));
  item.created = item.start.addDays(-1 - random.Below(30));
  const QString topic = random.Pick(kTopics);
  switch (kind) {
    case Kind::Appointment:
      item.subject = random.Chance(50) ? QStringLiteral("Meeting: %1").arg(topic) : topic;
      item.location = random.Pick(kLocations);
      item.allDay = random.Chance(15);
      if (item.allDay) item.end = item.start.addDays(1);
      break;
    case Kind::Task:
      item.subject = QStringLiteral("Prepare %1").arg(topic);
      // For tasks, end holds the due date: at least one day after the start. WriteICalendar writes
      // it as a date-only DUE.
      item.end = item.start.addDays(1 + random.Below(14));
      // A priority of 0 is written by WriteICalendar as no PRIORITY line at all.
      item.priority = random.Pick(std::vector<int>{1, 5, 9, 0});
      break;
    default:
      item.subject = QStringLiteral("Call about %1").arg(topic);
      break;
  }
  // The description always allows wide sentences, so calendar text can include characters outside
  // Latin-1. CopyKinds offers no Latin-1 copy for calendar kinds.
  item.description = Paragraphs(random, false, 1);
  if (random.Chance(50)) item.categories = random.Pick(kCategories);
  return item;
}

bool FitsLatin1(const MailContent& mail) {
  // A text fits when folding changes nothing, that is, when no character is 256 or above. An
  // existing '?' folds to itself and still passes.
  for (const QString* text : {&mail.subject, &mail.body, &mail.html, &mail.fromName, &mail.toName})
    if (LatinFold(*text) != *text) return false;
  return true;
}

bool FitsLatin1(const ContactContent& c) {
  for (const QString* text :
       {&c.first, &c.middle, &c.last, &c.company, &c.street, &c.city, &c.note})
    if (LatinFold(*text) != *text) return false;
  return true;
}

// Copies not handled in the switch return the item unchanged. Those variants differ only in how
// the Write functions encode them.
MailContent Vary(const MailContent& mail, Copy copy, Random& random) {
  MailContent out = mail;
  switch (copy) {
    case Copy::LetterCase:
      out.subject = ChangeLetterCase(mail.subject);
      out.body = ChangeLetterCase(mail.body);
      break;
    case Copy::Blanks:
      out.subject = ChangeBlanks(mail.subject);
      // The extra blank line at the end of the body changes trailing whitespace as well as inner
      // spacing.
      out.body = ChangeBlanks(mail.body) + QStringLiteral("\n\n");
      break;
    case Copy::Punctuation:
      out.subject = ChangePunctuation(mail.subject);
      out.body = ChangePunctuation(mail.body);
      break;
    case Copy::NearMiss:
      // Replacing ':' with ';' leaves everything else the same, for example "Re: budget" becomes
      // "Re; budget". Notes and subjects without a colon change one body word instead.
      if (!mail.note && mail.subject.contains(QLatin1Char(':')))
        out.subject = QString(mail.subject).replace(QLatin1Char(':'), QLatin1Char(';'));
      else
        out.body = ReplaceOneWord(mail.body, random);
      break;
    default:
      break;
  }
  // When the text changed, any HTML part is rebuilt from the changed body, so plain and HTML parts
  // agree. The <pre> wrapper keeps the variant's blanks and line breaks as they are.
  const bool textChanged = copy == Copy::LetterCase || copy == Copy::Blanks ||
                           copy == Copy::Punctuation || copy == Copy::NearMiss;
  if (textChanged && !out.html.isEmpty())
    out.html =
        QStringLiteral("<html><body><pre>%1</pre></body></html>").arg(out.body.toHtmlEscaped());
  return out;
}

// Only name and email fields vary, and other copy kinds leave the contact as it is. Padding the
// names with blanks shows up in the N property, while FN collapses it through simplified.
ContactContent Vary(const ContactContent& contact, Copy copy, Random& random) {
  ContactContent out = contact;
  switch (copy) {
    case Copy::LetterCase:
      out.email1 = ChangeLetterCase(contact.email1);
      out.first = ChangeLetterCase(contact.first);
      out.last = ChangeLetterCase(contact.last);
      break;
    case Copy::Blanks:
      // One blank after the first name and one before the last name.
      out.first = contact.first + QLatin1Char(' ');
      out.last = QLatin1Char(' ') + contact.last;
      break;
    case Copy::Punctuation:
      out.first = ChangePunctuation(contact.first);
      out.last = ChangePunctuation(contact.last);
      break;
    case Copy::NearMiss:
      // Appends a single letter to the last name, for example "Weber" becomes "Webers" or
      // "Webere".
      out.last = contact.last + (random.Chance(50) ? QStringLiteral("s") : QStringLiteral("e"));
      break;
    default:
      break;
  }
  return out;
}

CalendarContent Vary(const CalendarContent& item, Copy copy, Random& random) {
  CalendarContent out = item;
  switch (copy) {
    case Copy::LetterCase:
      out.subject = ChangeLetterCase(item.subject);
      break;
    case Copy::Blanks:
      out.subject = ChangeBlanks(item.subject);
      break;
    case Copy::Punctuation:
      out.subject = ChangePunctuation(item.subject);
      break;
    case Copy::NearMiss:
      // Tasks and all-day items are written with dates only, so only a one-day shift shows.
      // Journals are written without DTEND, so their start moves. Other items move start or end by
      // one hour at random.
      if (item.kind == Kind::Task || item.allDay)
        out.end = item.end.addDays(1);
      else if (item.kind == Kind::Journal || random.Chance(50))
        out.start = item.start.addSecs(3600);
      else
        out.end = item.end.addSecs(3600);
      break;
    default:
      break;
  }
  return out;
}

// Header order is fixed: return path, date, addresses, subject, message ID, optional note class,
// then MIME version. Cc is written raw without an encoded-word check, since MakeMail only fills it
// with an ASCII address.
QByteArray WriteMessage(const MailContent& mail, Copy copy) {
  QByteArray out = "Return-Path: <" + mail.fromAddress.toUtf8() + ">\r\n";
  out += "Date: " + RfcDate(mail.date) + "\r\n";
  out += "From: " + Mailbox(mail.fromName, mail.fromAddress, copy) + "\r\n";
  out += "To: " + Mailbox(mail.toName, mail.toAddress, copy) + "\r\n";
  if (!mail.cc.isEmpty()) out += "Cc: " + mail.cc.toUtf8() + "\r\n";
  out += "Subject: " + HeaderText(mail.subject, copy) + "\r\n";
  out += "Message-ID: <" + mail.messageId + ">\r\n";
  if (mail.note) out += "X-Message-Class: IPM.StickyNote\r\n";
  out += "MIME-Version: 1.0\r\n";
  // Without attachments the body entity follows the headers directly. Otherwise it becomes the
  // first part of multipart/mixed, after a preamble line.
  if (mail.attachments.empty()) return out + BodyEntity(mail, copy);
  const QByteArray boundary = Boundary(mail, "mixed");
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "This is a multi-part message in MIME format.\r\n";
  out += "--" + boundary + "\r\n" + BodyEntity(mail, copy);
  for (const Attachment& a : mail.attachments) {
    const QByteArray name = HeaderText(a.fileName, copy);
    // An ASCII file name is quoted. An encoded-word name such as the one for "Protokoll März.txt"
    // is written unquoted.
    const QByteArray quoted = IsAscii(a.fileName) ? '"' + name + '"' : name;
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + a.mimeType + "; name=" + quoted + "\r\n";
    out += "Content-Disposition: attachment; filename=" + quoted + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(a.data);
  }
  return out + "--" + boundary + "--\r\n";
}

QByteArray WriteVCard(const ContactContent& c, Copy copy) {
  // The Latin-1 copy of a contact is written as vCard 2.1, because only that version carries a
  // CHARSET parameter. Copies other than VCard21, Latin1 and VCard40 produce version 3.0.
  const bool v21 = copy == Copy::VCard21 || copy == Copy::Latin1;
  const bool v40 = copy == Copy::VCard40;
  QByteArray out = "BEGIN:VCARD\r\n";
  out += v21 ? "VERSION:2.1\r\n" : v40 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
  // Empty values produce no line. In 2.1, non-ASCII values are written either as raw Latin-1 bytes
  // with CHARSET=ISO-8859-1 or as a quoted-printable UTF-8 line. All other values are folded
  // UTF-8.
  auto line = [&](const QByteArray& header, const QString& value) {
    if (value.isEmpty()) return;
    if (v21 && !IsAscii(value)) {
      if (copy == Copy::Latin1)
        out += header + ";CHARSET=ISO-8859-1:" + value.toLatin1() + "\r\n";
      else
        out += QuotedPrintableLine(header, value);
      return;
    }
    out += Folded(header + ':' + value.toUtf8());
  };
  // Picks the parameter syntax per version: bare 2.1 type words, upper-case TYPE lists for 3.0,
  // lower-case TYPE lists for 4.0.
  auto types = [&](const char* v21Types, const char* v30Types, const char* v40Types) {
    return QByteArray(v21 ? v21Types : v40 ? v40Types : v30Types);
  };
  const QString fullName =
      QStringList{c.title, c.first, c.middle, c.last}.join(QLatin1Char(' ')).simplified();
  if (!v21) out += "PRODID:-//Vornex//quillow-sample-store//EN\r\n";
  out += "UID:" + c.uid + "\r\n";
  if (v40) out += "KIND:individual\r\n";
  // N and ADR always contain ';' separators, so line never skips them even when every part is
  // empty.
  line("N",
       QStringList{EscapeComponent(c.last), EscapeComponent(c.first), EscapeComponent(c.middle),
                   EscapeComponent(c.title), EscapeComponent(c.suffix)}
           .join(QLatin1Char(';')));
  line("FN", EscapeValue(fullName));
  line("ORG", EscapeComponent(c.company) + QLatin1Char(';') + EscapeComponent(c.department));
  line("TITLE", EscapeValue(c.jobTitle));
  line("EMAIL" + types(";INTERNET;WORK", ";TYPE=INTERNET,WORK", ";TYPE=work"), c.email1);
  line("EMAIL" + types(";INTERNET;HOME", ";TYPE=INTERNET,HOME", ";TYPE=home"), c.email2);
  line("TEL" + types(";WORK;VOICE", ";TYPE=WORK,VOICE", ";TYPE=work,voice"), c.workPhone);
  line("TEL" + types(";CELL", ";TYPE=CELL", ";TYPE=cell"), c.mobilePhone);
  line("TEL" + types(";HOME;VOICE", ";TYPE=HOME,VOICE", ";TYPE=home,voice"), c.homePhone);
  line("TEL" + types(";WORK;FAX", ";TYPE=WORK,FAX", ";TYPE=work,fax"), c.fax);
  line("ADR" + types(";WORK", ";TYPE=WORK", ";TYPE=work"),
       QStringList{QString(), QString(), EscapeComponent(c.street), EscapeComponent(c.city),
                   EscapeComponent(c.state), EscapeComponent(c.postalCode),
                   EscapeComponent(c.country)}
           .join(QLatin1Char(';')));
  if (c.birthday.isValid())
    line("BDAY",
         c.birthday.toString(v40 ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyyy-MM-dd")));
  line("CATEGORIES", EscapeValue(c.categories));
  // Version 2.1 keeps the note's line breaks as CRLF instead of escaping them, while 3.0 and 4.0
  // write escaped "\n".
  if (v21)
    line("NOTE", QString(c.note).replace(QLatin1Char('\n'), QLatin1String("\r\n")));
  else
    line("NOTE", EscapeValue(c.note));
  return out + "END:VCARD\r\n";
}

QByteArray WriteICalendar(const CalendarContent& item, Copy copy) {
  QByteArray out =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vornex//quillow-sample-store//EN\r\n";
  // Zoned times apply only to timed items. All-day items and tasks use date values, which carry no
  // zone, so no VTIMEZONE block is emitted for them.
  const bool zoned = copy == Copy::TimeZone && !item.allDay && item.kind != Kind::Task;
  if (zoned) out += kBerlinZone;
  const char* component = item.kind == Kind::Task      ? "VTODO"
                          : item.kind == Kind::Journal ? "VJOURNAL"
                                                       : "VEVENT";
  out += "BEGIN:" + QByteArray(component) + "\r\n";
  out += "UID:" + item.uid + "\r\n";
  // DTSTAMP and CREATED are both the creation time, and LAST-MODIFIED is one hour later, so all
  // three stay the same across variants of one item.
  out += "DTSTAMP:" + IcalTime(item.created) + "\r\n";
  out += "CREATED:" + IcalTime(item.created) + "\r\n";
  out += "LAST-MODIFIED:" + IcalTime(item.created.addSecs(3600)) + "\r\n";
  const Copy timeForm = zoned ? Copy::TimeZone : Copy::Exact;
  // Tasks write start and due as date-only values, so their times of day are dropped.
  if (item.kind == Kind::Task) {
    out += "DTSTART;VALUE=DATE:" + IcalDate(item.start.date()) + "\r\n";
    out += "DUE;VALUE=DATE:" + IcalDate(item.end.date()) + "\r\n";
    out += "STATUS:NEEDS-ACTION\r\n";
    if (item.priority) out += "PRIORITY:" + QByteArray::number(item.priority) + "\r\n";
  } else if (item.allDay) {
    out += "DTSTART;VALUE=DATE:" + IcalDate(item.start.date()) + "\r\n";
    out += "DTEND;VALUE=DATE:" + IcalDate(item.end.date()) + "\r\n";
  } else {
    // Journals get only DTSTART. Only appointments also write DTEND.
    out += IcalDateTimeLine("DTSTART", item.start, timeForm);
    if (item.kind == Kind::Appointment) out += IcalDateTimeLine("DTEND", item.end, timeForm);
  }
  // Each text property is escaped before UTF-8 encoding and then folded, so line folds never split
  // an escape or a multibyte character.
  out += Folded("SUMMARY:" + EscapeValue(item.subject).toUtf8());
  if (!item.location.isEmpty()) out += Folded("LOCATION:" + EscapeValue(item.location).toUtf8());
  if (!item.description.isEmpty())
    out += Folded("DESCRIPTION:" + EscapeValue(item.description).toUtf8());
  if (!item.categories.isEmpty())
    out += Folded("CATEGORIES:" + EscapeValue(item.categories).toUtf8());
  out += "END:" + QByteArray(component) + "\r\nEND:VCALENDAR\r\n";
  return out;
}

}  // namespace sample
