#pragma once
// A command line of the profile (PassCmd, Tunnel) split into the program and its arguments
// as a POSIX shell splits words: blanks separate them, '...' keeps everything as written,
// "..." keeps everything but \" \\ \$ \` (backslash and the character become that
// character), and a backslash outside quotes keeps the next character as written. Nothing
// else is special: no variables, no globbing, no ";" or "|", since no shell runs the command.
#include <QStringList>
#include <optional>

// The words, or nullopt for an unclosed quote or a backslash at the very end.
std::optional<QStringList> SplitCommandWords(const QString& command);
