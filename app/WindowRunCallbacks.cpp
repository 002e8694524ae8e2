/*
 * Implements the long operations' callbacks by writing straight into TMainForm's controls and its
 * Cancel flag; the only state of its own is the event pump's timer.
 */
#include "WindowRunCallbacks.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include "HintLabel.h"
#include "MainForm.h"
#include "log/LogFile.h"
#include "ui/StatusBar.h"

void TWindowRunCallbacks::ProcessEvents() {
  // A timer never started counts as due, so the first call pumps; afterwards a call 10 ms after
  // the last pump is skipped and one at 16 ms pumps. The timer restarts after processEvents, so
  // the time spent handling events is not counted.
  if (!EventsDue()) return;
  QCoreApplication::processEvents();
  pumpTimer_.start();
}

bool TWindowRunCallbacks::EventsDue() const {
  return !pumpTimer_.isValid() || pumpTimer_.elapsed() >= 16;
}

bool TWindowRunCallbacks::Cancelled() const {
  return form_.Cancel;
}

void TWindowRunCallbacks::SetCancelled(bool cancelled) {
  form_.Cancel = cancelled;
}

void TWindowRunCallbacks::ShowMessage(const QString& text) {
  showMessage_(text);
}

void TWindowRunCallbacks::SetStatusText(const QString& text) {
  form_.StatusBar->SetPanelText(1, text);
}

void TWindowRunCallbacks::SetProgress(int position, int maximum) {
  // The range is set first because QProgressBar ignores a value outside its current range.
  form_.ProgressBar->setRange(0, maximum);
  form_.ProgressBar->setValue(position);
}

void TWindowRunCallbacks::StepProgress() {
  // There is no clamp: a step past the maximum falls outside the range and leaves the bar where it
  // is.
  form_.ProgressBar->setValue(form_.ProgressBar->value() + 1);
}

void TWindowRunCallbacks::SetHint(const QString& text) {
  form_.Hints->setText(text);
}

void TWindowRunCallbacks::SetOperationRunning(bool running) {
  form_.SearchButton->setEnabled(!running);
  form_.RemoveButton->setEnabled(!running);
  // A width of 0 hides the progress panel when idle; the panel is then redrawn directly.
  form_.StatusBar->SetPanelWidth(0, running ? ProgressPanelWidth : 0);
  form_.ProgressBar->setVisible(running);
  form_.StatusBarDrawPanel(form_.StatusBar, 0, form_.StatusBar->PanelRect(0));
}

void TWindowRunCallbacks::ShowSearchResults() {
  form_.MainPage->setCurrentIndex(0);
}

bool TWindowRunCallbacks::Confirm(const QString& text) {
  return QMessageBox::question(&form_, form_.AppName, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TWindowRunCallbacks::Log(const QString& text) {
  form_.aLogFile->Add(text);
}
