#pragma once
// Failures travel as exceptions derived from EVorError, which carries the message.
#include <QString>
#include <cstdint>
#include <exception>
#include <string>

class EVorError : public std::exception {
 public:
  explicit EVorError(QString message)
      : message_(std::move(message)), utf8_(message_.toUtf8().toStdString()) {}
  const QString& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  std::string utf8_;
};

// A failure that carries a COM result code (HRESULT), as the class factory reports them.
class EOleSysError : public EVorError {
 public:
  EOleSysError(QString message, int32_t errorCode)
      : EVorError(std::move(message)), errorCode_(errorCode) {}
  int32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  int32_t errorCode_;
};

// An object asked for an interface it does not offer.
class EIntfCastError : public EVorError {
 public:
  using EVorError::EVorError;
};

// A late-bound property name that the object's kind does not have.
class EPropertyNotFound : public EVorError {
 public:
  using EVorError::EVorError;
};
