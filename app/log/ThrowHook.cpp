#include "ThrowHook.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

// Never destroyed: throws made while static objects are torn down at exit still pass.
std::mutex& NotifierMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

ExceptionNotifier& Notifier() {
  static auto* notifier = new ExceptionNotifier;
  return *notifier;
}

thread_local bool inNotifier = false;

CxaThrow RealThrow() {
  static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

void Notify(const ThrownException& thrown) {
  if (inNotifier) return;
  inNotifier = true;
  try {
    std::lock_guard lock(NotifierMutex());
    if (Notifier()) Notifier()(thrown);
  } catch (...) {
  }
  inNotifier = false;
}

}  // namespace

void RegisterExceptionNotifier(ExceptionNotifier notifier) {
  std::lock_guard lock(NotifierMutex());
  Notifier() = std::move(notifier);
}

void UnregisterExceptionNotifier() {
  std::lock_guard lock(NotifierMutex());
  Notifier() = nullptr;
}

extern "C" __attribute__((visibility("default"), noreturn)) void __cxa_throw(
    void* object, std::type_info* type, void (*destructor)(void*)) {
  Notify(ThrownException{object, type, __builtin_return_address(0), false});
  CxaThrow real = RealThrow();
  if (!real) {
    std::fputs("C++ runtime __cxa_throw not found\n", stderr);
    std::abort();
  }
  real(object, type, destructor);
  std::abort();  // not reached: the runtime's __cxa_throw does not return
}

bool ThrowHookActive() {
  // The global lookup, as a shared library's unresolved reference sees it.
  void* global = dlsym(RTLD_DEFAULT, "__cxa_throw");
  return global && global == reinterpret_cast<void*>(&__cxa_throw);
}
