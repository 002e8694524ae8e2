/*
 * Checks one fixed query shape with a hand-written reader that moves a single cursor at_ forward
 * through the text exactly once. The shape is SELECT, at least one blank, comma-separated columns,
 * then "from", at least one blank, "Folder", and nothing but blanks after it. Any deviation throws
 * through Fail, which reports the 1-based position of the cursor. Column names are returned as
 * written and are not checked against the column set here.
 */
#include "TableQuery.h"

#include "VorError.h"

namespace {

class QueryReader {
 public:
  explicit QueryReader(const QString& sql) : sql_(sql) {}

  QStringList Read() {
    Keyword(QLatin1String("SELECT"));
    Blanks(true);
    QStringList columns{Column()};
    for (;;) {
      // Blanks are optional around each comma.
      Blanks(false);
      if (!At(u',')) break;
      ++at_;
      Blanks(false);
      columns << Column();
    }
    Keyword(QLatin1String("from"));
    Blanks(true);
    Keyword(QLatin1String("Folder"));
    Blanks(false);
    if (at_ != sql_.size()) Fail(QStringLiteral("text after \"from Folder\""));
    return columns;
  }

 private:
  [[noreturn]] void Fail(const QString& what) const {
    throw EVorError(QStringLiteral("The contents table accepts only \"SELECT <columns> from "
                                   "Folder\": %1 at position %2")
                        .arg(what)
                        .arg(at_ + 1));
  }

  bool At(char16_t c) const { return at_ < sql_.size() && sql_.at(at_) == QChar(c); }

  static bool IsNameChar(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
  }

  void Blanks(bool required) {
    const qsizetype start = at_;
    while (at_ < sql_.size() && (sql_.at(at_) == u' ' || sql_.at(at_) == u'\t' ||
                                 sql_.at(at_) == u'\r' || sql_.at(at_) == u'\n'))
      ++at_;
    if (required && at_ == start) Fail(QStringLiteral("a blank expected"));
  }

  void Keyword(QLatin1String word) {
    const QString found = sql_.mid(at_, word.size());
    // A keyword must not run on into name characters, so "SELECTED" fails where "SELECT" is
    // expected.
    if (found.compare(word, Qt::CaseInsensitive) != 0 ||
        (at_ + word.size() < sql_.size() && IsNameChar(sql_.at(at_ + word.size()))))
      Fail(QStringLiteral("\"%1\" expected").arg(word));
    at_ += word.size();
  }

  QString Column() {
    const qsizetype start = at_;
    if (At(u'"')) {
      // Quoted columns have no escape: the name ends at the next quote, and the returned text
      // keeps both quotes.
      const qsizetype end = sql_.indexOf(u'"', at_ + 1);
      if (end < 0) Fail(QStringLiteral("unterminated quoted column"));
      if (end == at_ + 1) Fail(QStringLiteral("empty quoted column"));
      at_ = end + 1;
      return sql_.mid(start, at_ - start);
    }
    while (at_ < sql_.size() && IsNameChar(sql_.at(at_))) ++at_;
    if (at_ == start) Fail(QStringLiteral("a column name expected"));
    return sql_.mid(start, at_ - start);
  }

  // Only a reference is held, so the reader must not outlive the caller's string; ParseTableQuery
  // uses it within the single call.
  const QString& sql_;
  qsizetype at_ = 0;
};

}  // namespace

QStringList ParseTableQuery(const QString& sql) {
  return QueryReader(sql).Read();
}
