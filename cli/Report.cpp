/*
 * Builds the report of a duplicate search from the results tree and renders it as JSON, CSV or
 * plain text. CollectReport treats each root-level node as a group and each of its children as an
 * item. ItemOfNode fills a TReportItem from the tree's record, then opens the message for its
 * location and, when explaining, for the ticked field values and the key digest. The three
 * renderers read the same TReport, and ReportText chooses one of them; IsoDateTime and CsvCell are
 * shared formatting helpers.
 */
#include "Report.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Catalogue.h"
#include "DetailedCompare.h"
#include "OleDate.h"
#include "SearchSettings.h"
#include "SearchStrings.h"

namespace {

// A long field value is cut to its first 200 characters, which keeps explained reports small.
constexpr int kExplainedTextLength = 200;

// "\\Store\Folder\Sub" -> "Store"
QString StoreOfFolderPath(const QString& folderPath) {
  // Dropping two characters assumes the path opens with the two backslashes; with no later
  // backslash the whole remainder is the store, so "\\Store" gives "Store".
  return folderPath.mid(2).section(QLatin1Char('\\'), 0, 0);
}

// Appends one (property, value) pair per ticked entry of the item's kind, in check-list order,
// then sets the hex digest of the item's cleaned search key.
void Explain(RDOMail& item, const TSearchSettings& settings, TReportItem& entry) {
  const TItemKind kind = ItemKindOfMessageClass(item.MessageClass());
  const TCheckList& list = CheckListOf(kind);
  for (int n = 0; n < int(list.Entries.size()); ++n) {
    // n is the entry's position in the check list; unticked entries add nothing, so fields holds
    // only the compared ones.
    if (!settings.EntryTicked(kind, n)) continue;
    const TCatalogueEntry& field = list.Entries[size_t(n)];
    QString value;
    try {
      // A read that throws becomes "(unreadable)" instead of abandoning the item, so every ticked
      // entry still gets its pair.
      value = EntryText(item, kind, field, settings).left(kExplainedTextLength);
    } catch (const std::exception&) {
      value = QStringLiteral("(unreadable)");
    }
    entry.fields.append({QLatin1String(field.Property), value});
  }
  // The digest the search keeps the key under: equal exactly for keys the search finds equal.
  static const TSearchStrings strings;
  const TSearchStrings::TDigest digest =
      strings.KeyDigest(CleanSearchString(GetSearchString(item, settings)));
  QString hex;
  // Each 64-bit word becomes exactly 16 zero-padded lower-case hex digits; for example, 0xAB gives
  // "00000000000000ab".
  for (const quint64 word : digest) hex += QStringLiteral("%1").arg(word, 16, 16, QLatin1Char('0'));
  entry.keyDigest = hex;
}

// The tree's values are copied first, so they remain if the message cannot be opened.
TReportItem ItemOfNode(RDOSession& session, const VirtualTree& items, PVirtualNode node,
                       const TSearchSettings& settings, bool explain) {
  const TTreeData& data = items.Data(node);
  TReportItem entry;
  entry.entryId = data.EntryID;
  entry.folder = data.Folder;
  entry.store = StoreOfFolderPath(data.Folder);
  entry.subject = data.Subject;
  // Integer division truncates: 1500 bytes gives 1, and anything under 1024 gives 0.
  entry.sizeKb = data.Size / 1024;
  entry.created = FromOleDate(data.CreationTime);
  entry.modified = FromOleDate(data.LastModificationTime);
  // Unchecked and mixed both count as kept; only checked nodes, the ones CollectReport counts as
  // duplicates, have keep false.
  entry.keep = items.CheckState(node) != TCheckState::Checked;
  try {
    // If opening throws, location stays empty and there is no explanation; if Explain throws after
    // some fields, the pairs already appended remain.
    const RDOMailPtr item = session.GetMessageFromID(data.EntryID, data.StoreID);
    entry.location = item->Property(QStringLiteral("vorre:Location")).toString();
    if (explain) Explain(*item, settings, entry);
  } catch (const std::exception&) {
    // The tree's values stand.
  }
  return entry;
}

// Without the explanation, the object has exactly nine keys; fields and key_digest are added only
// for explained reports.
QJsonObject JsonOfItem(const TReportItem& item, bool explained) {
  QJsonObject object{{"entry_id", item.entryId},
                     {"store", item.store},
                     {"folder", item.folder},
                     {"location", item.location},
                     {"subject", item.subject},
                     {"size_kb", item.sizeKb},
                     {"created", IsoDateTime(item.created)},
                     {"modified", IsoDateTime(item.modified)},
                     {"keep", item.keep}};
  if (explained) {
    QJsonObject fields;
    // Field names become keys, so a name that repeats keeps its last value, because insert
    // replaces.
    for (const auto& [name, value] : item.fields) fields.insert(name, value);
    object.insert(QStringLiteral("fields"), fields);
    object.insert(QStringLiteral("key_digest"), item.keyDigest);
  }
  return object;
}

QByteArray JsonReport(const TReport& report) {
  QJsonArray groups;
  // Groups and their items keep the tree's order; each group is an object holding only "items".
  for (const QList<TReportItem>& group : report.groups) {
    QJsonArray items;
    for (const TReportItem& item : group) items.append(JsonOfItem(item, report.explained));
    groups.append(QJsonObject{{"items", items}});
  }
  const QJsonObject root{{"duplicates", report.duplicates},
                         {"originals", report.originals},
                         {"skipped", report.skipped},
                         {"groups", groups}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString FieldsText(const TReportItem& item) {
  QStringList parts;
  // Each field is "name=value", joined by "; ", giving an empty string for an item without fields.
  for (const auto& [name, value] : item.fields) parts << name + QLatin1Char('=') + value;
  return parts.join(QStringLiteral("; "));
}

QByteArray CsvReport(const TReport& report) {
  QStringList header{"group",   "entry_id", "store",   "folder",   "location",
                     "subject", "size_kb",  "created", "modified", "keep"};
  if (report.explained)
    header << "fields"
           << "key_digest";
  QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
  for (int g = 0; g < report.groups.size(); ++g)
    for (const TReportItem& item : report.groups[g]) {
      // Group numbers start at 1, so every row of the tree's first group starts with "1".
      QStringList cells{QString::number(g + 1),
                        CsvCell(item.entryId),
                        CsvCell(item.store),
                        CsvCell(item.folder),
                        CsvCell(item.location),
                        CsvCell(item.subject),
                        QString::number(item.sizeKb),
                        IsoDateTime(item.created),
                        IsoDateTime(item.modified),
                        item.keep ? QStringLiteral("true") : QStringLiteral("false")};
      // The digest is hex digits only, so it needs no CsvCell quoting.
      if (report.explained) cells << CsvCell(FieldsText(item)) << item.keyDigest;
      text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
  return text.toUtf8();
}

QByteArray PlainReport(const TReport& report) {
  QString text;
  for (int g = 0; g < report.groups.size(); ++g) {
    text += QStringLiteral("Group %1\n").arg(g + 1);
    for (const TReportItem& item : report.groups[g]) {
      // "keep     " is padded to nine characters like "duplicate", so the later columns line up.
      text += QStringLiteral("  %1 %2  [%3]  %4 KB  %5\n")
                  .arg(item.keep ? QStringLiteral("keep     ") : QStringLiteral("duplicate"),
                       item.subject, item.folder)
                  .arg(item.sizeKb)
                  .arg(item.location);
      // This runs for every report, but fields is empty unless the report is explained.
      for (const auto& [name, value] : item.fields)
        text += QStringLiteral("      %1: %2\n").arg(name, value);
      if (report.explained) text += QStringLiteral("      key digest: %1\n").arg(item.keyDigest);
    }
  }
  text += QStringLiteral("%1 duplicates and %2 original items found.")
              .arg(report.duplicates)
              .arg(report.originals);
  // The unreadable count is mentioned only when it is above zero.
  if (report.skipped > 0)
    text += QStringLiteral(" %1 items could not be read.").arg(report.skipped);
  return (text + QLatin1Char('\n')).toUtf8();
}

}  // namespace

// originals counts the groups, one per root-level node; duplicates is the tree's count of checked
// nodes, taken after the walk.
TReport CollectReport(RDOSession& session, const VirtualTree& items,
                      const TSearchSettings& settings, bool explain, int skipped) {
  TReport report;
  report.explained = explain;
  report.skipped = skipped;
  // Only the root level and its direct children are visited; deeper nodes are never read.
  for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group)) {
    QList<TReportItem> members;
    for (PVirtualNode node = items.GetFirstChild(group); node; node = items.GetNextSibling(node))
      members << ItemOfNode(session, items, node, settings, explain);
    report.groups << members;
    ++report.originals;
  }
  report.duplicates = items.CheckedCount(TCheckState::Checked);
  return report;
}

// Text, and any value the switch does not name, ends in the plain report.
QByteArray ReportText(const TReport& report, TReportFormat format) {
  switch (format) {
    case TReportFormat::Json:
      return JsonReport(report);
    case TReportFormat::Csv:
      return CsvReport(report);
    case TReportFormat::Text:
      break;
  }
  return PlainReport(report);
}

QString IsoDateTime(const QDateTime& dateTime) {
  // An invalid date-time gives an empty string, both in CSV and in JSON.
  if (!dateTime.isValid()) return {};
  // Re-expressing the value at its own fixed offset keeps the clock time and makes the ISO form
  // end in that offset, such as T10:00:00+02:00 for local time two hours ahead of UTC.
  return dateTime.toOffsetFromUtc(dateTime.offsetFromUtc()).toString(Qt::ISODate);
}

QString CsvCell(const QString& text) {
  QString cell = text;
  // For example, "-5" becomes "'-5".
  if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front()))
    cell.prepend(QLatin1Char('\''));
  // The cell != text test forces quoting on every prefixed cell, so "-5" ends as "'-5" in double
  // quotes; inner quotes are doubled, so a"b becomes "a""b".
  if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
      cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')) || cell != text)
    cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
  return cell;
}
