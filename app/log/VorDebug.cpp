/*
 * Turns a thrown exception into log text. ExceptionTitle joins the demangled class name with the
 * message of objects that derive from std::exception. ExceptionLocationTitle resolves the throw
 * address to module, function, source file and line, and LogException writes both between two
 * blank records that share one time stamp. ExceptionMessage rethrows a captured exception_ptr to
 * read its message, and aAppEventsException appends that message as one line to error64.log in the
 * application's settings folder, swallowing any failure.
 */
#include "VorDebug.h"

#include <cxxabi.h>

#include <QObject>
#include <cstdlib>
#include <vector>

#include "CodeLocation.h"
#include "LogFile.h"
#include "VorError.h"
#include "VorUtils.h"
#include "config/ConfigFiles.h"

namespace {

// The thrown object as a std::exception, when its type derives from one.
const std::exception* AsStdException(const ThrownException& thrown) {
  if (!thrown.object || !thrown.type) return nullptr;
  void* object = thrown.object;
  // __do_catch asks the runtime whether a catch (std::exception) handler would take the thrown
  // type; on success it moves `object` to the std::exception base, which may sit at an offset, so
  // the cast below is only valid after this call.
  if (!typeid(std::exception).__do_catch(thrown.type, &object, 1)) return nullptr;
  return static_cast<const std::exception*>(object);
}

QString MessageOf(const std::exception& e) {
  // EVorError's own Message() takes precedence over what(); dynamic_cast works because
  // std::exception is polymorphic.
  if (const auto* vor = dynamic_cast<const EVorError*>(&e)) return vor->Message();
  return QString::fromUtf8(e.what());
}

LogRecord Record(const QString& timeStamp, const QString& title) {
  return LogRecord{timeStamp, QStringLiteral("Error"), title, QString()};
}

}  // namespace

QString ExceptionClassName(const std::type_info& type) {
  int status = 0;
  // With a null buffer __cxa_demangle allocates the result with malloc and sets status 0 on
  // success; otherwise the raw name is kept, and free accepts the null pointer left by a failure.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
  std::free(demangled);
  return name;
}

QString ExceptionTitle(const ThrownException& thrown) {
  // Throwing std::out_of_range("bad index") gives "Exception std::out_of_range: bad index";
  // throwing an int gives just "Exception int", as int has no std::exception base.
  QString title = QStringLiteral("Exception ") +
                  (thrown.type ? ExceptionClassName(*thrown.type) : QStringLiteral("?"));
  if (const std::exception* e = AsStdException(thrown))
    title += QStringLiteral(": ") + MessageOf(*e);
  if (thrown.osException) title += QStringLiteral(" (OS Exception)");
  return title;
}

QString ExceptionLocationTitle(const void* address) {
  // The return address lies after the call that threw; its line is the one before.
  const auto* callSite = static_cast<const char*>(address) - (address ? 1 : 0);
  const CodeLocation location = LookUpCodeLocation(callSite);
  return QStringLiteral(
             "  Exception occured at $%1 (Module \"%2\", Procedure \"%3\", Unit \"%4\", Line %5)")
      .arg(QStringLiteral("%1")
               .arg(reinterpret_cast<quintptr>(address), 16, 16, QLatin1Char('0'))
               .toUpper(),
           location.module, location.function, location.file, QString::number(location.line));
}

void LogException(LogFile& logFile, const ThrownException& thrown) {
  const QString timeStamp = LogFile::CurrentTimeStamp();
  // One time stamp for all four records keeps them together as one entry.
  logFile.AddRecords({Record(timeStamp, QString()), Record(timeStamp, ExceptionTitle(thrown)),
                      Record(timeStamp, ExceptionLocationTitle(thrown.address)),
                      Record(timeStamp, QString())});
}

QString ExceptionMessage(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    // Rethrowing is the only way to look inside an exception_ptr.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return MessageOf(e);
  } catch (...) {
    // Inside catch (...) this yields the type of the exception being handled.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return QStringLiteral("Exception ") +
           (type ? ExceptionClassName(*type) : QStringLiteral("of unknown type"));
  }
}

void aAppEventsException(const QString& appName, QObject* sender, const std::exception_ptr& error) {
  try {
    const QString fileName = SettingsFolder(appName) + QStringLiteral("/error64.log");
    LogText(ExceptionMessage(error), fileName);
  } catch (...) {
    // qWarning goes through Qt's message handler, which InstallWarningLog points at warnings.log.
    qWarning("An error could not be logged");
  }
}
