#include "CalendarSplit.h"

#include <QHash>
#include <QSet>
#include <map>

namespace {

// One content line with its folded continuations: where it lies and its unfolded text, a
// view into the file's bytes unless the line was folded (nearly every line is not: no copy).
struct LogicalLine {
  qint64 begin = 0;
  qint64 end = 0;      // after its line end
  qint64 textEnd = 0;  // of the first physical line's text, before its line end
  QByteArray joined;   // the unfolded text of a folded line
  bool folded = false;

  QByteArrayView Text(const QByteArray& bytes) const {
    return folded ? QByteArrayView(joined)
                  : QByteArrayView(bytes.constData() + begin, textEnd - begin);
  }
};

// The end of a physical line's text: its line end characters left off.
qint64 TextEnd(const QByteArray& bytes, qint64 at, qint64 end) {
  while (end > at && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r')) --end;
  return end;
}

std::vector<LogicalLine> LogicalLines(const QByteArray& bytes) {
  std::vector<LogicalLine> lines;
  qint64 at = 0;
  const qint64 size = bytes.size();
  while (at < size) {
    const qint64 newline = bytes.indexOf('\n', at);
    const qint64 end = newline < 0 ? size : newline + 1;
    const qint64 textEnd = TextEnd(bytes, at, end);
    const bool continuation = textEnd > at && (bytes[at] == ' ' || bytes[at] == '\t');
    if (continuation && !lines.empty()) {
      LogicalLine& line = lines.back();
      if (!line.folded) {
        line.joined = line.Text(bytes).toByteArray();
        line.folded = true;
      }
      line.joined.append(bytes.constData() + at + 1, textEnd - at - 1);
      line.end = end;
    } else {
      lines.push_back(LogicalLine{at, end, textEnd, {}, false});
    }
    at = end;
  }
  return lines;
}

// The end of the name and parameters: the first ':' outside double quotes.
qsizetype ValueStart(QByteArrayView text) {
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) return i;
  }
  return -1;
}

// The property's name as written (any case), blanks around it left off.
QByteArrayView NameOf(QByteArrayView text) {
  const qsizetype colon = ValueStart(text);
  const QByteArrayView head = colon < 0 ? text : text.first(colon);
  const qsizetype semicolon = head.indexOf(';');
  return (semicolon < 0 ? head : head.first(semicolon)).trimmed();
}

bool IsName(QByteArrayView name, QByteArrayView upper) {
  return name.compare(upper, Qt::CaseInsensitive) == 0;
}

QByteArrayView ValueOf(QByteArrayView text) {
  const qsizetype colon = ValueStart(text);
  return colon < 0 ? QByteArrayView() : text.sliced(colon + 1);
}

// Values of TZID parameters on the line.
void CollectTzids(QByteArrayView text, QSet<QByteArray>* tzids) {
  const qsizetype colon = ValueStart(text);
  const QByteArrayView head = colon < 0 ? text : text.first(colon);
  bool quoted = false;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i < head.size() && (head[i] != ';' || quoted)) continue;
    if (start >= 0) {
      const QByteArrayView param = head.sliced(start, i - start);
      if (param.size() >= 5 && IsName(param.first(5), "TZID=")) {
        QByteArrayView value = param.sliced(5);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
          value = value.sliced(1, value.size() - 2);
        tzids->insert(value.toByteArray());
      }
    }
    start = i + 1;
  }
}

bool IsItemKind(const QByteArray& kind) {
  return kind == "VEVENT" || kind == "VTODO" || kind == "VJOURNAL";
}

struct Calendar {
  std::vector<ByteRange> header;
  QByteArray eol = "\r\n";
  QHash<QByteArray, ByteRange> zones;  // by TZID
  std::vector<std::pair<QByteArray, ByteRange>> zoneOrder;
};

struct Component {
  int calendar = -1;  // -1: a component outside any VCALENDAR
  QByteArray kind;
  QByteArray uid;
  bool instance = false;  // has RECURRENCE-ID: an overridden instance of a recurring item
  ByteRange range;
  QSet<QByteArray> tzids;
};

class Splitter {
 public:
  explicit Splitter(const QByteArray& bytes) : bytes_(bytes) {}
  PartedFile Run();

 private:
  void Begin(const LogicalLine& line, const QByteArray& kind);
  void End(const LogicalLine& line, const QByteArray& kind);
  void Property(const LogicalLine& line, QByteArrayView name);
  void Group();
  FilePart PartOf(const std::vector<size_t>& members) const;

  const QByteArray& bytes_;
  PartedFile parted_;
  std::vector<QByteArray> open_;  // kinds of the open components, outermost first
  std::vector<Calendar> calendars_;
  std::vector<Component> components_;
  // The item component or time zone being read, and the depth it opened at.
  std::optional<Component> item_;
  std::optional<std::pair<QByteArray, ByteRange>> zone_;
  size_t openedAt_ = 0;
};

void Splitter::Begin(const LogicalLine& line, const QByteArray& kind) {
  const bool top = open_.empty();
  const bool inCalendar = open_.size() == 1 && open_.front() == "VCALENDAR";
  open_.push_back(kind);
  if (top && kind == "VCALENDAR") {
    Calendar calendar;
    calendar.header.push_back({line.begin, line.end});
    if (bytes_.mid(line.end - 2, 2) != "\r\n") calendar.eol = "\n";
    calendars_.push_back(std::move(calendar));
    return;
  }
  if (!(top || inCalendar)) return;
  if (IsItemKind(kind)) {
    item_ = Component{top ? -1 : int(calendars_.size()) - 1, kind, {}, false, {line.begin, 0}, {}};
    openedAt_ = open_.size();
  } else if (kind == "VTIMEZONE" && inCalendar) {
    zone_ = std::pair{QByteArray(), ByteRange{line.begin, 0}};
    openedAt_ = open_.size();
  }
}

void Splitter::End(const LogicalLine& line, const QByteArray& kind) {
  if (open_.empty() || open_.back() != kind) {
    parted_.writable = false;  // a stray or crossed END: left where it is
    auto found = std::find(open_.rbegin(), open_.rend(), kind);
    if (found == open_.rend()) return;
    open_.resize(size_t(open_.rend() - found));
  }
  const size_t depth = open_.size();
  open_.pop_back();
  if (item_ && depth == openedAt_) {
    item_->range.end = line.end;
    components_.push_back(std::move(*item_));
    item_.reset();
  } else if (zone_ && depth == openedAt_) {
    zone_->second.end = line.end;
    Calendar& calendar = calendars_.back();
    if (!calendar.zones.contains(zone_->first)) calendar.zones.insert(zone_->first, zone_->second);
    calendar.zoneOrder.push_back(*zone_);
    zone_.reset();
  }
}

void Splitter::Property(const LogicalLine& line, QByteArrayView name) {
  if (open_.size() == 1 && open_.front() == "VCALENDAR") {
    calendars_.back().header.push_back({line.begin, line.end});
    return;
  }
  const QByteArrayView text = line.Text(bytes_);
  if (item_) {
    CollectTzids(text, &item_->tzids);
    if (open_.size() == openedAt_) {
      if (IsName(name, "UID")) item_->uid = ValueOf(text).trimmed().toByteArray();
      if (IsName(name, "RECURRENCE-ID")) item_->instance = true;
    }
  } else if (zone_ && open_.size() == openedAt_ && IsName(name, "TZID")) {
    zone_->first = ValueOf(text).trimmed().toByteArray();
  }
}

FilePart Splitter::PartOf(const std::vector<size_t>& members) const {
  FilePart part;
  // The master first: the reader takes the first component as the item.
  std::vector<size_t> order;
  for (size_t index : members)
    if (!components_[index].instance) order.push_back(index);
  for (size_t index : members)
    if (components_[index].instance) order.push_back(index);
  QSet<QByteArray> tzids;
  for (size_t index : order) {
    part.ranges.push_back(components_[index].range);
    tzids.unite(components_[index].tzids);
  }
  const int calendarIndex = components_[members.front()].calendar;
  if (calendarIndex < 0) return part;
  const Calendar& calendar = calendars_[size_t(calendarIndex)];
  part.context = calendar.header;
  QSet<QByteArray> added;
  for (const auto& [tzid, range] : calendar.zoneOrder) {
    if (!tzids.contains(tzid) || added.contains(tzid)) continue;
    part.context.push_back(range);
    added.insert(tzid);
  }
  part.context.shrink_to_fit();
  // One text for every part of every file: a listing keeps the parts of many calendars.
  static const QByteArray kSuffixCrLf = "END:VCALENDAR\r\n";
  static const QByteArray kSuffixLf = "END:VCALENDAR\n";
  part.suffix = calendar.eol == "\n" ? kSuffixLf : kSuffixCrLf;
  return part;
}

// Components of one calendar, kind and UID are one item; the items in file order.
void Splitter::Group() {
  std::vector<std::vector<size_t>> items;
  std::map<std::tuple<int, QByteArray, QByteArray>, size_t> byUid;
  for (size_t i = 0; i < components_.size(); ++i) {
    const Component& component = components_[i];
    if (!component.uid.isEmpty()) {
      const auto key = std::tuple{component.calendar, component.kind, component.uid};
      const auto found = byUid.find(key);
      if (found != byUid.end()) {
        items[found->second].push_back(i);
        continue;
      }
      byUid.emplace(key, items.size());
    }
    items.push_back({i});
  }
  parted_.parts.reserve(items.size());
  for (const std::vector<size_t>& members : items) parted_.parts.push_back(PartOf(members));
}

PartedFile Splitter::Run() {
  const std::vector<LogicalLine> lines = LogicalLines(bytes_);
  for (const LogicalLine& line : lines) {
    const QByteArrayView text = line.Text(bytes_);
    const QByteArrayView name = NameOf(text);
    if (IsName(name, "BEGIN")) {
      Begin(line, ValueOf(text).trimmed().toByteArray().toUpper());
    } else if (IsName(name, "END")) {
      End(line, ValueOf(text).trimmed().toByteArray().toUpper());
    } else if (!name.isEmpty() && !open_.empty()) {
      Property(line, name);
    }
  }
  if (item_) {  // runs to the end of the file
    parted_.writable = false;
    item_->range.end = bytes_.size();
    components_.push_back(std::move(*item_));
  }
  if (!open_.empty()) parted_.writable = false;
  Group();
  return std::move(parted_);
}

}  // namespace

PartedFile SplitCalendarFile(const QByteArray& bytes) {
  return Splitter(bytes).Run();
}
