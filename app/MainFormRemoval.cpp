// The window's side of the removal: "Remove", "Browse" and the note of "Moving to Folder".
// The removal itself lives in removal/; here the window answers its settings and callbacks
// over the controls.
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <functional>
#include <optional>

#include "HintLabel.h"
#include "MainForm.h"
#include "Removal.h"
#include "TargetFolder.h"
#include "VirtualTree.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "config/XmlStorage.h"
#include "ui/StatusBar.h"

namespace {

constexpr int kProgressPanelWidth = 400;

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

// The run's callbacks over the window's buttons, status bar and progress bar.
class TWindowRunCallbacks : public TRunCallbacks {
 public:
  explicit TWindowRunCallbacks(TMainForm& form) : form_(form) {}
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  bool Cancelled() const override { return form_.Cancel; }
  void SetCancelled(bool cancelled) override { form_.Cancel = cancelled; }
  void ShowMessage(const QString& text) override {
    QMessageBox::information(&form_, form_.AppName, text);
  }
  void SetStatusText(const QString& text) override { form_.StatusBar->SetPanelText(1, text); }
  void SetProgress(int position, int maximum) override {
    form_.ProgressBar->setMaximum(maximum);
    form_.ProgressBar->setValue(position);
  }
  void StepProgress() override { form_.ProgressBar->setValue(form_.ProgressBar->value() + 1); }
  void SetHint(const QString& text) override { form_.Hints->setText(text); }
  void SetOperationRunning(bool running) override {
    form_.SearchButton->setEnabled(!running);
    form_.RemoveButton->setEnabled(!running);
    form_.StatusBar->SetPanelWidth(0, running ? kProgressPanelWidth : 0);
    form_.ProgressBar->setVisible(running);
  }
  void ShowSearchResults() override { form_.MainPage->setCurrentIndex(0); }
  bool Confirm(const QString& text) override {
    return QMessageBox::question(&form_, form_.AppName, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  }

 private:
  TMainForm& form_;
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
  TWindowRemovalSettings settings(*this);
  TWindowRunCallbacks callbacks(*this);
  TDuplicateRemoval(*RSession, *ItemsTree, settings, callbacks).Run();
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
