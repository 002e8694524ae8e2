#include "CalendarSplit.h"

#include <QHash>
#include <QSet>
#include <map>

namespace {

// One content line with its folded continuations: where it lies and its unfolded text.
struct LogicalLine {
  qint64 begin = 0;
  qint64 end = 0;  // after its line end
  QByteArray text;
};

std::vector<LogicalLine> LogicalLines(const QByteArray& bytes) {
  std::vector<LogicalLine> lines;
  qint64 at = 0;
  const qint64 size = bytes.size();
  while (at < size) {
    const qint64 newline = bytes.indexOf('\n', at);
    const qint64 end = newline < 0 ? size : newline + 1;
    QByteArray text = bytes.mid(at, end - at);
    while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
    const bool continuation = !text.isEmpty() && (text[0] == ' ' || text[0] == '\t');
    if (continuation && !lines.empty()) {
      lines.back().text += text.mid(1);
      lines.back().end = end;
    } else {
      lines.push_back(LogicalLine{at, end, std::move(text)});
    }
    at = end;
  }
  return lines;
}

// The end of the name and parameters: the first ':' outside double quotes.
qsizetype ValueStart(const QByteArray& text) {
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) return i;
  }
  return -1;
}

QByteArray NameOf(const QByteArray& text) {
  const qsizetype colon = ValueStart(text);
  const QByteArray head = colon < 0 ? text : text.left(colon);
  const qsizetype semicolon = head.indexOf(';');
  return (semicolon < 0 ? head : head.left(semicolon)).trimmed().toUpper();
}

QByteArray ValueOf(const QByteArray& text) {
  const qsizetype colon = ValueStart(text);
  return colon < 0 ? QByteArray() : text.mid(colon + 1);
}

// Values of TZID parameters on the line.
void CollectTzids(const QByteArray& text, QSet<QByteArray>* tzids) {
  const qsizetype colon = ValueStart(text);
  const QByteArray head = colon < 0 ? text : text.left(colon);
  bool quoted = false;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i < head.size() && (head[i] != ';' || quoted)) continue;
    if (start >= 0) {
      const QByteArray param = head.mid(start, i - start);
      if (param.left(5).toUpper() == "TZID=") {
        QByteArray value = param.mid(5);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
          value = value.mid(1, value.size() - 2);
        tzids->insert(value);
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
  void Property(const LogicalLine& line, const QByteArray& name);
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

void Splitter::Property(const LogicalLine& line, const QByteArray& name) {
  if (open_.size() == 1 && open_.front() == "VCALENDAR") {
    calendars_.back().header.push_back({line.begin, line.end});
    return;
  }
  if (item_) {
    CollectTzids(line.text, &item_->tzids);
    if (open_.size() == openedAt_) {
      if (name == "UID") item_->uid = ValueOf(line.text).trimmed();
      if (name == "RECURRENCE-ID") item_->instance = true;
    }
  } else if (zone_ && open_.size() == openedAt_ && name == "TZID") {
    zone_->first = ValueOf(line.text).trimmed();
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
    const QByteArray name = NameOf(line.text);
    if (name == "BEGIN") {
      Begin(line, ValueOf(line.text).trimmed().toUpper());
    } else if (name == "END") {
      End(line, ValueOf(line.text).trimmed().toUpper());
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
