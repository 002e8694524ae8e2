/*
 * Lets the user choose the move target through the session's folder picker and returns the chosen
 * folder's path, entry ID and store ID, or nothing when no folder comes back.
 */
#include "TargetFolder.h"

const QString MoveToFolderNote = QStringLiteral(
    "Please note that moving to folder might not work in some cases (e.g. on IMAP server). In "
    "this case select duplicates to be deleted and move them out of deleted items to a "
    "required folder manually.");

std::optional<TTargetFolder> PickTargetFolder(RDOSession& session) {
  const RDOFolderPtr folder = session.PickFolder();
  if (!folder) return std::nullopt;
  TTargetFolder target;
  target.Path = folder->FolderPath();
  target.EntryID = folder->EntryID();
  target.StoreID = folder->StoreID();
  return target;
}
