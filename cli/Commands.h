#pragma once
// The commands of quillow-cli. Each returns the program's exit code: 0 done, 1 done with
// items whose removal failed or was skipped, 2 bad usage (thrown as TUsageError), 130
// interrupted.
#include "CliOptions.h"

inline constexpr int kExitDone = 0;
inline constexpr int kExitItemsLeft = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

int RunSearchCommand(const TCliOptions& options);
int RunRemoveCommand(const TCliOptions& options);
int RunJournalCommand(const TCliOptions& options);
int RunUndoCommand(const TCliOptions& options);
