#pragma once
// The long operations' callbacks over the window's controls: the event pump, the Cancel
// flag, message boxes, the status bar with its progress bar, the hint line, the Search and
// Remove buttons and the main page.
#include <QElapsedTimer>
#include <functional>

#include "SearchSettings.h"

class TMainForm;

class TWindowRunCallbacks : public TRunCallbacks {
 public:
  using TShowMessage = std::function<void(const QString& text)>;
  TWindowRunCallbacks(TMainForm& form, TShowMessage showMessage)
      : form_(form), showMessage_(std::move(showMessage)) {}

  // Lets the window handle its pending events at most once per frame (16 ms): a search
  // handles thousands of items a second, and repainting the results tree after each one
  // would cost more than the search. A click on "Cancel" is still seen within a frame.
  void ProcessEvents() override;
  bool EventsDue() const override;
  bool Cancelled() const override;
  void SetCancelled(bool cancelled) override;
  void ShowMessage(const QString& text) override;
  void SetStatusText(const QString& text) override;
  void SetProgress(int position, int maximum) override;
  void StepProgress() override;
  void SetHint(const QString& text) override;
  void SetOperationRunning(bool running) override;
  void ShowSearchResults() override;
  // A confirmation box with Yes and No, No the default.
  bool Confirm(const QString& text) override;
  // A record in error.log.
  void Log(const QString& text) override;

 private:
  TMainForm& form_;
  TShowMessage showMessage_;
  QElapsedTimer pumpTimer_;
};

// Width of the status bar's first panel, which holds the progress bar, while an operation
// runs.
inline constexpr int ProgressPanelWidth = 400;
