/*
 * Holds the fixed tables of the six item kinds and their check-list entries, and turns an item's
 * property values into the text that searches compare. CheckListOf indexes the catalogue by the
 * kind's enum value, and a kind comes from a message class or from a folder's default item type.
 * EntryText reads one entry's property and passes it through ValueText's conversion for the
 * entry's form, or through signature removal for an e-mail body; a value that cannot take its form
 * throws EVorError. The tick helpers work on any TCheckListTicks by (kind, position), and
 * TFieldTicks keeps ticks in memory, sized from these same tables.
 */
#include "Catalogue.h"

#include <QStringMatcher>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "OleDate.h"
#include "SearchSettings.h"

namespace {
using F = TValueForm;

// Each row is caption, first-start tick, property and value form. Ticks refer to rows by index, so
// inserting or reordering rows moves every later tick onto a different field. This table's Body
// row is the only entry in the catalogue with the Body form.
constexpr TCatalogueEntry kEmails[] = {
    {"Subject *", true, "Subject", F::Text},
    {"Body *", true, "Body", F::Body},
    {"Attachments", false, "Attachments", F::AttachmentNames},
    {"Bcc", false, "Bcc", F::Text},
    {"Billing Information", false, "BillingInformation", F::Text},
    {"Categories", false, "Categories", F::Text},
    {"Cc", false, "Cc", F::Text},
    {"Companies", false, "Companies", F::Text},
    {"Conversation Index", false, "ConversationIndex", F::Text},
    {"Conversation Topic", false, "ConversationTopic", F::Text},
    {"Creation Time", false, "CreationTime", F::Date},
    {"Importance", false, "Importance", F::Number},
    {"Last Modification Time", false, "LastModificationTime", F::Date},
    {"Mileage", false, "Mileage", F::Text},
    {"No Aging", false, "NoAging", F::Flag},
    {"Sender Name", false, "SenderName", F::Text},
    {"Sensitivity", false, "Sensitivity", F::Number},
    {"Size", false, "Size", F::Kilobytes},
    {"To", false, "To", F::Text},
    {"UnRead", false, "UnRead", F::Flag},
    {"Received Time", false, "ReceivedTime", F::Date},
};

// Only the e-mail body may lose its signatures; the other kinds' bodies are plain text.
constexpr TCatalogueEntry kAppointments[] = {
    {"Subject *", true, "Subject", F::Text},
    {"Start *", true, "Start", F::Date},
    {"End *", true, "End", F::Date},
    {"Attachments", false, "Attachments", F::AttachmentNames},
    {"Billing Information", false, "BillingInformation", F::Text},
    {"Body", false, "Body", F::Text},
    {"Categories", false, "Categories", F::Text},
    {"Companies", false, "Companies", F::Text},
    {"Conversation Index", false, "ConversationIndex", F::Text},
    {"Conversation Topic", false, "ConversationTopic", F::Text},
    {"Creation Time", false, "CreationTime", F::Date},
    {"Importance", false, "Importance", F::Number},
    {"Last Modification Time", false, "LastModificationTime", F::Date},
    {"Location", false, "Location", F::Text},
    {"Mileage", false, "Mileage", F::Text},
    {"No Aging", false, "NoAging", F::Flag},
    {"Sensitivity", false, "Sensitivity", F::Number},
    {"Size", false, "Size", F::Kilobytes},
    {"UnRead", false, "UnRead", F::Flag},
};

// "Subject" starts ticked without being a default field.
constexpr TCatalogueEntry kContacts[] = {
    {"Email 1 Address *", true, "Email1Address", F::Text},
    {"First Name *", true, "FirstName", F::Text},
    {"Last Name *", true, "LastName", F::Text},
    {"Assistant Telephone Number", false, "AssistantTelephoneNumber", F::Text},
    {"Attachments", false, "Attachments", F::AttachmentNames},
    {"Billing Information", false, "BillingInformation", F::Text},
    {"Body", false, "Body", F::Text},
    {"Business 2 Telephone Number", false, "Business2TelephoneNumber", F::Text},
    {"Business Fax Number", false, "BusinessFaxNumber", F::Text},
    {"Business Telephone Number", false, "BusinessTelephoneNumber", F::Text},
    {"Callback Telephone Number", false, "CallbackTelephoneNumber", F::Text},
    {"Car Telephone Number", false, "CarTelephoneNumber", F::Text},
    {"Categories", false, "Categories", F::Text},
    {"Company Name", false, "CompanyName", F::Text},
    {"Company Main Telephone Number", false, "CompanyMainTelephoneNumber", F::Text},
    {"Conversation Index", false, "ConversationIndex", F::Text},
    {"Conversation Topic", false, "ConversationTopic", F::Text},
    {"Creation Time", false, "CreationTime", F::Date},
    {"Email 1 Display Name", false, "Email1DisplayName", F::Text},
    {"Full Name", false, "FullName", F::Text},
    {"Home 2 Telephone Number", false, "Home2TelephoneNumber", F::Text},
    {"Home Fax Number", false, "HomeFaxNumber", F::Text},
    {"Home Telephone Number", false, "HomeTelephoneNumber", F::Text},
    {"Importance", false, "Importance", F::Number},
    {"ISDN Number", false, "ISDNNumber", F::Text},
    {"Last Modification Time", false, "LastModificationTime", F::Date},
    {"Mileage", false, "Mileage", F::Text},
    {"Mobile Telephone Number", false, "MobileTelephoneNumber", F::Text},
    {"No Aging", false, "NoAging", F::Flag},
    {"Other Fax Number", false, "OtherFaxNumber", F::Text},
    {"Other Telephone Number", false, "OtherTelephoneNumber", F::Text},
    {"Pager Number", false, "PagerNumber", F::Text},
    {"Primary Telephone Number", false, "PrimaryTelephoneNumber", F::Text},
    {"Radio Telephone Number", false, "RadioTelephoneNumber", F::Text},
    {"Sensitivity", false, "Sensitivity", F::Number},
    {"Size", false, "Size", F::Kilobytes},
    {"Subject", true, "Subject", F::Text},
    {"Telex Number", false, "TelexNumber", F::Text},
    {"TTY TDD Telephone Number", false, "TTYTDDTelephoneNumber", F::Text},
    {"UnRead", false, "UnRead", F::Flag},
};

constexpr TCatalogueEntry kTasks[] = {
    {"Subject *", true, "Subject", F::Text},
    {"Start Date *", true, "StartDate", F::Date},
    {"Due Date *", true, "DueDate", F::Date},
    {"Actual Work", false, "ActualWork", F::Number},
    {"Attachments", false, "Attachments", F::AttachmentNames},
    {"Billing Information", false, "BillingInformation", F::Text},
    {"Body", false, "Body", F::Text},
    {"Categories", false, "Categories", F::Text},
    {"Companies", false, "Companies", F::Text},
    {"Conversation Index", false, "ConversationIndex", F::Text},
    {"Conversation Topic", false, "ConversationTopic", F::Text},
    {"Creation Time", false, "CreationTime", F::Date},
    {"Importance", false, "Importance", F::Number},
    {"Last Modification Time", false, "LastModificationTime", F::Date},
    {"Mileage", false, "Mileage", F::Text},
    {"No Aging", false, "NoAging", F::Flag},
    {"Owner", false, "Owner", F::Text},
    {"Sensitivity", false, "Sensitivity", F::Number},
    {"Size", false, "Size", F::Kilobytes},
    {"Total Work", false, "TotalWork", F::Number},
    {"UnRead", false, "UnRead", F::Flag},
};

constexpr TCatalogueEntry kJournal[] = {
    {"Subject *", true, "Subject", F::Text},
    {"Start *", true, "Start", F::Date},
    {"End *", true, "End", F::Date},
    {"Attachments", false, "Attachments", F::AttachmentNames},
    {"Billing Information", false, "BillingInformation", F::Text},
    {"Body", false, "Body", F::Text},
    {"Categories", false, "Categories", F::Text},
    {"Companies", false, "Companies", F::Text},
    {"Conversation Index", false, "ConversationIndex", F::Text},
    {"Conversation Topic", false, "ConversationTopic", F::Text},
    {"Creation Time", false, "CreationTime", F::Date},
    {"Importance", false, "Importance", F::Number},
    {"Last Modification Time", false, "LastModificationTime", F::Date},
    {"Mileage", false, "Mileage", F::Text},
    {"No Aging", false, "NoAging", F::Flag},
    {"Sensitivity", false, "Sensitivity", F::Number},
    {"Size", false, "Size", F::Kilobytes},
    {"UnRead", false, "UnRead", F::Flag},
};

// Here Body is a default field but uses the Text form, so a note's body never reaches signature
// removal.
constexpr TCatalogueEntry kNotes[] = {
    {"Subject *", true, "Subject", F::Text},
    {"Body *", true, "Body", F::Text},
    {"Categories", false, "Categories", F::Text},
    {"Creation Time", false, "CreationTime", F::Date},
    {"Last Modification Time", false, "LastModificationTime", F::Date},
    {"Size", false, "Size", F::Kilobytes},
};

// Rows must stay in TItemKind order, because CheckListOf indexes this array by the enum's integer
// value: Email is row 0 and Note row 5.
constexpr TCheckList kCatalogue[ItemKindCount] = {
    {TItemKind::Email, "IPM.Note", "EmailsCheckList", "Emails", kEmails},
    {TItemKind::Appointment, "IPM.Appointment", "CalendarCheckList", "Calendar Appointments",
     kAppointments},
    {TItemKind::Contact, "IPM.Contact", "ContactsCheckList", "Contacts", kContacts},
    {TItemKind::Task, "IPM.Task", "TasksCheckList", "Tasks", kTasks},
    {TItemKind::Journal, "IPM.Activity", "JournalCheckList", "Journal Entries", kJournal},
    {TItemKind::Note, "", "NotesCheckList", "Notes", kNotes},
};

// The order in which "Uncheck All" clears the lists.
constexpr TItemKind kUncheckOrder[] = {TItemKind::Appointment, TItemKind::Contact, TItemKind::Email,
                                       TItemKind::Task,        TItemKind::Journal, TItemKind::Note};

// DefaultSignaturesText quotes each of these and joins them with commas.
const char* const kDefaultSignatures[] = {
    "Email scanned by PC Tools",
    "Checked by AVG",
    "Information from ESET NOD32 Antivirus",
    "No virus found in this message.",
};

// Marked noreturn so that the converters below can end on this call without a return; the message
// names the variant's type and the wanted form.
[[noreturn]] void ThrowConversion(const QVariant& value, const char* form) {
  throw EVorError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                      .arg(QString::fromLatin1(value.typeName()), QLatin1String(form)));
}

// Bool is not listed: ToInteger and ToFlag test for it separately, and ToOleValue throws on it.
// The char types count as integers.
bool IsIntegerType(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

bool IsFloatType(const QVariant& value) {
  return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// Numbers pass through unchanged as OLE date serials. A QDate becomes the start of that day in
// local time before conversion. Strings and every other type throw.
double ToOleValue(const QVariant& value) {
  if (IsFloatType(value) || IsIntegerType(value)) return value.toDouble();
  if (value.typeId() == QMetaType::QDateTime) return ToOleDate(value.toDateTime());
  if (value.typeId() == QMetaType::QDate) return ToOleDate(value.toDate().startOfDay());
  ThrowConversion(value, "Date");
}

// A bool gives -1 for true and 0 for false, the same text the Flag form writes. A float is rounded
// by llrint (2.5 gives 2 under the default rounding mode) only when it is finite and its size is
// below 9.2e18, which keeps it inside qint64; otherwise it throws. A string is trimmed and parsed
// as a decimal, so " 42 " gives 42 while "4.2" throws.
qint64 ToInteger(const QVariant& value) {
  if (IsIntegerType(value)) return value.toLongLong();
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? -1 : 0;
  if (IsFloatType(value)) {
    const double d = value.toDouble();
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return std::llrint(d);
  }
  if (value.typeId() == QMetaType::QString) {
    bool ok = false;
    const qint64 n = value.toString().trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  ThrowConversion(value, "Integer");
}

// Accepts a bool, any number (nonzero is true), "true" or "false" in any case with surrounding
// blanks, or a numeric string such as "0.0" (false). Anything else, an empty string included,
// throws.
bool ToFlag(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (IsIntegerType(value) || IsFloatType(value)) return value.toDouble() != 0;
  if (value.typeId() == QMetaType::QString) {
    const QString s = value.toString().trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const double d = s.toDouble(&ok);
    if (ok) return d != 0;
  }
  ThrowConversion(value, "Boolean");
}

// An invalid or null variant gives an empty string instead of throwing. A type that Qt cannot turn
// into text throws.
QString PlainText(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return {};
  if (value.typeId() == QMetaType::QString) return value.toString();
  if (!value.canConvert<QString>()) ThrowConversion(value, "String");
  return value.toString();
}

// Covers the blank (32) and every character code below it; other Unicode spaces do not count.
bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 0x20;
}

// Reads a quoted entry starting at the quote at `pos`; leaves `pos` after the closing
// quote. A doubled quote stands for one; an unclosed entry runs to the end of the text.
QString ReadQuoted(const QString& text, qsizetype& pos) {
  QString entry;
  ++pos;
  while (pos < text.size()) {
    const QChar c = text.at(pos++);
    if (c != QLatin1Char('"')) {
      entry.append(c);
    } else if (pos < text.size() && text.at(pos) == QLatin1Char('"')) {
      // A doubled quote keeps one quote and skips the second, so the quoted text a""b reads as
      // a"b.
      entry.append(c);
      ++pos;
    } else {
      break;
    }
  }
  return entry;
}

void SkipBlanks(const QString& text, qsizetype& pos) {
  while (pos < text.size() && IsBlankOrControl(text.at(pos))) ++pos;
}
}  // namespace

std::span<const TCheckList> Catalogue() {
  return kCatalogue;
}

// There is no range check: kind must be one of the six enumerators, because its value is used
// directly as the index.
const TCheckList& CheckListOf(TItemKind kind) {
  return kCatalogue[static_cast<int>(kind)];
}

// The note row is skipped, so its empty class cannot match an empty message class; anything
// unmatched falls through to Note.
TItemKind ItemKindOfMessageClass(const QString& messageClass) {
  for (const TCheckList& list : kCatalogue) {
    if (list.Kind != TItemKind::Note && messageClass == QLatin1String(list.MessageClass))
      return list.Kind;
  }
  return TItemKind::Note;
}

TItemKind ItemKindOfFolderType(int defaultItemType) {
  switch (defaultItemType) {
    case olMailItem:
      return TItemKind::Email;
    case olAppointmentItem:
      return TItemKind::Appointment;
    case olContactItem:
      return TItemKind::Contact;
    case olTaskItem:
      return TItemKind::Task;
    case olJournalItem:
      return TItemKind::Journal;
    default:
      return TItemKind::Note;
  }
}

// Example: "Start Date *" loses its two-character marker and becomes "Start Date", then every
// space, giving "StartDate". Only the plain space character is removed.
QString PropertyNameFromCaption(const QString& caption) {
  QString name = caption;
  if (IsDefaultFieldCaption(name)) name.chop(2);
  name.remove(QLatin1Char(' '));
  return name;
}

bool IsDefaultFieldCaption(const QString& caption) {
  return caption.endsWith(QLatin1String(" *"));
}

// The quotes let a signature hold blanks or commas and still come back from SplitCommaText as one
// entry.
QString DefaultSignaturesText() {
  QStringList quoted;
  for (const char* signature : kDefaultSignatures)
    quoted << QLatin1Char('"') + QLatin1String(signature) + QLatin1Char('"');
  return quoted.join(QLatin1Char(','));
}

QStringList SplitCommaText(const QString& text) {
  QStringList entries;
  qsizetype pos = 0;
  SkipBlanks(text, pos);
  // Example: the text ` "a b", c ,` gives "a b", "c" and a final empty entry. The quoted entry
  // keeps its blank, c stops at the blank, and the comma at the very end adds the empty entry.
  while (pos < text.size()) {
    if (text.at(pos) == QLatin1Char('"')) {
      entries << ReadQuoted(text, pos);
    } else {
      // An unquoted entry that starts at a comma is empty, so "a,,b" gives a, an empty entry, and
      // b.
      const qsizetype start = pos;
      while (pos < text.size() && !IsBlankOrControl(text.at(pos)) &&
             text.at(pos) != QLatin1Char(','))
        ++pos;
      entries << text.mid(start, pos - start);
    }
    SkipBlanks(text, pos);
    if (pos < text.size() && text.at(pos) == QLatin1Char(',')) {
      // Only a comma that is the last character adds an empty entry. In "a, " the loop ends after
      // the blanks without reading another entry, so the result is just a.
      if (pos + 1 == text.size()) entries << QString();
      ++pos;
      SkipBlanks(text, pos);
    }
  }
  return entries;
}

namespace {
// The list split once for as long as its text stays the same, each signature with its
// matcher's table made once: the search asks for every e-mail body with the same text.
const std::vector<QStringMatcher>& SignatureMatchers(const QString& signatureList) {
  thread_local QString text;
  thread_local std::vector<QStringMatcher> matchers;
  // text starts out null, so the first call on each thread always builds. Afterwards a null list
  // is stored as empty, so the null test does not force a rebuild every time; Qt compares null and
  // empty strings as equal.
  if (text.isNull() || text != signatureList) {
    matchers.clear();
    for (const QString& signature : SplitCommaText(signatureList))
      if (!signature.isEmpty()) matchers.emplace_back(signature, Qt::CaseSensitive);
    text = signatureList.isNull() ? QStringLiteral("") : signatureList;
  }
  return matchers;
}
}  // namespace

// Each signature is searched in the body as already cut by the ones before it. Example: with the
// list "B,A" and the body "xAyBz", B cuts it to "xAy" and A then cuts that to "x".
QString RemoveAntivirusSignature(QString body, const QString& signatureList) {
  for (const QStringMatcher& signature : SignatureMatchers(signatureList)) {
    const qsizetype at = signature.indexIn(body);
    if (at >= 0) body.truncate(at);
  }
  return body;
}

// Integer division truncates: 2047 bytes gives "1", and 1023 gives "0".
QString KilobytesText(qint64 bytes) {
  return QString::number(bytes / 1024);
}

// A null collection gives an empty string. The collection is indexed from 1 up to Count inclusive.
QString AttachmentNamesText(RDOMail& item) {
  const RDOAttachmentsPtr attachments = item.Attachments();
  QString names;
  if (!attachments) return names;
  const int count = attachments->Count();
  for (int i = 1; i <= count; ++i) names += attachments->Item(i)->FileName();
  return names;
}

// Text, Body and AttachmentNames fall through to PlainText. This function removes no signatures
// and reads no attachment collection; EntryText does both before it is reached.
QString ValueText(const QVariant& value, TValueForm form) {
  switch (form) {
    case TValueForm::Date:
      return FormatOleDate(ToOleValue(value));
    case TValueForm::Number:
      return QString::number(ToInteger(value));
    case TValueForm::Flag:
      return ToFlag(value) ? QStringLiteral("-1") : QStringLiteral("0");
    case TValueForm::Kilobytes:
      return KilobytesText(ToInteger(value));
    case TValueForm::Text:
    case TValueForm::Body:
    case TValueForm::AttachmentNames:
      break;
  }
  return PlainText(value);
}

QString EntryText(RDOMail& item, TItemKind kind, const TCatalogueEntry& entry,
                  const TSearchSettings& settings) {
  if (entry.Form == TValueForm::AttachmentNames) return AttachmentNamesText(item);
  const QVariant value = item.Property(QLatin1String(entry.Property));
  // Signatures are removed only when all three conditions hold: the Body form, an e-mail item and
  // the setting turned on. In every other case the body goes through ValueText like any other
  // text.
  if (entry.Form == TValueForm::Body && kind == TItemKind::Email && settings.OmitSignatures())
    return RemoveAntivirusSignature(PlainText(value), settings.SignaturesText());
  return ValueText(value, entry.Form);
}

void UncheckAllLists(TCheckListTicks& lists) {
  for (TItemKind kind : kUncheckOrder) {
    // The counts come from the catalogue, so every position the catalogue defines is unticked.
    const int count = int(CheckListOf(kind).Entries.size());
    for (int position = 0; position < count; ++position) lists.SetTicked(kind, position, false);
  }
}

// Unticking first matters, because a first-start tick such as the contacts' plain Subject is not a
// default field and would otherwise stay ticked.
void CheckDefaultFields(TCheckListTicks& lists) {
  UncheckAllLists(lists);
  for (const TCheckList& list : kCatalogue) {
    for (int position = 0; position < int(list.Entries.size()); ++position) {
      if (IsDefaultFieldCaption(QLatin1String(list.Entries[position].Caption)))
        lists.SetTicked(list.Kind, position, true);
    }
  }
}

void SetFirstStartTicks(TCheckListTicks& lists) {
  for (const TCheckList& list : kCatalogue) {
    for (int position = 0; position < int(list.Entries.size()); ++position)
      lists.SetTicked(list.Kind, position, list.Entries[position].TickedAtFirstStart);
  }
}

// Each list is resized to its catalogue size first, with the new entries false. SetTicked ignores
// positions past a list's size, so without this the first-start ticks would set nothing.
TFieldTicks::TFieldTicks() {
  for (const TCheckList& list : kCatalogue)
    ticks_[static_cast<int>(list.Kind)].resize(list.Entries.size());
  SetFirstStartTicks(*this);
}

// Out-of-range positions, negative ones included, read as unticked.
bool TFieldTicks::Ticked(TItemKind kind, int position) const {
  const QList<bool>& list = ticks_[static_cast<int>(kind)];
  return position >= 0 && position < list.size() && list.at(position);
}

void TFieldTicks::SetTicked(TItemKind kind, int position, bool ticked) {
  QList<bool>& list = ticks_[static_cast<int>(kind)];
  if (position >= 0 && position < list.size()) list[position] = ticked;
}
