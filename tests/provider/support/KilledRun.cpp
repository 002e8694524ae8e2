/*
 * Forks a child whose crash-point hook counts every point passed and raises SIGKILL at the n-th;
 * the parent waits and tells a kill from a normal finish by the exit status.
 */
#include "KilledRun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileOps.h"

namespace {

int g_killAt = 0;
int g_reached = 0;

void KillAtCrashPoint(const char*) {
  if (++g_reached == g_killAt) ::raise(SIGKILL);
}

// A distinct exit code, so an exception in the operation (exit 1) is not taken for a finish.
constexpr int kFinished = 7;

}  // namespace

bool RunKilledAt(int n, const std::function<void()>& operation) {
  const pid_t child = ::fork();
  if (child == 0) {
    g_killAt = n;
    g_reached = 0;
    SetCrashPointHook(&KillAtCrashPoint);
    try {
      operation();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(kFinished);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFinished) << "the operation failed";
  return false;
}
