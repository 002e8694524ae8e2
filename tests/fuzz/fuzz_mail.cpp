// A message file through the item reader, as a search and the preview read it: every
// property e-mail items offer, the attachments, and the HTML rendering. Invariants: where
// the quick body reader answers, it answers as the full MIME parse does (bodies, encrypted
// payload, attachment names); every field value in the rendering is escaped.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "Catalogue.h"
#include "FuzzSupport.h"
#include "ItemHtml.h"
#include "LocalItem.h"
#include "LocalStore.h"
#include "VorError.h"
#include "mime/MessageContent.h"
#include "mime/MimeMessage.h"
#include "mime/QuickBodies.h"

namespace {

// One Maildir store for the whole run; each input is written over the same file.
struct FuzzStore {
  QTemporaryDir dir;
  LocalStorePtr store;
  ListedItem listed;
  QString path;

  FuzzStore() {
    for (const char* sub : {"cur", "new", "tmp"}) QDir(dir.path()).mkpath(QLatin1String(sub));
    store = std::make_shared<LocalStore>(ProfileStore{QStringLiteral("Fuzz"), dir.path(), 1});
    listed.unique = QStringLiteral("1700000000.M1P1.fuzz");
    listed.file = QStringLiteral("cur/1700000000.M1P1.fuzz:2,S");
    path = dir.path() + QLatin1Char('/') + listed.file;
  }
};

FuzzStore& Store() {
  static FuzzStore store;
  return store;
}

void CheckQuickAgainstFull(const QByteArray& message) {
  const std::optional<MimeBodies> quick = QuickBodies(message);
  if (!quick) return;
  const MimeContent full = ParseMimeContent(message);
  FUZZ_CHECK(quick->text == full.text);
  FUZZ_CHECK(quick->html == full.html);
  FUZZ_CHECK(quick->encrypted == full.encrypted);
  QStringList names;
  for (const MimeAttachment& part : full.parts)
    if (part.isAttachment) names << part.fileName;
  FUZZ_CHECK(quick->hasAttachments == !names.isEmpty());
  if (quick->attachmentNames) FUZZ_CHECK(*quick->attachmentNames == names);
}

void ReadEveryProperty(RDOMail& item) {
  QStringList names = MessageContent::PropertyNames();
  for (const TCatalogueEntry& entry : CheckListOf(TItemKind::Email).Entries)
    names << QLatin1String(entry.Property);
  for (const QString& name : names) {
    try {
      item.Property(name);
    } catch (const EVorError&) {
    }
  }
  const RDOAttachmentsPtr attachments = item.Attachments();
  for (int i = 1; i <= attachments->Count(); ++i) attachments->Item(i)->FileName();
}

// Every '<' before the body stands for one of the tags the rendering writes itself.
void CheckFieldsEscaped(const QString& html) {
  const qsizetype bodyStart = html.indexOf(QLatin1String("</table>\n<hr>\n<div>"));
  FUZZ_CHECK(bodyStart > 0);
  static const QStringList kOwnTags = {
      QStringLiteral("<!DOCTYPE html>"), QStringLiteral("<html>"),
      QStringLiteral("<head>"),          QStringLiteral("<meta charset=\"utf-8\">"),
      QStringLiteral("<title>"),         QStringLiteral("</title>"),
      QStringLiteral("</head>"),         QStringLiteral("<body>"),
      QStringLiteral("<table>"),         QStringLiteral("<tr>"),
      QStringLiteral("</tr>"),           QStringLiteral("<th align=\"left\" valign=\"top\">"),
      QStringLiteral("</th>"),           QStringLiteral("<td>"),
      QStringLiteral("</td>"),           QStringLiteral("<br>")};
  for (qsizetype at = html.indexOf(u'<'); at >= 0 && at < bodyStart;
       at = html.indexOf(u'<', at + 1)) {
    const bool own = std::any_of(kOwnTags.begin(), kOwnTags.end(), [&](const QString& tag) {
      return QStringView(html).mid(at).startsWith(tag);
    });
    FUZZ_CHECK(own);
  }
}

void CheckRendering(RDOMail& item) {
  const QString html = RenderItemHtml(item);
  CheckFieldsEscaped(html);
  for (const auto& [caption, text] : ItemFieldsForDisplay(item)) {
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    FUZZ_CHECK(html.contains(QStringLiteral("<td>") + escaped + QStringLiteral("</td>")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray message = FuzzBytes(data, size);
  CheckQuickAgainstFull(message);

  FuzzStore& store = Store();
  QFile file(store.path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  file.write(message);
  file.close();
  try {
    const RDOMailPtr item = OpenLocalItem(store.store, QStringLiteral("."), store.listed);
    ReadEveryProperty(*item);
    CheckRendering(*item);
  } catch (const EVorError&) {
    // A message the reader refuses as a whole is no fault.
  }
  return 0;
}
