#pragma once
#include <QString>

// Appends "<date and time>   <text>" as one line (UTF-8) to the file, creating it if
// needed; line breaks inside the text become blanks. False when the file cannot be written.
bool LogText(const QString& text, const QString& fileName);

// "major.minor.release" of a version "a.b.c.d" (missing parts count as 0; the fourth is
// left out); empty when the text is no version.
QString FormatVersionText(const QString& version);
// The program's version text, from the version it was built with.
QString ReadAppVersion();
