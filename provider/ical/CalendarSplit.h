#pragma once
// The events, tasks and journal entries of an iCalendar file as the parts of the file. A
// recurring item with its overridden instances (one UID, instances with RECURRENCE-ID) is
// one part, master first. A part's copy standing alone carries the calendar's header lines
// (VERSION, PRODID, METHOD, ...) and the VTIMEZONE blocks its lines name.
#include <QByteArray>

#include "parts/PartedFile.h"

PartedFile SplitCalendarFile(const QByteArray& bytes);
