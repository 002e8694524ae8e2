#pragma once
// Content lines of a vCard (versions 2.1, 3.0 and 4.0): reading them tolerantly from the
// bytes of a file, decoding their values, and writing changed lines back in the form of
// the card's version. A line that was not changed keeps its original bytes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace vcard {

enum class Version { V21, V30, V40 };

struct Param {
  QByteArray name;           // upper case; "TYPE" for a bare 2.1 type such as WORK
  QList<QByteArray> values;  // as written, quotes removed
};

struct ContentLine {
  QByteArray raw;    // the physical lines as read, line ends included; empty when changed
  QByteArray group;  // "item1" of "item1.EMAIL", else empty
  QByteArray name;   // upper case; empty for a line that is not a content line
  QList<Param> params;
  QByteArray value;  // unfolded, still encoded and escaped
  int depth = 0;     // 1 for the lines of the card itself, more inside an embedded card

  bool IsContentLine() const { return !name.isEmpty(); }
  const Param* FindParam(const QByteArray& upperName) const;
  bool HasParam(const QByteArray& upperName) const { return FindParam(upperName) != nullptr; }
  void RemoveParam(const QByteArray& upperName);
  // Every TYPE value and bare 2.1 type, lower case, without an "x-" prefix, '-' or blanks.
  QStringList TypeTokens() const;
};

// Splits the bytes of a file into logical lines: folded lines joined, quoted-printable soft
// line breaks followed. Never fails; junk becomes lines without a name.
std::vector<ContentLine> SplitContentLines(const QByteArray& bytes);
// The same lines, each given to `take` with where its bytes end, its name as written (after
// its group; empty for a line that is not a content line) and its value, without building
// the line, its copies and its parameters: what finding the cards of a file needs. The
// views last for the call.
void ScanContentLines(
    const QByteArray& bytes,
    const std::function<void(qsizetype end, QByteArrayView name, QByteArrayView value)>& take);

// The value as text: transfer encoding and charset undone, vCard escapes still in place.
QString DecodedValue(const ContentLine& line);
// Splits an escaped value at unescaped separators (';' for components, ',' for lists).
QStringList SplitEscaped(const QString& escaped, QChar separator);
// Undoes the backslash escapes of a text value (\n, \, \; \\ and \:).
QString Unescape(const QString& escaped);
// Escapes a text for a value of the given version; structured values also escape ';'.
QString Escape(const QString& text, Version version);

// Gives the line a new value (already escaped) and writes it in the form of the version:
// 2.1 uses quoted-printable UTF-8 for text that is not plain ASCII on one line.
void SetEscapedValue(ContentLine& line, const QString& escaped, Version version);
// The bytes of a line: its original bytes when unchanged, else written anew and folded.
QByteArray Render(const ContentLine& line, Version version, const QByteArray& eol);
// A new content line with the given name and TYPE values.
ContentLine MakeLine(const QByteArray& name, const QList<QByteArray>& types, Version version);

}  // namespace vcard
