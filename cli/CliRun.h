#pragma once
// What a command run stands on: the provider session, the callbacks that report to the
// terminal, and the interruption by Ctrl-C or a lost terminal.
#include <QElapsedTimer>
#include <QString>
#include <functional>

#include "Mapi.h"
#include "SearchSettings.h"

// Ctrl-C, SIGTERM and a hang-up set the flag that Cancelled() reads: the current item is
// finished and the run stops.
void InstallInterruptHandlers();
bool Interrupted();

// Loads the provider library the way the window does (lib/Vornex beside the program's
// bin/ folder, else the roaming settings folder) and logs on with the profile: the given
// file, else the provider's default. Throws TUsageError when either fails.
RDOSessionPtr OpenSession(const QString& profile);

// One line on standard error, "quillow-cli: " before it.
void PrintError(const QString& text);
void PrintOut(const QString& text);

// The run callbacks of the command: progress on standard error while a terminal is
// attached (folder, items done, items per second), messages and log lines on standard
// error, the confirmation decided beforehand.
class TCliCallbacks : public TRunCallbacks {
 public:
  TCliCallbacks();
  void ProcessEvents() override;
  // No event loop runs under the command: the results tree is sorted once per folder.
  bool EventsDue() const override { return false; }
  bool Cancelled() const override { return cancelled_ || Interrupted(); }
  void SetCancelled(bool cancelled) override { cancelled_ = cancelled; }
  void ShowMessage(const QString& text) override { PrintError(text); }
  void SetStatusText(const QString& text) override;
  void SetProgress(int position, int maximum) override;
  void StepProgress() override;
  void SetHint(const QString&) override {}
  bool Confirm(const QString&) override { return confirmed; }
  void Log(const QString& text) override { PrintError(text); }
  // Ends the progress line, so that what follows starts on a line of its own.
  void EndProgress();

  bool confirmed = false;

 private:
  void ShowProgress(bool force);

  bool cancelled_ = false;
  bool terminal_ = false;
  bool lineShown_ = false;
  QString status_;
  int position_ = 0;
  int maximum_ = 0;
  qint64 done_ = 0;
  QElapsedTimer clock_;
  qint64 lastShownMs_ = -1000;
};
