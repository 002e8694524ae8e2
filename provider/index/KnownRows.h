#pragma once
// The rows a folder's update finds in the index, by file name. A large message folder has tens
// of thousands of them, held while its files are matched against them: the names sit one after
// the other in one byte vector as SQLite gives them (UTF-8), and an open-addressing table of
// row numbers finds them, without an allocation per row as a hash of QStrings made.
#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

template <typename Value>
class TKnownRows {
 public:
  struct Row {
    Value value;
    quint32 nameAt;
    quint32 nameSize;
    bool taken;
  };

  explicit TKnownRows(size_t expected) {
    rows_.reserve(expected);
    slots_.assign(SlotsFor(expected), 0);
  }

  // A name given twice keeps the later value.
  void Add(QByteArrayView utf8Name, const Value& value) {
    if ((rows_.size() + 1) * 2 > slots_.size()) Grow();
    quint32& slot = slots_[SlotOf(utf8Name)];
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
    const quint32 slot = slots_[SlotOf(Utf8Of(name))];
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
  static size_t SlotsFor(size_t rows) {
    size_t size = 16;
    while (size < rows * 2) size *= 2;
    return size;
  }

  QByteArrayView NameOf(const Row& row) const {
    return {names_.data() + row.nameAt, qsizetype(row.nameSize)};
  }

  // The slot holding `utf8Name`'s row number + 1, else the empty one where it would go.
  size_t SlotOf(QByteArrayView utf8Name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = qHash(utf8Name, 0) & mask;; at = (at + 1) & mask) {
      const quint32 slot = slots_[at];
      if (slot == 0 || NameOf(rows_[slot - 1]) == utf8Name) return at;
    }
  }

  void Grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (size_t i = 0; i < rows_.size(); ++i) slots_[SlotOf(NameOf(rows_[i]))] = quint32(i + 1);
  }

  // The name's UTF-8 bytes, in a buffer kept between calls: file names are mostly ASCII,
  // which is its own UTF-8.
  QByteArrayView Utf8Of(const QString& name) {
    const auto* chars = reinterpret_cast<const char16_t*>(name.utf16());
    const qsizetype size = name.size();
    buffer_.resize(size);
    for (qsizetype i = 0; i < size; ++i) {
      if (chars[i] >= 0x80) {
        buffer_ = name.toUtf8();
        return buffer_;
      }
      buffer_[i] = char(chars[i]);
    }
    return buffer_;
  }

  std::vector<Row> rows_;
  std::string names_;
  std::vector<quint32> slots_;
  QByteArray buffer_;
};
