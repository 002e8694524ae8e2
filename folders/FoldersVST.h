#pragma once
// The folder tree's logic over VirtualTree: loading a store on its first expansion, the
// hint on a user's tick, the Insert and Delete keys and the commands of its popup menu.
// The window shows the tree through VirtualTreeModel and routes the view's events here;
// what the logic needs of the window (cursor, hint line, settings) comes through
// TFoldersWindow and TKeyValueStorage.
#include <QString>

#include "CheckedFolders.h"
#include "FolderTree.h"
#include "Mapi.h"
#include "VirtualTree.h"

// What the folder tree asks of the window.
class TFoldersWindow {
 public:
  virtual ~TFoldersWindow() = default;
  // The hourglass while a store loads; every ShowHourglass is followed by RestoreCursor.
  virtual void ShowHourglass() = 0;
  virtual void RestoreCursor() = 0;
  // The footer hint line (simple markup).
  virtual void SetHint(const QString& text) = 0;
};

// The hint shown after the user ticks a folder through the tree's own check handling.
inline const QString InsertKeyHint =
    QStringLiteral("Use <b>Insert</b> key to select folder without selecting its subfolders.");

// The commands of the popup menu PopupMenu2, in menu order; separators have no command.
enum class TFoldersCommand { None, CollapseAll, ExpandAll, UncheckAll, CheckAll };
struct TFoldersMenuItem {
  const char* Name;  // object name of the menu action
  const char* Caption;
  TFoldersCommand Command;
};
inline constexpr TFoldersMenuItem PopupMenu2Items[] = {
    {"CollapseAll2", "Collapse All", TFoldersCommand::CollapseAll},
    {"ExpandAll2", "Expand All", TFoldersCommand::ExpandAll},
    {"N1", "-", TFoldersCommand::None},
    {"UncheckAll2", "Uncheck All", TFoldersCommand::UncheckAll},
    {"CheckAll2", "Check All", TFoldersCommand::CheckAll},
};

class TFoldersVST {
 public:
  // Binds the tree's expanding, checked, compare and free events to this object and sets
  // the automatic sort (column -1, ascending). `session` is the window's session field,
  // read at each use; the window owns it.
  TFoldersVST(VirtualTree& tree, const RDOSessionPtr& session, TKeyValueStorage& storage,
              TFoldersWindow& window);
  ~TFoldersVST();
  TFoldersVST(const TFoldersVST&) = delete;
  TFoldersVST& operator=(const TFoldersVST&) = delete;

  VirtualTree& Tree() const { return tree_; }

  // Loads a store's folders on its first expansion (a node whose StoreID is StoreNotLoaded;
  // any other node is left alone), restores its saved ticks, and marks it loaded with a
  // tri-state box. Failures propagate to whoever expanded the node; the store then stays
  // unloaded with an expand button, and the next expansion tries again. The cursor is
  // restored in every case. `allowed` is left as it is.
  void FoldersVSTExpanding(PVirtualNode node, bool& allowed);
  void FoldersVSTChecked(PVirtualNode node);
  void FoldersVSTKeyDown(int key, Qt::KeyboardModifiers shift);

  void Run(TFoldersCommand command);
  void CollapseAll2Click();
  void ExpandAll2Click();
  void UncheckAll2Click();
  void CheckAll2Click();

 private:
  void LoadStoreFolders(PVirtualNode node);

  VirtualTree& tree_;
  const RDOSessionPtr& session_;
  TKeyValueStorage& storage_;
  TFoldersWindow& window_;
};
