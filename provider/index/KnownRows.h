#pragma once
// The rows a folder's update finds in the index, by file name. A large message folder has tens
// of thousands of them, held while its files are matched against them: the names sit one after
// the other in one byte vector as SQLite gives them (UTF-8), and an open-addressing table of
// row numbers finds them, without an allocation per row as a hash of QStrings made.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

#include "NameSlots.h"

template <typename Value>
class TKnownRows {
 public:
  struct Row {
    Value value;
    quint32 nameAt;
    quint32 nameSize;
    bool taken;
  };

  explicit TKnownRows(size_t expected) : slots_(expected) { rows_.reserve(expected); }

  // A name given twice keeps the later value.
  void Add(QByteArrayView utf8Name, const Value& value) {
    if (slots_.FullFor(rows_.size() + 1))
      slots_.GrowFor(rows_.size() + 1, rows_.size(), NameOfRow());
    quint32& slot = slots_[slots_.SlotOf(utf8Name, NameOfRow())];
    if (slot != 0) {
      rows_[slot - 1].value = value;
      return;
    }
    rows_.push_back({value, quint32(names_.size()), quint32(utf8Name.size()), false});
    names_.append(utf8Name.data(), size_t(utf8Name.size()));
    slot = quint32(rows_.size());
  }

  // The row of `name` while it is not taken; nullptr otherwise.
  Row* Find(const QString& name) {
    const quint32 slot = slots_[slots_.SlotOf(TNameSlots::Utf8Of(name, buffer_), NameOfRow())];
    if (slot == 0 || rows_[slot - 1].taken) return nullptr;
    return &rows_[slot - 1];
  }

  // The row is not found again, nor given to `ForEachLeft`.
  static void Take(Row* row) { row->taken = true; }

  template <typename Visit>
  void ForEachLeft(Visit&& visit) const {
    for (const Row& row : rows_)
      if (!row.taken) visit(row.value);
  }

 private:
  auto NameOfRow() const {
    return [this](size_t i) {
      const Row& row = rows_[i];
      return QByteArrayView(names_.data() + row.nameAt, qsizetype(row.nameSize));
    };
  }

  std::vector<Row> rows_;
  std::string names_;
  TNameSlots slots_;
  QByteArray buffer_;  // the name asked for, encoded
};
