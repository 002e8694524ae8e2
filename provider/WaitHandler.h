#pragma once
// The program's handler of waits (RDOWaitHandler, Mapi.h), per thread: the window sets one on
// its own thread, so that a wait on a mail server made there keeps the window painting and
// its Cancel button working; waits on other threads (the index's helpers, the command line)
// have none and simply block up to their time limits.
#include <chrono>

#include "Mapi.h"

void SetThreadWaitHandler(RDOWaitHandler* handler);

// True while the calling thread is inside its handler's KeepWaiting: a call made from there
// (an event the window handles during the wait) must not start another command on the
// connection that waits, nor take a write lock the waiting call may hold.
bool InsideWaitHandler();

// Throws when called inside the wait handler, naming what is busy: `what` with `name` for its
// "%1" (the text is made only then: writes ask this once per item).
void RefuseInsideWaitHandler(const char* what, const QString& name);

// One wait, as its waiting loop sees it: the loop polls in slices of SliceMs() and asks
// KeepWaiting() after each slice that ended without an answer. The handler hears of the
// wait only once it has lasted a first slice, so the many short waits of a transfer cost it
// nothing.
class HandledWait {
 public:
  HandledWait();
  ~HandledWait();
  HandledWait(const HandledWait&) = delete;
  HandledWait& operator=(const HandledWait&) = delete;

  // How long the next poll may wait, at most `remainingMs`.
  int SliceMs(int remainingMs) const;
  // False when the handler ended the wait.
  bool KeepWaiting();
  // The thread's handler when the wait began; null without one.
  RDOWaitHandler* Handler() const { return handler_; }

 private:
  RDOWaitHandler* handler_;
  bool started_ = false;
};

// A long stretch of work on the calling thread (a folder's listing that reads and splits
// thousands of files): Step() between two of its pieces gives the thread's handler a turn
// once the thread has worked for the handler's WorkTurnMs since its last turn for work (at
// the first step when that was longer ago). The handler hears of the work as of a wait, from
// its first turn on; without a handler Step costs nothing.
class HandledWork {
 public:
  HandledWork();
  // False once the handler ended the work: the caller stops and throws, or, for work that
  // must finish anyway, goes on; the handler is not asked again.
  bool Step();

 private:
  using Clock = std::chrono::steady_clock;
  HandledWait wait_;
  Clock::duration turnEvery_{};
  bool ended_ = false;
};
