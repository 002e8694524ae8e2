/*
 * Scans the command once, building each word from unquoted, single-quoted and double-quoted pieces
 * that touch, and ends a word only at a blank outside quotes.
 */
#include "CommandWords.h"

namespace {

bool IsBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

}  // namespace

std::optional<QStringList> SplitCommandWords(const QString& command) {
  QStringList words;
  QString word;
  bool inWord = false;  // an empty pair of quotes is a word too
  for (qsizetype i = 0; i < command.size(); ++i) {
    const QChar c = command[i];
    if (IsBlank(c)) {
      if (inWord) words << word;
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == QLatin1Char('\'')) {
      // Inside single quotes nothing is special, not even a backslash; the loop's ++i then steps
      // past the closing quote, so a'b c'd gives the one word "ab cd".
      const qsizetype end = command.indexOf(QLatin1Char('\''), i + 1);
      if (end < 0) return std::nullopt;
      word += command.mid(i + 1, end - i - 1);
      i = end;
    } else if (c == QLatin1Char('"')) {
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        const QChar d = command[i];
        if (d == QLatin1Char('"')) break;
        if (d == QLatin1Char('\\') && i + 1 < command.size() &&
            QStringLiteral("\"\\$`").contains(command[i + 1])) {
          // Any other backslash inside double quotes is kept with its character, as in "C:\dir".
          word += command[++i];
        } else if (d == QLatin1Char('\\') && i + 1 < command.size() &&
                   command[i + 1] == QLatin1Char('\n')) {
          ++i;  // a line continued
        } else {
          word += d;
        }
      }
    } else if (c == QLatin1Char('\\')) {
      if (i + 1 >= command.size()) return std::nullopt;
      const QChar next = command[++i];
      // A backslash before a newline joins the two lines and adds nothing to the word.
      if (next != QLatin1Char('\n')) word += next;
    } else {
      word += c;
    }
  }
  if (inWord) words << word;
  return words;
}
