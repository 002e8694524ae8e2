#pragma once
// The record every node of both trees holds. A new node's record is zero-filled (value
// initialised); the tree releases it when the node is freed. The texts come first and the
// one-byte type last, so that the record has no padding inside it and the tree can keep a
// node's flags in the space after it.
//
// The folder path, the identifiers, the change key and the never-written Restore are
// TCompactText (one pointer): a results tree holds them for every item, and as QString they
// were most of its memory. They read as the same QString text as before.
#include <QString>
#include <QtGlobal>

#include "CompactText.h"

struct TTreeData {
  QString Subject;
  TCompactText Folder;  // the items of one folder share one block
  TCompactText EntryID;
  TCompactText StoreID;  // "EX" on a store node whose folders are not loaded yet
  TCompactText Restore;  // never written
  // The item's change key when the search put it into the results; empty when unknown.
  // The removal leaves an item alone whose key has moved since.
  TCompactText ChangeKey;
  double CreationTime = 0;  // OLE dates
  double LastModificationTime = 0;
  qint32 Size = 0;
  qint32 EmptyFields = 0;
  quint8 DefaultItemType = 0;  // Outlook item type: 0 mail ... 7 distribution list
};
