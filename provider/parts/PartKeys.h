#pragma once
// Keys of the parts of a file. A part's entry identifier is its file name and its key, so
// the key names one occurrence of an item: two equal cards of one address book are two
// items with two keys. A key is made from the digest of the part's bytes and a number
// ("5F3A09C2D4E1B7A0.1", ".2" for the next equal part), so it outlives changes to the other
// parts of the file. The store remembers the keys it handed out per file: its own rewrites
// carry them to the parts that stay (a saved item keeps its key although its bytes
// changed), and a key whose part is gone is never given to another part. A file holding a
// single item gives it no key: the item is named by the file's name, as any file is.
#include <QHash>
#include <QSet>
#include <QString>
#include <utility>
#include <vector>

#include "PartedFile.h"

struct PartHistory {
  FileStamp stamp;  // of the file as last listed or written
  // Key and digest of each part then, in file order.
  std::vector<std::pair<QString, QByteArray>> keys;
  QSet<QString> retired;  // keys of parts that are gone
  // Keys given to entries held for appending to the file: not in it yet, given to no other
  // part.
  QSet<QString> reserved;
};

// The key of the `number`-th part with the digest ("5F3A09C2D4E1B7A0.1" for the first).
QString NumberedPartKey(const QByteArray& digest, int number);

// Gives every part its key. A file as the history left it keeps its keys by position;
// after another program changed it, parts are matched to the remembered keys by digest, in
// order, and parts that match none get a new number after their digest. Keys left over
// name nothing from now on. Updates the history.
void AssignPartKeys(PartedFile& file, PartHistory& history);

// The key a new part with the digest gets after the parts the history knows: the first
// number after its digest that no part holds and none held.
QString NextPartKey(const PartHistory& history, const QByteArray& digest);

// After the provider's own rewrite: part i of `after` came from part from[i] of `before`
// (-1 for none) and keeps its key; keys of `before` that no part came from are retired.
// When the rewritten file did not split as expected (from.size() differs), every old key
// is retired and the parts get new ones.
void CarryPartKeys(const PartedFile& before, PartedFile& after, const std::vector<int>& from,
                   PartHistory& history);
