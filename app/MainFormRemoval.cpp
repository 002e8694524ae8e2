// The window's side of the removal: "Remove", "Browse" and the note of "Moving to Folder".
// The removal itself lives in removal/; here the window answers its settings and callbacks
// over the controls.
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <optional>

#include "MainForm.h"
#include "Removal.h"
#include "TargetFolder.h"
#include "VirtualTree.h"
#include "WindowRunCallbacks.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "config/XmlStorage.h"

namespace {

// The removal settings as the controls and the form storage hold them, read at each use.
class TWindowRemovalSettings : public TRemovalSettings {
 public:
  explicit TWindowRemovalSettings(const TMainForm& form) : form_(form) {}
  TRemovalAction RemovalAction() const override {
    return RemovalActionOf(form_.DeleteRadio->isChecked(), form_.MoveToFolderRadio->isChecked(),
                           form_.ChangeSubjectRadio->isChecked());
  }
  QString SubjectPrefix() const override { return form_.ChangeSubjectEdit->text(); }
  QString MoveFolderEntryID() const override {
    return form_.aFormStorage->ReadString(ConfigKeys::kMoveFolderEntryID, QString());
  }
  QString MoveFolderStoreID() const override {
    return form_.aFormStorage->ReadString(ConfigKeys::kMoveFolderStoreID, QString());
  }

 private:
  const TMainForm& form_;
};

// Sees every mouse press on one control; keyboard selection passes by it.
class TMousePressFilter : public QObject {
 public:
  TMousePressFilter(QObject* parent, std::function<bool(QMouseEvent&)> onPress)
      : QObject(parent), onPress_(std::move(onPress)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
      return onPress_(static_cast<QMouseEvent&>(*event));
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(QMouseEvent&)> onPress_;
};

}  // namespace

void TMainForm::SetUpRemoval() {
  connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveButtonClick(); });
  connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
  // The note is modal and takes the release of the press: the press is handled here, and
  // a left press selects the button as the click it began would have.
  MoveToFolderRadio->installEventFilter(
      new TMousePressFilter(MoveToFolderRadio, [this](QMouseEvent& press) {
        MoveToFolderRadioMouseDown();
        if (press.button() == Qt::LeftButton) MoveToFolderRadio->setChecked(true);
        return true;
      }));
}

void TMainForm::RemoveButtonClick() {
  if (!RSession) return;  // start-up failed: there is nothing to remove
  TWindowRemovalSettings settings(*this);
  TDuplicateRemoval(*RSession, *ItemsTree, settings, *RunCallbacks).Run();
}

void TMainForm::BrowseButtonClick() {
  const std::optional<TTargetFolder> target = PickTargetFolder(*RSession);
  if (!target) return;
  MoveToFolderEdit->setText(target->Path);
  // The two identifiers name the target together: they reach the file in one save.
  aXMLStorage->Batch([&] {
    aFormStorage->WriteString(ConfigKeys::kMoveFolderEntryID, target->EntryID);
    aFormStorage->WriteString(ConfigKeys::kMoveFolderStoreID, target->StoreID);
  });
}

void TMainForm::MoveToFolderRadioMouseDown() {
  QMessageBox::information(this, AppName, MoveToFolderNote);
}
