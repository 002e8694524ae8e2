#pragma once
// The index of parsed item properties that answers contents-table queries.
//
// One SQLite database per store, in the user's cache folder ($XDG_CACHE_HOME/vorre, else
// ~/.cache/vorre), the folder private to the user (0700) and the files too (0600): it
// holds mail text. A row per item file holds the file's stamp (size, modification and
// status-change times in nanoseconds, inode) and the values of the columns asked for so
// far. Before a query answers, the folder's rows are brought up to date: a file whose
// stamp differs, a new file, and a row lacking an asked column are parsed again (a
// message beyond its header block only for body and attachment columns), rows of files
// that are gone are removed. The provider's own Save keeps a message's modification time
// and may keep its size, but never its inode and status-change time. The files of a
// Maildir's cur/ and new/ are never rewritten in place, so while such a directory keeps the
// settled stamp it had at the last check, its files' rows stand without a stamp of each
// (the one exception: a program that rewrites a message file in place, README.md).
//
// A missing, damaged or older-layout index is built anew. A locked one is waited for (the
// busy timeout) and then left alone: the query is answered from the files instead.
#include <QString>
#include <memory>
#include <vector>

#include "LocalStore.h"
#include "Mapi.h"
#include "TableColumns.h"

// Raised whenever the table's layout or what a stored value means changes, so that rows
// written by an older provider are parsed again (3: encrypted messages have a body, and a
// card or calendar item inside a file of many has a row of its own; 4: dates are kept as
// instants or wall clocks, not in the time zone of the day they were read).
inline constexpr int kItemIndexSchemaVersion = 4;

// The rows of the folder from the index, brought up to date first, with the given columns
// in query order; nullptr when the index cannot answer now (locked past the busy timeout,
// cache folder unusable), so the caller answers from the files.
RecordsetPtr QueryItemIndex(const LocalStorePtr& store, const QString& relPath,
                            const std::vector<const TableColumn*>& columns);

// The index of a store root opened for this library's other tables (the splits of
// address books and calendars), never waiting for another program's lock: null when the
// cache folder cannot be had private; throws ESqliteError when SQLite fails or the index is
// locked.
class SqliteDatabase;
std::unique_ptr<SqliteDatabase> OpenItemIndex(const QString& storeRoot);

// The cache folder of the indexes and the index file of a store root.
QString ItemIndexDirectory();
QString ItemIndexPath(const QString& storeRoot);

// How long a query waits for a locked index before it answers from the files.
int ItemIndexBusyTimeout();
void SetItemIndexBusyTimeout(int milliseconds);
