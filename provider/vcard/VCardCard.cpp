#include "VCardCard.h"

#include "VorError.h"

namespace vcard {
namespace {

bool IsMarker(const ContentLine& line, const char* name) {
  return line.name == name && line.value.trimmed().toUpper() == "VCARD";
}

Version VersionOf(const QByteArray& value) {
  const QByteArray v = value.trimmed();
  if (v.startsWith("2.")) return Version::V21;
  if (v.startsWith("4.")) return Version::V40;
  return Version::V30;
}

QByteArray LineEndOf(const QByteArray& raw) {
  if (raw.endsWith("\r\n")) return "\r\n";
  if (raw.endsWith('\n')) return "\n";
  return "\r\n";
}

bool HasName(const ContentLine& line, const QList<QByteArray>& names) {
  for (const QByteArray& name : names)
    if (line.name == name) return true;
  return false;
}

}  // namespace

Card Card::FromBytes(const QByteArray& bytes) {
  std::vector<ContentLine> all = SplitContentLines(bytes);
  size_t begin = 0;
  while (begin < all.size() && !IsMarker(all[begin], "BEGIN")) ++begin;
  if (begin == all.size()) throw EVorError(QStringLiteral("The file holds no vCard."));

  Card card;
  for (size_t i = 0; i < begin; ++i) card.prefix_ += all[i].raw;
  card.eol_ = LineEndOf(all[begin].raw);
  int depth = 0;
  size_t i = begin;
  for (; i < all.size(); ++i) {
    ContentLine& line = all[i];
    if (IsMarker(line, "BEGIN")) {
      line.depth = depth++;
    } else if (IsMarker(line, "END")) {
      line.depth = --depth;
    } else {
      line.depth = depth;
    }
    card.lines_.push_back(std::move(line));
    if (depth == 0) {
      card.hasEnd_ = true;
      ++i;
      break;
    }
  }
  for (; i < all.size(); ++i) card.suffix_ += all[i].raw;
  const int version = card.FindFirst({"VERSION"});
  if (version >= 0) card.version_ = VersionOf(card.line(version).value);
  return card;
}

namespace {

// A quoted-printable line cut off by the end of the file may end in a soft line break (with
// or without its line end): with a line written after it, the reader would take that line as
// the rest of its value. The break goes; it stood for nothing.
bool IsQuotedPrintable(const ContentLine& line) {
  const Param* encoding = line.FindParam("ENCODING");
  return encoding && !encoding->values.isEmpty() &&
         encoding->values.first().toUpper() == "QUOTED-PRINTABLE";
}

void EndLine(QByteArray& out, const ContentLine* last, const QByteArray& eol) {
  if (out.isEmpty()) return;
  if (last && IsQuotedPrintable(*last)) {
    const qsizetype lineEnd = out.endsWith("\r\n") ? 2 : out.endsWith('\n') ? 1 : 0;
    if (out.size() > lineEnd && out[out.size() - lineEnd - 1] == '=')
      out.remove(out.size() - lineEnd - 1, 1);
  }
  if (!out.endsWith('\n')) out += eol;
}

}  // namespace

QByteArray Card::ToBytes() const {
  QByteArray out = prefix_;
  EndLine(out, nullptr, eol_);
  const ContentLine* last = nullptr;
  for (const ContentLine& line : lines_) {
    EndLine(out, last, eol_);
    out += Render(line, version_, eol_);
    last = &line;
  }
  if (!suffix_.isEmpty() && !out.endsWith('\n')) out += eol_;
  return out + suffix_;
}

std::vector<int> Card::Find(const QList<QByteArray>& names) const {
  std::vector<int> found;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].depth == 1 && HasName(lines_[i], names)) found.push_back(int(i));
  return found;
}

int Card::FindFirst(const QList<QByteArray>& names) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].depth == 1 && HasName(lines_[i], names)) return int(i);
  return -1;
}

// Where a new line of the card's own goes: before END:VCARD; in a card without one, after
// its last own line, and so before an embedded card that is not closed either, whose lines
// run to the end of the file.
size_t Card::AppendPosition() const {
  if (hasEnd_) return lines_.size() - 1;
  size_t last = lines_.size() - 1;
  while (last > 0 && lines_[last].depth > 1) --last;
  const bool openEmbeddedCard = lines_[last].depth == 1 && IsMarker(lines_[last], "BEGIN");
  return openEmbeddedCard ? last : last + 1;
}

int Card::Append(ContentLine line) {
  line.depth = 1;
  line.raw.clear();
  const size_t at = AppendPosition();
  lines_.insert(lines_.begin() + qsizetype(at), std::move(line));
  return int(at);
}

void Card::Remove(int index) {
  if (index >= 0 && size_t(index) < lines_.size()) lines_.erase(lines_.begin() + index);
}

void Card::RemoveAll(const QList<QByteArray>& names) {
  std::vector<int> found = Find(names);
  for (auto it = found.rbegin(); it != found.rend(); ++it) Remove(*it);
}

QString Card::GroupLabel(const QByteArray& group) const {
  if (group.isEmpty()) return {};
  for (const ContentLine& line : lines_) {
    if (line.depth != 1 || line.name != "X-ABLABEL") continue;
    if (line.group.compare(group, Qt::CaseInsensitive) != 0) continue;
    QString label = Unescape(DecodedValue(line)).toLower();
    label.remove(QStringLiteral("_$!<")).remove(QStringLiteral(">!$_"));
    label.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    return label;
  }
  return {};
}

}  // namespace vcard
