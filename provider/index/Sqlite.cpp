/*
 * Wraps the SQLite C API for the index. SqliteDatabase owns one connection and turns any failing
 * result code into an ESqliteError through Fail. SqliteStatement prepares SQL against that
 * connection, binds parameters, steps rows and reads columns. Each statement keeps a reference to
 * its database, so the database must outlive its statements. Views returned by Utf8Text and
 * BlobView point into SQLite's own buffers and are only valid until the next step or reset.
 */
#include "Sqlite.h"

SqliteDatabase::SqliteDatabase(const QString& path, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  // sqlite3_open_v2 can hand back a handle even when it fails. The message is therefore taken from
  // the handle when there is one, and from the result code otherwise.
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const QString message =
        QStringLiteral("Cannot open the index \"%1\": %2")
            .arg(path, QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    // The handle from a failed open must still be closed to be freed; when no handle was returned,
    // sqlite3_close does nothing with the null pointer.
    sqlite3_close(db_);
    db_ = nullptr;
    throw ESqliteError(message, rc);
  }
  // Extended codes carry extra bits above the primary code. For example, SQLITE_BUSY_SNAPSHOT is
  // 517, and 517 & 0xff = 5 = SQLITE_BUSY, so ESqliteError::IsBusy still recognises it.
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() {
  // sqlite3_close_v2 does not fail while statements remain unfinalized; it defers the close until
  // the last of them is finalized.
  sqlite3_close_v2(db_);
}

void SqliteDatabase::SetBusyTimeout(int milliseconds) {
  sqlite3_busy_timeout(db_, milliseconds);
  // The value is kept so that BusyTimeout can report it without asking SQLite.
  busyTimeoutMs_ = milliseconds;
}

// sqlite3_errmsg describes the most recent call on this connection. Fail must therefore run
// straight after the failing call, before another call replaces that message.
void SqliteDatabase::Fail(int code, const char* what) const {
  throw ESqliteError(QStringLiteral("Index %1 failed: %2")
                         .arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db_))),
                     code);
}

void SqliteDatabase::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  // The SQL text itself serves as the "what" in the error message.
  if (rc != SQLITE_OK) Fail(rc, sql);
}

qint64 SqliteDatabase::IntPragma(const char* sql) {
  SqliteStatement statement(*this, sql);
  return statement.Step() ? statement.Int(0) : 0;
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, const QByteArray& sql) : db_(db) {
  // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be reused many times. The byte
  // length is passed explicitly, so SQLite reads exactly sql.size() bytes.
  const int rc = sqlite3_prepare_v3(db.Handle(), sql.constData(), int(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) db.Fail(rc, "prepare");
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

void SqliteStatement::Bind(int index, qint64 value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void SqliteStatement::Bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
}

void SqliteStatement::Bind(int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
  // this method returns.
  sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::BindUtf8(int index, const QByteArray& utf8) {
  // SQLITE_STATIC skips the copy, so the caller's buffer is read in place until the statement is
  // reset.
  sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

void SqliteStatement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
}

void SqliteStatement::BindBlob(int index, const QByteArray& bytes) {
  sqlite3_bind_blob(stmt_, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::Bind(int index, const QVariant& value) {
  // Every integer-like type, bool included, is bound as a 64-bit integer, so true becomes 1. An
  // empty QVariant becomes NULL, and any other type, text included, is bound through its toString
  // form.
  switch (value.typeId()) {
    case QMetaType::UnknownType:
      BindNull(index);
      break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      Bind(index, value.toLongLong());
      break;
    case QMetaType::Double:
      Bind(index, value.toDouble());
      break;
    default:
      Bind(index, value.toString());
  }
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Resetting after an error leaves the statement reusable; Fail then throws, and nothing follows
  // it.
  sqlite3_reset(stmt_);
  db_.Fail(rc, "step");
}

void SqliteStatement::Reset() {
  // Bindings are cleared as well, so the next use starts with every parameter NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int SqliteStatement::Type(int column) const {
  return sqlite3_column_type(stmt_, column);
}

double SqliteStatement::Real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

qint64 SqliteStatement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

QString SqliteStatement::Text(int column) const {
  // For a NULL column this pointer is null and the byte count is 0, which gives an empty QString.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column));
}

QByteArrayView SqliteStatement::Utf8Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return {text, sqlite3_column_bytes(stmt_, column)};
}

QByteArray SqliteStatement::Blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return QByteArray(bytes, sqlite3_column_bytes(stmt_, column));
}

QByteArrayView SqliteStatement::BlobView(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return QByteArrayView(bytes, sqlite3_column_bytes(stmt_, column));
}

// Blob columns fall to the default case and are read as UTF-8 text.
QVariant SqliteStatement::Value(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Int(column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, column);
    case SQLITE_NULL:
      return {};
    default:
      return Text(column);
  }
}
