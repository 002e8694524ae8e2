/*
 * Renders the focused item for the preview pane. ItemsVSTFocusChanged sets the hint, blanks the
 * pane for a group node or no node, and otherwise hands the node to ShowItem inside a guard that
 * swallows every failure. ShowItem opens the item, shows the loading text, then shows either the
 * mail header block or the HTML rendering that is saved to a temporary file and read back. The
 * temporary folder is made once and reused for each rendering.
 */
#include "Preview.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "OleDate.h"

namespace {

constexpr int kGroupLevel = 0;
// The class is compared for exact equality, so any other class takes the rendering path.
const QString kMailClass = QStringLiteral("IPM.Note");

QString HeaderLine(const QString& caption, const QString& value) {
  return QStringLiteral("<b>%1:</b> %2<br>").arg(caption, value);
}

}  // namespace

QString MailPreviewHtml(RDOMail& item, const QLocale& locale) {
  // Sender, recipients and subject are whatever the message says: shown as text, never
  // as markup.
  const QString from = item.SenderName().toHtmlEscaped() + QStringLiteral(" [") +
                       item.SenderEmailAddress().toHtmlEscaped() + QLatin1Char(']');
  return HeaderLine(QStringLiteral("From"), from) +
         HeaderLine(QStringLiteral("Sent"), FormatOleDate(item.SentOn(), locale)) +
         HeaderLine(QStringLiteral("To"), item.To().toHtmlEscaped()) +
         HeaderLine(QStringLiteral("Subject"), item.Subject().toHtmlEscaped()) +
         QStringLiteral("<br>") + item.HTMLBody();
}

QString ReadHtmlDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EVorError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  // A read error that cut the data short is caught here, so a partial document is never returned.
  if (file.error() != QFileDevice::NoError)
    throw EVorError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
  QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
  // With no byte-order mark or charset, the decoder is invalid and UTF-8 is used.
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  return decoder.decode(bytes);
}

QString TPreviewFolder::FilePath() {
  if (!dir_) {
    // QTemporaryDir makes a fresh, unpredictable name with owner-only access (0700).
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                               QStringLiteral("/quillow-preview-XXXXXX"));
    if (!dir->isValid())
      throw EVorError(QStringLiteral("Cannot make a temporary folder: %1").arg(dir->errorString()));
    // The directory is stored only once it is valid, so a failed attempt leaves none and the next
    // call tries again.
    dir_ = std::move(dir);
  }
  // The file name is fixed, so each rendering overwrites the last one in the same directory.
  return dir_->filePath(PreviewFileName);
}

QString TPreviewFolder::Path() const {
  return dir_ ? dir_->path() : QString();
}

void TPreview::ItemsVSTFocusChanged(RDOSession* session, const VirtualTree& tree,
                                    PVirtualNode node) {
  pane_.ShowHint(PreviewHint);
  if (!node || tree.Level(node) == kGroupLevel) {
    pane_.LoadHtml(BlankPreviewHtml);
    return;
  }
  try {
    // A missing session throws inside the guard, so it is swallowed like any other failure.
    if (!session) throw EVorError(QStringLiteral("No session to open the item with"));
    ShowItem(*session, tree.Data(node));
  } catch (...) {
    // Whatever the pane shows now stays: the previous item, or "Loading...".
  }
}

void TPreview::ShowItem(RDOSession& session, const TTreeData& data) {
  const RDOMailPtr item = session.GetMessageFromID(data.EntryID, data.StoreID);
  // The loading text appears only once the item has opened, so an item that cannot be opened
  // leaves the previous rendering on the pane.
  pane_.LoadHtml(LoadingPreviewHtml);
  if (item->MessageClass() == kMailClass)
    pane_.LoadHtml(MailPreviewHtml(*item));
  else
    ShowRendering(*item);
}

void TPreview::ShowRendering(RDOMail& item) {
  const QString path = folder_.FilePath();
  item.SaveAs(path, olHTML);
  // A file that could not be loaded is left where it is (inside the private folder).
  pane_.LoadHtml(ReadHtmlDocument(path));
  // The file is removed only when reading and loading succeeded.
  QFile::remove(path);
}
