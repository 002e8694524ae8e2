#pragma once
// A thin RAII layer over the SQLite C API for the index: a connection, prepared
// statements with bound parameters, and failures as exceptions that tell a locked
// database and a damaged one apart from every other failure.
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "VorError.h"

class ESqliteError : public EVorError {
 public:
  ESqliteError(QString message, int code) : EVorError(std::move(message)), code_(code) {}
  int Code() const noexcept { return code_; }
  // Another connection holds the lock past the busy timeout.
  bool IsBusy() const noexcept {
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  }
  // The file is not a database or its pages are damaged.
  bool IsCorrupt() const noexcept {
    const int primary = code_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
  }

 private:
  int code_;
};

class SqliteStatement;

class SqliteDatabase {
 public:
  // Opens (creating when asked) the file; symbolic links are not followed.
  SqliteDatabase(const QString& path, bool create);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void SetBusyTimeout(int milliseconds);
  int BusyTimeout() const { return busyTimeoutMs_; }
  // Runs statements without parameters.
  void Exec(const char* sql);
  qint64 IntPragma(const char* sql);
  sqlite3* Handle() const { return db_; }
  [[noreturn]] void Fail(int code, const char* what) const;

 private:
  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = 0;
};

// A write transaction (BEGIN IMMEDIATE: the write lock taken at once), rolled back unless
// committed.
class SqliteWriteTransaction {
 public:
  explicit SqliteWriteTransaction(SqliteDatabase& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~SqliteWriteTransaction() {
    if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  SqliteWriteTransaction(const SqliteWriteTransaction&) = delete;
  SqliteWriteTransaction& operator=(const SqliteWriteTransaction&) = delete;
  void Commit() {
    db_.Exec("COMMIT");
    done_ = true;
  }

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteDatabase& db, const QByteArray& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters are 1-based, as in SQLite.
  void Bind(int index, qint64 value);
  void Bind(int index, double value);
  void Bind(int index, const QString& text);
  // Text already in UTF-8, which must stay unchanged until the statement is reset.
  void BindUtf8(int index, const QByteArray& utf8);
  void BindNull(int index);
  void BindBlob(int index, const QByteArray& bytes);
  // A QVariant of the index's value kinds: text, flag, integer or OLE date.
  void Bind(int index, const QVariant& value);
  // True while a row is ready.
  bool Step();
  void Reset();

  // Columns are 0-based.
  bool IsNull(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int Type(int column) const;
  double Real(int column) const;
  qint64 Int(int column) const;
  QString Text(int column) const;
  // The text's UTF-8 bytes as SQLite holds them, valid until the next step or reset.
  QByteArrayView Utf8Text(int column) const;
  QByteArray Blob(int column) const;
  // The blob's bytes as SQLite holds them, valid until the next step or reset.
  QByteArrayView BlobView(int column) const;
  QVariant Value(int column) const;

 private:
  SqliteDatabase& db_;
  sqlite3_stmt* stmt_ = nullptr;
};
