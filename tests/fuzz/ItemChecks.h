#pragma once
// Reading every property of a contact or calendar item, and the writer's round trip: an
// item with one property written, written out and read again, has that property's new
// value and every other property's old one.
#include <QStringList>
#include <QVariant>
#include <vector>

#include "Catalogue.h"
#include "FuzzSupport.h"
#include "VorError.h"

// The properties the search's check lists read for the kind.
inline QStringList CatalogueProperties(TItemKind kind) {
  QStringList names;
  for (const TCatalogueEntry& entry : CheckListOf(kind).Entries)
    names << QLatin1String(entry.Property);
  return names;
}

// Each property's value, or an invalid QVariant where the reader refused it.
template <class Item>
std::vector<QVariant> ReadAll(const Item& item, const QStringList& names) {
  std::vector<QVariant> values;
  for (const QString& name : names) {
    try {
      values.push_back(item.Read(name));
    } catch (const EVorError&) {
      values.emplace_back();
    }
  }
  return values;
}

// A text with what every format must escape: separators, a backslash, a line break and
// characters outside ASCII.
inline QString AwkwardText() {
  return QStringLiteral("Fuzz; a,b\\c:\"d\"\nline two \u00e9\u4e2d");
}

// After the note was written and the item read again: the note reads back, every other
// property as before.
inline void CheckOnlyBodyChanged(const QStringList& names, const std::vector<QVariant>& before,
                                 const std::vector<QVariant>& after, const QString& note) {
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QVariant expected =
        names[i] == QLatin1String("Body") ? QVariant(note) : before[size_t(i)];
    if (after[size_t(i)] != expected)
      std::fprintf(stderr, "%s: %s after the write, %s before\n", qPrintable(names[i]),
                   qPrintable(after[size_t(i)].toString()), qPrintable(expected.toString()));
    FUZZ_CHECK(after[size_t(i)] == expected);
  }
}
