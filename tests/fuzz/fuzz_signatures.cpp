// The comma text of the signature list (first line of the input) and a body it is cut from
// (the rest). Invariants: quoting the entries and joining them with commas gives a text
// that splits into the same entries; the cut body is the start of the body, and holds none
// of the signatures.
#include "Catalogue.h"
#include "FuzzSupport.h"

namespace {

QString Quoted(QString entry) {
  entry.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + entry + QLatin1Char('"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [listBytes, bodyBytes] = SplitFirstLine(FuzzBytes(data, size));
  const QString list = QString::fromUtf8(listBytes);
  const QString body = QString::fromUtf8(bodyBytes);
  const QStringList entries = SplitCommaText(list);
  QStringList quoted;
  for (const QString& entry : entries) quoted << Quoted(entry);
  FUZZ_CHECK(SplitCommaText(quoted.join(QLatin1Char(','))) == entries);

  const QString cut = RemoveAntivirusSignature(body, list);
  FUZZ_CHECK(body.startsWith(cut));
  for (const QString& entry : entries)
    if (!entry.isEmpty()) FUZZ_CHECK(!cut.contains(entry));
  return 0;
}
