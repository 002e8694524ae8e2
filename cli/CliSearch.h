#pragma once
// The search of the command: the folder tree built as the window builds it, the folders
// chosen by path, the results tree marked by the rule with preferred folders first.
#include <QString>
#include <QStringList>
#include <memory>

#include "ItemsVST.h"
#include "Mapi.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

class TFoldersVST;

class TCliSearch {
 public:
  TCliSearch(RDOSessionPtr session, const TSearchSettings& settings, TRunCallbacks& callbacks);
  ~TCliSearch();
  TCliSearch(const TCliSearch&) = delete;
  TCliSearch& operator=(const TCliSearch&) = delete;

  // Ticks the folders (subfolders included); none given ticks every store. An unknown
  // folder throws TUsageError.
  void SelectFolders(const QStringList& paths);
  // Items in these folders (subfolders included) are kept before the rule decides, the
  // earliest named first. An unknown folder throws TUsageError.
  void PreferFolders(const QStringList& paths);
  // The folder node of a path ("\\Store\Folder\Sub", or a store's name), or nullptr.
  PVirtualNode FindFolder(const QString& path) const;
  // The folder path as the window shows it ("\\Store\Folder") of a folder node.
  QString PathOf(PVirtualNode node) const;

  void Run();
  int Unreadable() const { return unreadable_; }

  RDOSession& Session() const { return *session_; }
  const VirtualTree& Folders() const { return folders_; }
  VirtualTree& Items() { return items_; }

 private:
  void MarkNode(VirtualTree& tree, PVirtualNode node) const;
  int PreferenceRank(const TTreeData& item) const;

  RDOSessionPtr session_;
  const TSearchSettings& settings_;
  TRunCallbacks& callbacks_;
  VirtualTree folders_;
  VirtualTree items_;
  TItemsVST itemsLogic_{items_};
  std::unique_ptr<TFoldersVST> foldersLogic_;
  TSearchStrings searchStrings_;
  QStringList tableFields_;
  RecordsetPtr tableData_;
  QStringList preferred_;  // folder paths, earliest first
  int unreadable_ = 0;
};
