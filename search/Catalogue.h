#pragma once
// The catalogue of comparable fields: the six item kinds, how an item's kind is decided,
// and for every kind the ordered entries its check list offers (caption, first-start tick,
// property read, and the form in which the value becomes text). An entry's position in its
// list is its identity: ticks are asked, saved and reset by position.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <span>

#include "Mapi.h"

class TSearchSettings;

enum class TItemKind : int { Email, Appointment, Contact, Task, Journal, Note };
inline constexpr int ItemKindCount = 6;

// How a property's value is turned into comparison text.
enum class TValueForm {
  Text,             // the string value, unchanged
  Date,             // FormatOleDate: short date, blank, long time; date alone at midnight
  Number,           // signed decimal digits
  Flag,             // "-1" for true, "0" for false
  Kilobytes,        // bytes div 1024 (remainder dropped)
  AttachmentNames,  // every attachment's FileName, in order, joined with nothing between
  Body,             // the body; an e-mail's may lose its antivirus signatures first
};

struct TCatalogueEntry {
  const char* Caption;
  bool TickedAtFirstStart;
  const char* Property;  // always the caption with " *" and blanks removed
  TValueForm Form;
};

struct TCheckList {
  TItemKind Kind;
  const char* MessageClass;   // empty for notes: every class the others do not claim
  const char* CheckListName;  // object name of the window's check list
  const char* TabCaption;
  std::span<const TCatalogueEntry> Entries;
};

// The six lists, in the order of TItemKind.
std::span<const TCheckList> Catalogue();
const TCheckList& CheckListOf(TItemKind kind);

// Whole-string, case-sensitive equality with the five classes; anything else is a note
// ("IPM.Note.SMIME", "ipm.note" and "" included).
TItemKind ItemKindOfMessageClass(const QString& messageClass);
// Fast mode decides by the searched folder's default item type: 0..4, anything else a note.
TItemKind ItemKindOfFolderType(int defaultItemType);

// "Email 1 Address *" -> "Email1Address": the default marker and every blank removed.
QString PropertyNameFromCaption(const QString& caption);
// Captions ending in " *" mark the fields "Check Default Fields *" ticks.
bool IsDefaultFieldCaption(const QString& caption);

// The signature settings at first start.
QString DefaultSignaturesText();
inline constexpr bool OmitSignaturesAtFirstStart = true;

// Splits comma text into entries: quoted entries may hold commas and blanks ("" inside
// stands for one quote); unquoted entries end at a comma, blank or control character;
// blanks around entries and commas are skipped; a comma at the very end adds an empty entry.
QStringList SplitCommaText(const QString& text);

// Cuts the body at the first exact occurrence of each signature of the comma-text list,
// in list order, keeping only what stands before it.
QString RemoveAntivirusSignature(QString body, const QString& signatureList);

// The text of a catalogue entry for one item. Reads the entry's property late-bound (the
// attachment names through the item's Attachments collection). A value that cannot take
// the entry's form throws EVorError, as does a property the item's kind lacks.
QString EntryText(RDOMail& item, TItemKind kind, const TCatalogueEntry& entry,
                  const TSearchSettings& settings);
// The value forms on their own, for values already read (a table row, a property read).
QString ValueText(const QVariant& value, TValueForm form);
QString KilobytesText(qint64 bytes);
QString AttachmentNamesText(RDOMail& item);

// Tick access to the six check lists by (kind, position). The window implements it over
// its check-list widgets; TFieldTicks holds ticks in memory.
class TCheckListTicks {
 public:
  virtual ~TCheckListTicks() = default;
  virtual bool Ticked(TItemKind kind, int position) const = 0;
  virtual void SetTicked(TItemKind kind, int position, bool ticked) = 0;
};

// "Uncheck All": every entry of the six lists, appointment, contact, e-mail, task, journal,
// note lists in that order.
void UncheckAllLists(TCheckListTicks& lists);
// "Check Default Fields *": unticks all, then ticks exactly the entries marked " *".
void CheckDefaultFields(TCheckListTicks& lists);
// Every entry takes its first-start tick.
void SetFirstStartTicks(TCheckListTicks& lists);

class TFieldTicks : public TCheckListTicks {
 public:
  TFieldTicks();  // first-start ticks
  bool Ticked(TItemKind kind, int position) const override;
  void SetTicked(TItemKind kind, int position, bool ticked) override;

 private:
  QList<bool> ticks_[ItemKindCount];
};
