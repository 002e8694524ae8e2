// The folder pane of the real main window, on a session opened through the loader from
// the built provider library: what the view shows, the keys, the popup menu, and ticks
// kept across a restart of the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QTest>

#include "FolderFixture.h"
#include "HintLabel.h"
#include "MainForm.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "config/ConfigFiles.h"
#include "config/XmlStorage.h"
#include "ui/OutlookImages.h"

namespace {

class FoldersWindowTest : public testing::Test {
 protected:
  FoldersWindowTest() {
    profile.AddStore(QStringLiteral("Personal Folders"), 1)
        .Folder(QStringLiteral("Inbox/Work"))
        .Folder(QStringLiteral("Calendar"), olAppointmentItem)
        .Folder(QStringLiteral("Contacts"), olContactItem);
    profile.AddStore(QStringLiteral("Archive"), 0).Folder(QStringLiteral("Old"));
    profile.Write();
  }

  static TStartupServices Services() {
    TStartupServices services;
    services.ShowMessage = [](QWidget*, const QString& text) {
      ADD_FAILURE() << "start-up failed: " << text.toStdString();
    };
    services.StartProgram = [](const QString&) { ADD_FAILURE() << "hand-over"; };
    return services;
  }

  static QModelIndex Row(TMainForm& form, const QString& path) {
    VirtualTreeModel* model = form.FoldersVST->TreeModel();
    QModelIndex index;
    for (const QString& name : path.split(QLatin1Char('/'))) {
      QModelIndex match;
      for (int row = 0; row < model->rowCount(index) && !match.isValid(); ++row) {
        const QModelIndex child = model->index(row, 0, index);
        if (child.data().toString() == name) match = child;
      }
      if (!match.isValid()) return {};
      index = match;
    }
    return index;
  }

  TTestProfile profile;
};

TEST_F(FoldersWindowTest, PaneShowsStoresWithIconsBoxesAndTheirLoadState) {
  TMainForm form(Services());
  ASSERT_FALSE(form.StartupFailed());
  form.show();
  VirtualTreeView* view = form.FoldersVST;
  VirtualTreeModel* model = view->TreeModel();
  ASSERT_TRUE(model);
  EXPECT_TRUE(view->isHeaderHidden());
  EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_TRUE(view->expandsOnDoubleClick());

  ASSERT_EQ(model->rowCount(), 2);
  const QModelIndex archive = model->index(0, 0);
  const QModelIndex personal = model->index(1, 0);
  EXPECT_EQ(archive.data().toString(), QStringLiteral("Archive"));
  EXPECT_EQ(personal.data().toString(), QStringLiteral("Personal Folders"));

  // Loaded at start: expanded, with a box; unloaded: an expand button and no box.
  EXPECT_TRUE(view->isExpanded(personal));
  EXPECT_EQ(personal.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(view->isExpanded(archive));
  EXPECT_FALSE(archive.data(Qt::CheckStateRole).isValid());
  EXPECT_TRUE(model->hasChildren(archive));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Icons: the store and mail folders the plain folder, the calendar its sheet.
  const auto iconKey = [](const QModelIndex& index) {
    return index.data(Qt::DecorationRole).value<QIcon>().cacheKey();
  };
  EXPECT_EQ(iconKey(personal), form.OutlookImages[0].cacheKey());
  EXPECT_EQ(iconKey(Row(form, QStringLiteral("Personal Folders/Calendar"))),
            form.OutlookImages[1].cacheKey());
  EXPECT_EQ(iconKey(Row(form, QStringLiteral("Personal Folders/Contacts"))),
            form.OutlookImages[2].cacheKey());

  // Expanding the archive in the view loads it, and the cursor comes back.
  view->expand(archive);
  EXPECT_TRUE(Row(form, QStringLiteral("Archive/Old")).isValid());
  EXPECT_EQ(archive.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  form.close();
}

TEST_F(FoldersWindowTest, KeysMenuAndHintWorkOnTheViewAndTicksSurviveARestart) {
  {
    TMainForm form(Services());
    form.show();
    VirtualTreeView* view = form.FoldersVST;
    const QString startHint = form.Hints->text();

    // Insert on the focused folder ticks it alone, with no hint.
    view->setCurrentIndex(Row(form, QStringLiteral("Personal Folders/Inbox")));
    QTest::keyClick(view, Qt::Key_Insert);
    EXPECT_EQ(Row(form, QStringLiteral("Personal Folders/Inbox")).data(Qt::CheckStateRole).toInt(),
              Qt::Checked);
    EXPECT_EQ(
        Row(form, QStringLiteral("Personal Folders/Inbox/Work")).data(Qt::CheckStateRole).toInt(),
        Qt::Unchecked);
    EXPECT_EQ(form.Hints->text(), startHint);

    // The space bar is the tree's own tick: the subtree follows and the hint appears.
    view->setCurrentIndex(Row(form, QStringLiteral("Personal Folders/Calendar")));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(
        Row(form, QStringLiteral("Personal Folders/Calendar")).data(Qt::CheckStateRole).toInt(),
        Qt::Checked);
    EXPECT_EQ(form.Hints->text(), InsertKeyHint);

    // The popup menu: its items in order, "Expand All" loads the archive.
    QStringList captions;
    for (QAction* action : form.PopupMenu2->actions())
      captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions,
              QStringList({"Collapse All", "Expand All", "-", "Uncheck All", "Check All"}));
    for (QAction* action : form.PopupMenu2->actions())
      if (action->objectName() == QLatin1String("ExpandAll2")) action->trigger();
    EXPECT_TRUE(Row(form, QStringLiteral("Archive/Old")).isValid());
    form.close();
  }
  TMainForm form(Services());
  form.show();
  // The entry lies in the window's section of config.xml.
  XmlStorage file;
  file.SetFileName(SettingsFolder(form.AppName) + QStringLiteral("/config.xml"));
  const QModelIndex personal = Row(form, QStringLiteral("Personal Folders"));
  const QString storeID =
      form.FoldersTree->Data(form.FoldersModel->NodeFromIndex(personal)).EntryID;
  EXPECT_EQ(
      file.ReadString(QStringLiteral("MainForm\\") + CheckedFoldersKey(FoldersVSTPrefix, storeID),
                      QString())
          .split(QLatin1Char(','))
          .size(),
      2);
  EXPECT_EQ(Row(form, QStringLiteral("Personal Folders/Inbox")).data(Qt::CheckStateRole).toInt(),
            Qt::Checked);
  EXPECT_EQ(Row(form, QStringLiteral("Personal Folders/Calendar")).data(Qt::CheckStateRole).toInt(),
            Qt::Checked);
  EXPECT_EQ(
      Row(form, QStringLiteral("Personal Folders/Inbox/Work")).data(Qt::CheckStateRole).toInt(),
      Qt::Unchecked);
  form.close();
}

TEST(OutlookImagesDrawing, EightDistinctPicturesForSixKindsOfItem) {
  QList<QImage> images;
  for (int index = 0; index < 8; ++index) {
    const QImage image = OutlookImage(index).toImage();
    ASSERT_EQ(image.size(), QSize(16, 16));
    int painted = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) painted += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(painted, 60) << index;
    images << image;
  }
  // Post shares the folder, a distribution list the contact card; the six others differ.
  EXPECT_EQ(images[6], images[0]);
  EXPECT_EQ(images[7], images[2]);
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) EXPECT_NE(images[a], images[b]) << a << "/" << b;
  EXPECT_TRUE(OutlookImage(8).isNull());
}

}  // namespace
