#include "WaitHandler.h"

#include <algorithm>

#include "VorError.h"

namespace {

constexpr int kSliceMs = 20;

thread_local RDOWaitHandler* threadHandler = nullptr;
thread_local int handlerDepth = 0;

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
