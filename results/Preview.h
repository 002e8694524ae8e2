#pragma once
// The preview pane below the results tree: on every change of the tree's focused node it
// shows the focused item. A plain e-mail (message class exactly "IPM.Note") shows as a
// short header block (From, Sent, To, Subject) followed by its HTML body; every other item
// as the HTML rendering that its SaveAs(…, olHTML) writes to a temporary file, which is
// removed right after it has been loaded. A group node or no node gives a blank page.
//
// The routine reaches the pane and the hint line through TPreviewPane, so it runs without
// a window; the window loads the strings into its restricted viewer, which shows them
// without fetching anything the document names.
//
// Failures after the node's record has been read are swallowed: the pane keeps what it
// showed at that moment (the previous rendering when the item cannot be opened,
// "Loading..." when a later step fails).
#include <QLocale>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "Mapi.h"
#include "VirtualTree.h"

inline const QString PreviewHint =
    QStringLiteral("Item can be opened in Outlook by double clicking on it.");
// A single non-breaking space: the page for a group node or no node.
inline const QString BlankPreviewHtml = QStringLiteral("&nbsp");
inline const QString LoadingPreviewHtml = QStringLiteral("Loading...");
inline const QString PreviewFileName = QStringLiteral("vorpreview.html");

// The plain e-mail's page: the four header lines, a blank line, then the HTML body as it
// is. The header values come from the message and are escaped; the body is not.
QString MailPreviewHtml(RDOMail& item, const QLocale& locale = QLocale());

// Reads an HTML document from a file, decoded by its byte-order mark or <meta> charset
// (UTF-8 when it names none). Throws EVorError when the file cannot be read.
QString ReadHtmlDocument(const QString& path);

// Where the preview writes its temporary file: a directory of its own inside the user's
// temporary folder, readable by the owner alone, made on first use and removed with this
// object (at the end of the run).
class TPreviewFolder {
 public:
  TPreviewFolder() = default;
  TPreviewFolder(const TPreviewFolder&) = delete;
  TPreviewFolder& operator=(const TPreviewFolder&) = delete;

  // The temporary file's path; makes the directory first if needed. Throws EVorError when
  // it cannot be made.
  QString FilePath();
  // The directory, or an empty text while it has not been made.
  QString Path() const;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

// What the preview drives: the pane (an HTML string to show) and the footer hint line.
struct TPreviewPane {
  std::function<void(const QString& html)> LoadHtml;
  std::function<void(const QString& text)> ShowHint;
};

class TPreview {
 public:
  explicit TPreview(TPreviewPane pane) : pane_(std::move(pane)) {}

  // The results tree's focus moved to `node` (nullptr: no node). Items are opened through
  // `session` by the node's EntryID and StoreID.
  void ItemsVSTFocusChanged(RDOSession* session, const VirtualTree& tree, PVirtualNode node);

  const TPreviewFolder& Folder() const { return folder_; }

 private:
  void ShowItem(RDOSession& session, const TTreeData& data);
  void ShowRendering(RDOMail& item);

  TPreviewPane pane_;
  TPreviewFolder folder_;
};
