// Ticked folders: the digests and the saved value, restoring them in a later run, the
// Insert and Delete keys, the hint, and the popup menu's commands.
#include <gtest/gtest.h>

#include <QFile>

#include "FolderFixture.h"

namespace {

// The digest is of the text as given; the cases include the empty text and an 80-character text
// longer than one 64-byte block, and every expected value is 32 upper-case hex digits.
TEST(CheckedFoldersDigest, Md5OfTheTextAsUpperCaseHex) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (auto [text, digest] : cases)
    EXPECT_EQ(GetMD5(QLatin1String(text)), QLatin1String(digest)) << text;
}

// Three stores: personal folders (loaded at start), an archive (loaded on expansion) and a
// second local store of kind 2.
class CheckedFoldersTest : public testing::Test {
 protected:
  // profile is declared before configFile, so profile.Dir() is valid here.
  CheckedFoldersTest() : configFile(profile.Dir() + QStringLiteral("/config.xml")) {
    profile.AddStore(QStringLiteral("Personal Folders"), 1)
        .Folder(QStringLiteral("A/B/C/D"))
        .Folder(QStringLiteral("A/B2"))
        .Folder(QStringLiteral("Other"));
    profile.AddStore(QStringLiteral("Archive"), 0).Folder(QStringLiteral("X/Y/Z"));
    profile.AddStore(QStringLiteral("Second"), 2).Folder(QStringLiteral("S"));
    // Written once, before any Run opens a session over these stores.
    profile.Write();
  }

  // One run of the program: a new session, settings read from the file, the stores loaded
  // and the first store's ticks applied once more, as the window does.
  std::unique_ptr<TFolderPane> Run() {
    // Each run replaces settings, so later reads go through the newest object over the same file.
    settings = std::make_unique<TTestSettings>(configFile);
    auto pane = std::make_unique<TFolderPane>(OpenLocalSession(), settings->Keys());
    pane->Load();
    pane->Show();
    return pane;
  }

  QString KeyOf(TFolderPane& pane, const QString& store) {
    // The key comes from the store node's EntryID under FoldersVSTPrefix.
    return CheckedFoldersKey(FoldersVSTPrefix, pane.tree.Data(pane.Find(store)).EntryID);
  }
  QString DigestOf(TFolderPane& pane, const QString& path) {
    // A folder's saved digest is GetMD5 of its EntryID.
    return GetMD5(pane.tree.Data(pane.Find(path)).EntryID);
  }
  TCheckState State(TFolderPane& pane, const QString& path) {
    return pane.tree.CheckState(pane.Find(path));
  }

  TTestProfile profile;
  QString configFile;
  std::unique_ptr<TTestSettings> settings;
};

TEST_F(CheckedFoldersTest, ValueIsTheSortedDigestsJoinedByOneCommaOrEmpty) {
  auto pane = Run();
  // SetCheckState sets only this node, so A is made mixed by hand below.
  pane->tree.SetCheckState(pane->Find(QStringLiteral("Personal Folders/Other")),
                           TCheckState::Checked);
  pane->tree.SetCheckState(pane->Find(QStringLiteral("Personal Folders/A/B2")),
                           TCheckState::Checked);
  pane->tree.SetCheckState(pane->Find(QStringLiteral("Personal Folders/A")), TCheckState::Mixed);
  pane->Close();

  const QString key = KeyOf(*pane, QStringLiteral("Personal Folders"));
  EXPECT_TRUE(key.startsWith(QStringLiteral("FoldersVST\\CheckedFolders-")));
  // Sorting the expected digests makes the check independent of the tree's order.
  QStringList digests = {DigestOf(*pane, QStringLiteral("Personal Folders/Other")),
                         DigestOf(*pane, QStringLiteral("Personal Folders/A/B2"))};
  digests.sort();
  EXPECT_EQ(settings->Raw(key), digests.join(QLatin1Char(',')));  // the mixed node is not saved
  // Second was loaded but has nothing ticked: its entry exists with an empty value, not
  // "<missing>".
  EXPECT_EQ(settings->Raw(KeyOf(*pane, QStringLiteral("Second"))), QString());
  EXPECT_TRUE(settings->Exists(KeyOf(*pane, QStringLiteral("Second"))));

  // Nothing ticked any more: the entry is written empty, not left as it was.
  pane->tree.SetCheckState(pane->Find(QStringLiteral("Personal Folders/Other")),
                           TCheckState::Unchecked);
  pane->tree.SetCheckState(pane->Find(QStringLiteral("Personal Folders/A/B2")),
                           TCheckState::Unchecked);
  pane->Close();
  EXPECT_EQ(settings->Raw(key), QString());
}

TEST_F(CheckedFoldersTest, TicksComeBackInTheNextRunWithoutTickingAncestors) {
  {
    auto pane = Run();
    pane->tree.SetFocusedNode(pane->Find(QStringLiteral("Personal Folders/A/B/C")));
    // Insert ticks only the focused C; its ancestors stay unticked.
    FVSTKeyDown(pane->tree, Qt::Key_Insert, Qt::NoModifier);
    // The archive must be expanded to be loaded before its folders can be found.
    pane->tree.Expand(pane->Find(QStringLiteral("Archive")));
    pane->tree.SetFocusedNode(pane->Find(QStringLiteral("Archive/X/Y/Z")));
    FVSTKeyDown(pane->tree, Qt::Key_Insert, Qt::NoModifier);
    pane->Close();
  }
  auto pane = Run();
  VirtualTree& tree = pane->tree;
  // Loaded at start: ticked again, the parent opened, ancestors and children untouched.
  EXPECT_EQ(State(*pane, QStringLiteral("Personal Folders/A/B/C")), TCheckState::Checked);
  EXPECT_TRUE(tree.Expanded(pane->Find(QStringLiteral("Personal Folders/A/B"))));
  for (const char* path : {"Personal Folders", "Personal Folders/A", "Personal Folders/A/B",
                           "Personal Folders/A/B/C/D"})
    EXPECT_EQ(State(*pane, QLatin1String(path)), TCheckState::Unchecked) << path;
  // No hint means restoring set the states without the user's checked event.
  EXPECT_EQ(pane->window.hints, 0);  // restoring raises no checked event

  // Loaded on expansion: the same when its store opens.
  PVirtualNode archive = pane->Find(QStringLiteral("Archive"));
  // In the second run the archive is still unloaded; its ticks apply only when it is expanded.
  EXPECT_EQ(tree.Data(archive).StoreID, StoreNotLoaded);
  tree.Expand(archive);
  EXPECT_EQ(State(*pane, QStringLiteral("Archive/X/Y/Z")), TCheckState::Checked);
  EXPECT_TRUE(tree.Expanded(pane->Find(QStringLiteral("Archive/X/Y"))));
  EXPECT_EQ(State(*pane, QStringLiteral("Archive/X/Y")), TCheckState::Unchecked);
  EXPECT_EQ(State(*pane, QStringLiteral("Archive/X")), TCheckState::Unchecked);
  // No mixed nodes: restored ticks do not spread to ancestors.
  EXPECT_EQ(tree.CheckedCount(TCheckState::Mixed), 0);
}

TEST_F(CheckedFoldersTest, AStoreNeverLoadedInARunKeepsItsSavedEntry) {
  QString archiveKey, archiveValue;
  {
    auto pane = Run();
    pane->tree.Expand(pane->Find(QStringLiteral("Archive")));
    // A user tick spreads down, so X, Y and Z are ticked and saved.
    pane->tree.UserSetCheckState(pane->Find(QStringLiteral("Archive/X")), TCheckState::Checked);
    pane->Close();
    archiveKey = KeyOf(*pane, QStringLiteral("Archive"));
    archiveValue = settings->Raw(archiveKey);
    EXPECT_EQ(archiveValue.split(QLatin1Char(',')).size(), 3);  // X, Y and Z
  }
  auto pane = Run();
  // The archive is never expanded in this run, yet Close leaves its entry unchanged, while the
  // loaded but unticked personal store is written empty.
  pane->tree.SetCheckState(pane->Find(QStringLiteral("Second/S")), TCheckState::Checked);
  pane->Close();
  EXPECT_EQ(settings->Raw(archiveKey), archiveValue);
  EXPECT_EQ(settings->Raw(KeyOf(*pane, QStringLiteral("Second"))),
            DigestOf(*pane, QStringLiteral("Second/S")));
  EXPECT_EQ(settings->Raw(KeyOf(*pane, QStringLiteral("Personal Folders"))), QString());
}

TEST_F(CheckedFoldersTest, SavedDigestsMatchInAnyCaseAndUnknownOnesDropOut) {
  QString key, c;
  {
    auto pane = Run();
    key = KeyOf(*pane, QStringLiteral("Personal Folders"));
    c = DigestOf(*pane, QStringLiteral("Personal Folders/A/B/C"));
  }
  const QString gone = GetMD5(QStringLiteral("a folder that is no more"));
  // The entry names an unknown digest and C's digest in lower case; on Close only ticked nodes are
  // written back, in upper case, so the unknown digest drops out.
  settings->Keys().WriteString(key, gone + QLatin1Char(',') + c.toLower());
  auto pane = Run();
  EXPECT_EQ(State(*pane, QStringLiteral("Personal Folders/A/B/C")), TCheckState::Checked);
  pane->Close();
  EXPECT_EQ(settings->Raw(key), c);
}

TEST_F(CheckedFoldersTest, APlaceholderIsNeverTickedFromTheSettings) {
  // A hand-made entry naming the digest of an empty identifier for the archive, which is
  // the first store by name and still unloaded when the window is shown.
  QString key;
  {
    auto pane = Run();
    key = KeyOf(*pane, QStringLiteral("Archive"));
  }
  // The entry holds only the digest of an empty identifier, which must neither tick the
  // placeholder child nor load or expand the archive.
  settings->Keys().WriteString(key, GetMD5(QString()));
  auto pane = Run();
  PVirtualNode archive = pane->Find(QStringLiteral("Archive"));
  // Show applies saved ticks to the first store, and this asserts the archive is that store.
  ASSERT_EQ(pane->tree.GetFirst(), archive);
  EXPECT_EQ(pane->tree.Data(archive).StoreID, StoreNotLoaded);
  EXPECT_EQ(pane->tree.CheckState(pane->tree.GetFirstChild(archive)), TCheckState::Unchecked);
  EXPECT_FALSE(pane->tree.Expanded(archive));
}

TEST_F(CheckedFoldersTest, InsertFlipsTheFocusedNodeAloneAndDeleteUnticksAllChecked) {
  auto pane = Run();
  VirtualTree& tree = pane->tree;
  PVirtualNode a = pane->Find(QStringLiteral("Personal Folders/A"));
  PVirtualNode b = pane->Find(QStringLiteral("Personal Folders/A/B"));
  PVirtualNode c = pane->Find(QStringLiteral("Personal Folders/A/B/C"));
  PVirtualNode b2 = pane->Find(QStringLiteral("Personal Folders/A/B2"));

  // With no focused node, Insert ticks nothing.
  FVSTKeyDown(tree, Qt::Key_Insert, Qt::NoModifier);  // no focused node: nothing
  EXPECT_EQ(tree.CheckedCount(), 0);

  // A user tick propagates and shows the hint; Insert does neither.
  tree.UserSetCheckState(b2, TCheckState::Checked);
  EXPECT_EQ(pane->window.hint, InsertKeyHint);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Mixed);
  pane->window.hint.clear();

  tree.SetFocusedNode(b);
  // Shift does not change Insert: it flips B alone, leaving C unticked and A mixed.
  FVSTKeyDown(tree, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(tree.CheckState(b), TCheckState::Checked);
  EXPECT_EQ(tree.CheckState(c), TCheckState::Unchecked);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Mixed);

  // A mixed node goes to unticked on the first Insert and to ticked on the second; B2 keeps its
  // earlier tick and no hint is shown.
  tree.SetFocusedNode(a);  // mixed: unticked, then ticked
  FVSTKeyDown(tree, Qt::Key_Insert, Qt::NoModifier);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Unchecked);
  FVSTKeyDown(tree, Qt::Key_Insert, Qt::NoModifier);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Checked);
  EXPECT_EQ(tree.CheckState(b2), TCheckState::Checked);
  EXPECT_TRUE(pane->window.hint.isEmpty());

  // Space is the tree's own key, not handled here.
  FVSTKeyDown(tree, Qt::Key_Space, Qt::NoModifier);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Checked);

  // Delete: every checked node of every store; a mixed node stays mixed.
  tree.SetCheckState(pane->Find(QStringLiteral("Second/S")), TCheckState::Checked);
  PVirtualNode other = pane->Find(QStringLiteral("Personal Folders/Other"));
  tree.SetCheckState(other, TCheckState::Mixed);
  tree.SetFocusedNode(nullptr);
  FVSTKeyDown(tree, Qt::Key_Delete, Qt::NoModifier);
  EXPECT_EQ(tree.CheckedCount(), 0);
  EXPECT_EQ(tree.CheckState(other), TCheckState::Mixed);
}

TEST_F(CheckedFoldersTest, CheckAllAndUncheckAllLeaveMixedNodesMixed) {
  auto pane = Run();
  VirtualTree& tree = pane->tree;
  tree.UserSetCheckState(pane->Find(QStringLiteral("Personal Folders/A/B2")), TCheckState::Checked);
  PVirtualNode a = pane->Find(QStringLiteral("Personal Folders/A"));
  ASSERT_EQ(tree.CheckState(a), TCheckState::Mixed);
  // Counted after the user tick; CheckAll and UncheckAll must leave this number as it is.
  const int mixed = tree.CheckedCount(TCheckState::Mixed);  // A and the store
  pane->window.hint.clear();

  // CheckAll ticks every unticked node and leaves mixed ones mixed, without showing the hint.
  pane->logic.Run(TFoldersCommand::CheckAll);
  EXPECT_EQ(tree.CheckedCount(TCheckState::Mixed), mixed);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Mixed);
  EXPECT_EQ(tree.CheckedCount(TCheckState::Unchecked), 0);
  // Nodes without a box are ticked too: the unloaded archive and its placeholder.
  PVirtualNode archive = pane->Find(QStringLiteral("Archive"));
  EXPECT_EQ(tree.CheckState(archive), TCheckState::Checked);
  EXPECT_EQ(tree.CheckState(tree.GetFirstChild(archive)), TCheckState::Checked);
  EXPECT_TRUE(pane->window.hint.isEmpty());

  pane->logic.Run(TFoldersCommand::UncheckAll);
  EXPECT_EQ(tree.CheckedCount(), 0);
  EXPECT_EQ(tree.CheckedCount(TCheckState::Mixed), mixed);
}

TEST_F(CheckedFoldersTest, ExpandAllLoadsEveryStoreWithItsTicksAndCollapseAllClosesAll) {
  {
    auto pane = Run();
    pane->tree.Expand(pane->Find(QStringLiteral("Archive")));
    pane->tree.SetCheckState(pane->Find(QStringLiteral("Archive/X/Y")), TCheckState::Checked);
    pane->Close();
  }
  auto pane = Run();
  VirtualTree& tree = pane->tree;
  // Counted first because loading at start may already have shown the hourglass.
  const int shown = pane->window.hourglassShown;
  pane->logic.Run(TFoldersCommand::ExpandAll);
  EXPECT_EQ(pane->window.hourglassShown, shown + 1);  // the archive
  // Every hourglass shown was paired with a cursor restore.
  EXPECT_EQ(pane->window.cursorRestored, pane->window.hourglassShown);
  EXPECT_EQ(State(*pane, QStringLiteral("Archive/X/Y")), TCheckState::Checked);
  for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node))
    EXPECT_EQ(tree.Expanded(node), tree.ChildCount(node) > 0) << pane->Name(node).toStdString();

  pane->logic.Run(TFoldersCommand::CollapseAll);
  // CollapseAll closes every node, loaded stores included.
  for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node))
    EXPECT_FALSE(tree.Expanded(node)) << pane->Name(node).toStdString();
}

TEST(FoldersPopupMenu, ItemsInMenuOrder) {
  QStringList rows;
  for (const TFoldersMenuItem& item : PopupMenu2Items)
    rows << QStringLiteral("%1=%2").arg(QLatin1String(item.Name), QLatin1String(item.Caption));
  EXPECT_EQ(rows, QStringList({"CollapseAll2=Collapse All", "ExpandAll2=Expand All", "N1=-",
                               "UncheckAll2=Uncheck All", "CheckAll2=Check All"}));
}

}  // namespace
