#pragma once
// Entry identifiers of stores, folders and items: upper-case hexadecimal texts of UTF-8
// bytes. A store's encodes its canonical root path; a folder's is the store's, a zero
// byte and the folder's path relative to the root; an item's is its folder's, a zero byte
// and the unique part of its file name (for a card or calendar item inside a file of many,
// the file's name, '/' and the item's key in the file). So an identifier names its store
// and folder by itself, and an item's stays the same across saves and flag changes.
#include <QString>

struct DecodedEntryId {
  enum Kind { Store, Folder, Item } kind = Store;
  QString root;     // the store's root path as encoded
  QString relPath;  // folder path relative to the root ("" root folder, "." Maildir++ inbox)
  QString unique;   // item's unique file-name part
};

QString StoreEntryId(const QString& root);
QString FolderEntryId(const QString& root, const QString& relPath);
// The same from the store's own identifier, for many folders and items of one store.
QString FolderEntryIdInStore(const QString& storeEntryId, const QString& relPath);
QString ItemEntryId(const QString& root, const QString& relPath, const QString& unique);
// The same from the folder's own identifier, for many items of one folder.
QString ItemEntryIdInFolder(const QString& folderEntryId, const QString& unique);

// Decodes an identifier from outside (settings, table rows); throws EVorError when it is
// not one of ours or names a path outside its store (".." parts, absolute parts).
DecodedEntryId DecodeEntryId(const QString& entryId);
