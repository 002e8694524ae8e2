#pragma once
// Logging of exceptions: every raised exception leaves records in error.log (through the
// throw hook), every exception that escapes an event handler a line in error64.log.
#include <QString>
#include <exception>

#include "ThrowHook.h"

class LogFile;
class QObject;

// The class name of a thrown object, demangled ("EVorError", "std::out_of_range", "int").
QString ExceptionClassName(const std::type_info& type);
// "Exception " + class name, ": " + message for exception objects, " (OS Exception)".
QString ExceptionTitle(const ThrownException& thrown);
// The location record's title: address, module, function, source file and line.
QString ExceptionLocationTitle(const void* address);
// The four records of one raised exception: empty, title, location, empty.
void LogException(LogFile& logFile, const ThrownException& thrown);

// The message of an exception: EVorError's message, what() of a standard exception, else
// "Exception " + the class name.
QString ExceptionMessage(const std::exception_ptr& error);

// Appends the exception's message to error64.log in the settings folder of `appName`
// (composed anew each time). Shows nothing and never throws.
void aAppEventsException(const QString& appName, QObject* sender, const std::exception_ptr& error);
