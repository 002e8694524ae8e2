#include "WaitHandler.h"

#include <algorithm>

#include "VorError.h"

namespace {

constexpr int kSliceMs = 20;

thread_local RDOWaitHandler* threadHandler = nullptr;
thread_local int handlerDepth = 0;
// When this thread's last turn for work ended: one piece of work after another (a listing,
// then the write of what it read) keeps the pace of the turns across them.
thread_local std::chrono::steady_clock::time_point lastWorkTurn;

}  // namespace

void SetThreadWaitHandler(RDOWaitHandler* handler) {
  threadHandler = handler;
}

bool InsideWaitHandler() {
  return handlerDepth > 0;
}

void RefuseInsideWaitHandler(const char* what, const QString& name) {
  if (InsideWaitHandler())
    throw EVorError(QStringLiteral("%1 is busy with another request; try again when it is done.")
                        .arg(QString::fromUtf8(what).arg(name)));
}

HandledWait::HandledWait() : handler_(threadHandler) {}

HandledWait::~HandledWait() {
  if (started_) handler_->WaitEnded();
}

int HandledWait::SliceMs(int remainingMs) const {
  return handler_ == nullptr ? remainingMs : std::min(remainingMs, kSliceMs);
}

bool HandledWait::KeepWaiting() {
  if (handler_ == nullptr) return true;
  ++handlerDepth;
  struct Leave {
    ~Leave() { --handlerDepth; }
  } leave;
  if (!started_) {
    started_ = true;
    handler_->WaitStarted();
  }
  return handler_->KeepWaiting();
}

HandledWork::HandledWork() {
  if (wait_.Handler() != nullptr)
    turnEvery_ = std::chrono::milliseconds(std::max(0, wait_.Handler()->WorkTurnMs()));
}

bool HandledWork::Step() {
  if (ended_) return false;
  // Work done from inside a turn (for another wait or work) gives none of its own: the
  // handler's events are not handled again one level further down.
  if (wait_.Handler() == nullptr || InsideWaitHandler()) return true;
  if (Clock::now() < lastWorkTurn + turnEvery_) return true;
  ended_ = !wait_.KeepWaiting();
  // Counted from the turn's end: the time the handler took is not the work's.
  lastWorkTurn = Clock::now();
  return !ended_;
}
