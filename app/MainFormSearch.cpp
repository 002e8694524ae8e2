// The window's side of the duplicate search: the "Search" button and the marking of the
// results tree's new item nodes. The search itself lives in search/.
#include <QPushButton>

#include "FastSearch.h"
#include "ItemsVST.h"
#include "MainForm.h"
#include "Marking.h"
#include "SearchDriver.h"
#include "SearchStrings.h"
#include "VirtualTree.h"
#include "VirtualTreeView.h"
#include "WindowRunCallbacks.h"
#include "WindowSearchSettings.h"

void TMainForm::SetUpSearch() {
  RunCallbacks = std::make_unique<TWindowRunCallbacks>(
      *this, [this](const QString& text) { fServices.ShowMessage(this, text); });
  AttachDuplicateMarking(*ItemsLogic, *SearchSettings);
  connect(SearchButton, &QPushButton::clicked, this, [this] { SearchButtonClick(); });
}

void TMainForm::SearchButtonClick() {
  if (!RSession || !SearchStrings) return;  // start-up failed: there is nothing to search
  TDuplicateSearch search(*RSession, *FoldersTree, *ItemsTree, *SearchStrings, *SearchSettings,
                          *RunCallbacks);
  UseFastFolderSearch(search, *TableFields, TableData);
  search.Run();
}
