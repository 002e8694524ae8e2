/*
 * Builds an item's detailed-search text from its ticked catalogue entries, then strips TAB, line
 * breaks and characters 32 to 47 from it.
 */
#include "DetailedCompare.h"

#include "Catalogue.h"
#include "SearchSettings.h"

#include <cstring>

namespace {
// The entry whose text is the item's Subject() as it stands.
bool IsSubjectEntry(const TCatalogueEntry& entry) {
  return entry.Form == TValueForm::Text && std::strcmp(entry.Property, "Subject") == 0;
}
}  // namespace

QString GetSearchString(RDOMail& item, const TSearchSettings& settings,
                        std::optional<QString>* subject) {
  // The kind comes from each item's own message class, so one folder can yield items of several
  // kinds.
  const TItemKind kind = ItemKindOfMessageClass(item.MessageClass());
  const std::span<const TCatalogueEntry> entries = settings.Entries(kind).Entries;
  QString result;
  for (int position = 0; position < int(entries.size()); ++position) {
    if (!settings.EntryTicked(kind, position)) continue;
    const QString text = EntryText(item, kind, entries[position], settings);
    if (subject && IsSubjectEntry(entries[position])) *subject = text;
    result += text;
  }
  return result;
}

namespace {
bool IsLeftOut(char16_t c) {
  return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 47);
}
}  // namespace

QString CleanSearchString(const QString& text) {
  // The buffer is allocated at the input's length, the most it can keep, then cut to what was
  // written: "A-b c" becomes "Abc".
  QString result(text.size(), Qt::Uninitialized);
  QChar* out = result.data();
  for (const QChar c : text) {
    if (!IsLeftOut(c.unicode())) *out++ = c;
  }
  result.truncate(out - result.constData());
  return result;
}
