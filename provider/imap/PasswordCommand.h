#pragma once
// The password of a store from a command (PassCmd), as mail sync programs take it: the
// command line is split into words as a shell splits them (CommandWords.h), but no shell
// runs it, and the first line of its standard output is the password.
#include <QString>
#include <chrono>

// Throws EVorError when the command cannot start, exits with a failure, is killed, prints
// nothing or runs past the time limit. No message ever holds what the command printed.
QString RunPasswordCommand(const QString& command,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
