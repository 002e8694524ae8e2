#pragma once
// Sees every C++ exception at the moment it is raised, caught later or not, whether the
// program, a loaded library or the standard library throws it: the executable defines
// __cxa_throw, which the dynamic linker prefers to the C++ runtime's, reports the throw
// to the registered notifier and then hands it on to the runtime.
//
// For throws inside shared libraries to reach it, the executable must export the symbol
// (app_core's link options do: -Wl,--export-dynamic-symbol=__cxa_throw).
#include <functional>
#include <typeinfo>

struct ThrownException {
  void* object = nullptr;                // the thrown object
  const std::type_info* type = nullptr;  // its dynamic type
  void* address = nullptr;               // where it was raised (return address of the throw)
  bool osException = false;              // never set: signals do not become exceptions here
};

using ExceptionNotifier = std::function<void(const ThrownException&)>;

// One notifier at a time; registering replaces the previous one. It runs on the throwing
// thread before any handler; throws made while it runs are not reported again, and
// whatever it throws itself is swallowed.
void RegisterExceptionNotifier(ExceptionNotifier notifier);
void UnregisterExceptionNotifier();
// True when the executable's hook is the __cxa_throw that shared libraries reach.
bool ThrowHookActive();
