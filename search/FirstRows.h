#pragma once
// Fast mode's row values of the item that brought each search string of a scope, kept by the
// string's number until the string's group takes them, so that the group shows its first
// item without opening it again. Most strings never get a group, and a large store has
// hundreds of thousands of them: the numbers and dates sit in fixed-size records in chunks,
// the texts one after the other in blocks of 64 KiB (change keys two characters a byte, other
// texts Latin-1 where they allow it), and nothing is moved as the scope grows.
#include <QString>
#include <QtGlobal>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class TFirstRows {
 public:
  struct TRow {
    QString subject;
    QString changeKey;
    double creationTime = 0;
    double lastModificationTime = 0;
    qint32 size = 0;
    quint32 heldNumber = 0;  // the search's number of the folder the item was listed in
  };

  void Put(quint32 number, const TRow& row);
  // The row of string `number`, forgotten from now on; nothing when none was put.
  std::optional<TRow> Take(quint32 number);
  void Clear();

 private:
  struct TKept {
    double creationTime = 0;
    double lastModificationTime = 0;
    qint32 size = 0;
    quint32 heldNumber = 0;
    quint32 block = 0;
    quint16 offset = 0;
    bool present = false;
  };

  void Append(const QString& text, quint32 form);
  QString Read(const char*& at) const;

  std::deque<TKept> rows_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 0;  // of the last block
  size_t used_ = 0;       // of the last block
};
