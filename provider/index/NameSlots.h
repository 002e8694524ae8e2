#pragma once
// An open-addressing table of entry numbers keyed by the entries' UTF-8 names, for the
// index's tables of tens of thousands of files: the owner keeps its entries and their names
// (without an allocation each), the table only their numbers + 1 (0: an empty slot), its
// size a power of two at most half full.
#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QtGlobal>
#include <vector>

class TNameSlots {
 public:
  explicit TNameSlots(size_t expected = 0) { slots_.assign(SlotsFor(expected), 0); }

  // Whether one entry more would fill it past half: then GrowFor before adding it.
  bool FullFor(size_t entries) const { return entries * 2 > slots_.size(); }

  // The slot holding the number + 1 of the entry named `name`, else the empty one where it
  // would go; `nameOf(i)` gives the name of entry i.
  template <typename NameOf>
  size_t SlotOf(QByteArrayView name, const NameOf& nameOf) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = qHash(name, 0) & mask;; at = (at + 1) & mask) {
      const quint32 slot = slots_[at];
      if (slot == 0 || nameOf(slot - 1) == name) return at;
    }
  }

  quint32& operator[](size_t slot) { return slots_[slot]; }
  quint32 operator[](size_t slot) const { return slots_[slot]; }

  // Made anew for `entries` entries, those there are (0 to count - 1) placed again.
  template <typename NameOf>
  void GrowFor(size_t entries, size_t count, const NameOf& nameOf) {
    slots_.assign(SlotsFor(entries), 0);
    for (size_t i = 0; i < count; ++i) slots_[SlotOf(nameOf(i), nameOf)] = quint32(i + 1);
  }

  // `name`'s UTF-8 bytes, in `buffer`: file names are mostly ASCII, which is its own UTF-8.
  static QByteArrayView Utf8Of(const QString& name, QByteArray& buffer) {
    const auto* chars = reinterpret_cast<const char16_t*>(name.utf16());
    const qsizetype size = name.size();
    buffer.resize(size);
    for (qsizetype i = 0; i < size; ++i) {
      if (chars[i] >= 0x80) {
        buffer = name.toUtf8();
        return buffer;
      }
      buffer[i] = char(chars[i]);
    }
    return buffer;
  }

 private:
  static size_t SlotsFor(size_t entries) {
    size_t size = 16;
    while (size < entries * 2) size *= 2;
    return size;
  }

  std::vector<quint32> slots_;
};
