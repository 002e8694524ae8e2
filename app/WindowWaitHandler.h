#pragma once
// What the window does while the mail library waits on a server, a name lookup or a password
// prompt on the window's thread: it goes on painting, moving and resizing, and its "Cancel"
// button ends the wait (the library's call then fails as cancelled). Other clicks and keys
// are dropped while the wait lasts: they could start another request on the connection that
// waits, or another write inside the write that waits.
#include <QObject>

#include "Mapi.h"

class TMainForm;

class TWindowWaitHandler : public QObject, public RDOWaitHandler {
 public:
  explicit TWindowWaitHandler(TMainForm& form) : form_(form) {}

  // Outside a search or removal the Cancel flag is cleared, so that only a click during this
  // wait ends it (a flag left from an earlier run must not).
  void WaitStarted() override;
  void WaitEnded() override;
  bool KeepWaiting() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ReachesCancelButton(QObject* watched) const;

  TMainForm& form_;
  int depth_ = 0;
};

// Events that act on the window's contents (clicks, keys, wheel, drops, menus).
bool IsUserInputEvent(int type);
