// An iCalendar file as a folder listing reads it: split into its items, each item's copy
// standing alone read through libical with every property of its kind. Invariants: the
// split (see PartChecks.h); an item written out unchanged keeps its bytes; the round trip of
// a write (see ItemChecks.h), or its refusal; the item's rewrite into its file keeps every
// other byte.
#include <libical/ical.h>

#include <optional>

#include "FuzzSupport.h"
#include "ItemChecks.h"
#include "PartChecks.h"
#include "ical/CalendarItem.h"
#include "ical/CalendarSplit.h"

namespace {

constexpr size_t kItemsRead = 8;

QStringList PropertiesOf(const CalendarItem& item) {
  const QString messageClass = item.MessageClass();
  const TItemKind kind = ItemKindOfMessageClass(messageClass);
  QStringList names;
  for (const QString& name : CatalogueProperties(kind))
    if (CalendarItem::HasProperty(messageClass, name)) names << name;
  return names;
}

// The item with its note written: the new note reads back, nothing else changes; or the
// write is refused (nothing written: the item cannot be told apart in a damaged file, or
// libical would not write its text back as read).
// The item is written in place: a copy would parse the file once more.
std::optional<QByteArray> CheckWriteRoundTrip(CalendarItem& item, const QStringList& names,
                                              const std::vector<QVariant>& before) {
  const QString messageClass = item.MessageClass();
  const QString note = AwkwardText();
  item.Write(QStringLiteral("Body"), note);
  QByteArray written;
  try {
    written = item.Serialize();
  } catch (const EVorError&) {
    return std::nullopt;
  }
  const CalendarItem reread = CalendarItem::Parse(written);
  FUZZ_CHECK(reread.MessageClass() == messageClass);
  const std::vector<QVariant> after = ReadAll(reread, names);
  CheckOnlyBodyChanged(names, before, after, note);
  return written;
}

void CheckItem(const QByteArray& file, const PartedFile& parted, size_t index) {
  const QByteArray own = StandaloneBytes(file, parted.parts[index]);
  try {
    CalendarItem item = CalendarItem::Parse(own);
    FUZZ_CHECK(item.Serialize() == own);
    const QStringList names = PropertiesOf(item);
    const std::vector<QVariant> values = ReadAll(item, names);
    if (const std::optional<QByteArray> written = CheckWriteRoundTrip(item, names, values))
      CheckRewrite(SplitCalendarFile, file, parted, index, *written);
  } catch (const EVorError&) {
    // An item the reader refuses is read as no item; its bytes stay in the file.
  }
  CheckRemoval(SplitCalendarFile, file, parted, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray file = FuzzBytes(data, size);
  const PartedFile parted = SplitCalendarFile(file);
  CheckPartLayout(parted, file.size());
  for (size_t i = 0; i < parted.parts.size() && i < kItemsRead; ++i) CheckItem(file, parted, i);
  // libical hands out texts in scratch buffers it keeps in a ring and frees only as the ring
  // turns: left to grow, every input would look like a leak to libFuzzer, whose search for
  // one (through the whole heap) then costs more than the input itself.
  icalmemory_free_ring();
  return 0;
}
