#pragma once
// Real crashes for the write tests: the operation runs in a child process that is killed
// (SIGKILL) at the n-th crash point the provider passes.
#include <functional>

// Runs the operation in a child killed at crash point n; true when it was killed there,
// false when it finished (a failure of the operation fails the test).
bool RunKilledAt(int n, const std::function<void()>& operation);
