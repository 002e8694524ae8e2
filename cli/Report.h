#pragma once
// The report of a search: the groups of the results tree, in tree order, as text, JSON or
// CSV. With the explanation, each item carries the values of the ticked fields it was
// compared on and the digest of its cleaned key.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include "CliOptions.h"
#include "Mapi.h"
#include "VirtualTree.h"

class TSearchSettings;

struct TReportItem {
  QString entryId, store, folder, location, subject;
  qint64 sizeKb = 0;
  QDateTime created, modified;
  bool keep = true;
  // With the explanation only.
  QList<QPair<QString, QString>> fields;
  QString keyDigest;
};

struct TReport {
  int duplicates = 0;
  int originals = 0;
  int skipped = 0;
  bool explained = false;
  QList<QList<TReportItem>> groups;
};

// Reads the results tree; the location (and the explanation) come from each item opened by
// its identifier. An item that cannot be opened keeps what the tree knows of it.
TReport CollectReport(RDOSession& session, const VirtualTree& items,
                      const TSearchSettings& settings, bool explain, int skipped);

QByteArray ReportText(const TReport& report, TReportFormat format);

// A date-time in ISO 8601 with its offset from UTC.
QString IsoDateTime(const QDateTime& dateTime);
// A CSV cell: quoted when needed; a leading "=", "+", "-" or "@" is preceded by "'" so that
// a spreadsheet takes the cell as text, not as a formula.
QString CsvCell(const QString& text);
