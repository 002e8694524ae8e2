#pragma once
// The mbox format: messages one after another in one file, each starting with a "From "
// line at the start of the file or after an empty line. Inside a message, lines that would
// look like such a start are quoted with one more '>' (mboxrd): reading takes one '>' off
// every line matching ^>+From , writing adds one to every line matching ^>*From .
// Content-Length headers are not trusted.
//
// Each message is a part of the file (parts/): its range runs from its "From " line to the
// next one's (its closing empty line included), so taking a part out leaves a well-formed
// file, and a message's own bytes never change when another is appended.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "parts/PartedFile.h"

// The messages of an mbox file. Bytes before the first "From " line other than empty lines
// make the file read only (they belong to no message). A message marked expunged by
// Thunderbird (X-Mozilla-Status with 0x0008) is a hidden part: kept in the file, no item.
PartedFile SplitMboxFile(const char* data, qint64 size);
PartedFile SplitMboxFile(const QByteArray& bytes);
// The same through an open descriptor of a file of the given size, read in blocks (an
// archive of several gigabytes is never held in memory), with each part's digest; throws
// EVorError when the file cannot be read.
PartedFile SplitMboxDescriptor(int fd, qint64 size);

// What must follow bytes ending in `tail` (their last four bytes or fewer; all of them for a
// shorter file) before a "From " line can start a message: a line end and an empty line,
// or what of them is missing.
QByteArray MboxSeparatorAfter(const QByteArray& tail);
// The entry closed by an empty line, so that an entry after it starts a message of its own
// (the last message of a file may lack it).
QByteArray MboxEntryClosed(const QByteArray& entry);

// Whether an entry is one Thunderbird marked expunged (a hidden part).
bool MboxEntryHidden(const QByteArray& entry);

// A message as a file of its own would hold it, from its entry in the mbox file: without
// its "From " line and its closing empty line, quoting taken off.
QByteArray MboxMessageOf(const QByteArray& entry);
// The entry in an mbox file for a message: the "From " line, the message quoted, ended by
// a line end and an empty line.
QByteArray MboxEntryOf(const QByteArray& fromLine, const QByteArray& message);
// The first line of an entry, line end included.
QByteArray MboxFromLineOf(const QByteArray& entry);
// A "From " line for a message that had none: its sender's address (else MAILER-DAEMON)
// and the given time, in the asctime form.
QByteArray MakeMboxFromLine(const QByteArray& message, const QDateTime& received);
// The time a "From " line names (taken as UTC, as it carries no zone), invalid when it
// names none.
QDateTime MboxFromLineTime(const QByteArray& fromLine);
// The same in milliseconds since 1970 UTC, without a date-time object: one is read per
// message of a search.
std::optional<qint64> MboxFromLineMsecs(const QByteArray& fromLine);
// Whether the bytes begin like an mbox file: empty, or a "From " line.
bool LooksLikeMbox(const QByteArray& head);
