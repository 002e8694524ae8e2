#pragma once
// Items of a local store: messages (Maildir files), contacts (.vcf) and calendar items
// (.ics), behind the one item interface.
#include "FolderListing.h"
#include "ItemDate.h"
#include "LocalStore.h"
#include "Mapi.h"

// `entryId`, when known, is the item's identifier (as ItemEntryId makes it).
RDOMailPtr MakeLocalItem(const LocalStorePtr& store, const QString& relPath,
                         const ListedItem& listed, const QString& entryId = QString());
// The item with its file read already; throws EVorError when the file is gone.
// `folderEntryId`, when given, is the identifier of the item's folder (FolderEntryIdInStore),
// which the item's own identifier begins with.
RDOMailPtr OpenLocalItem(const LocalStorePtr& store, const QString& relPath,
                         const ListedItem& listed, const QString& folderEntryId = QString());

// A date-time property of an item of this library as the item holds it (an instant, or a
// time that names no zone); throws EPropertyNotFound for a name the item's kind lacks.
ItemDate ReadItemDate(RDOMail& item, const QString& name);

// The change key of an item that is a whole file with this stamp: "inode-size-mtime" in
// decimal, the modification time in nanoseconds.
QString WholeFileChangeKey(quint64 inode, qint64 size, qint64 mtimeNs);

// The item type of a calendar file from its first component (1 event, 3 task, 4 journal).
int CalendarItemTypeOfFile(const QString& path);
