#pragma once
// The contents table of a folder. It accepts exactly "SELECT <columns> from Folder"; the
// columns are names of the fixed column set (every comparable item property, EntryID and
// the long-term identifier "http://schemas.microsoft.com/mapi/proptag/0x66700102" in
// double quotes, which holds the item's EntryID). A column outside the set is missing from
// the result, so reading it throws. Text values carry at most 255 characters. Rows come
// from the store's index (index/ItemIndex.h), brought up to date with the files first, or
// from the files themselves while the index is locked by another program.
#include <QStringList>
#include <memory>

#include "Mapi.h"

class LocalFolder;
MAPITablePtr MakeContentsTable(const std::shared_ptr<LocalFolder>& folder);
// The column set, in its proper spelling.
const QStringList& ContentsTableColumns();
