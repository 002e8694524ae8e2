#pragma once
// The target folder of "Moving to Folder": chosen once with "Browse" through the session's
// folder picker and remembered as the folder's entry ID and store entry ID; the edit box
// beside it shows the folder's path for the user only.
#include <QString>
#include <optional>

#include "Mapi.h"

// The note shown on every mouse press on "Moving to Folder".
extern const QString MoveToFolderNote;

struct TTargetFolder {
  QString Path;  // shown in MoveToFolderEdit
  QString EntryID;
  QString StoreID;
};

// Shows the session's folder picker; nothing when the user cancels. Everything the choice
// is remembered by is read before anything is written, so that a failing read leaves the
// earlier target whole. Failures propagate.
std::optional<TTargetFolder> PickTargetFolder(RDOSession& session);
