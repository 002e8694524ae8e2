// The window's side of the preview pane and of opening items: the pane's look, and the
// results tree's focus-change and double-click handlers, which call the routines of
// results/.
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QScroller>
#include <QTextDocument>

#include "HintLabel.h"
#include "MainForm.h"
#include "OpenItem.h"
#include "Preview.h"
#include "RestrictedViewer.h"
#include "VirtualTreeView.h"

namespace {

// Calls the handler for every double-click on the watched widget, wherever it lands, before
// the widget's own handling (which opens or closes a group node).
class TDoubleClickFilter : public QObject {
 public:
  TDoubleClickFilter(QObject* parent, std::function<void()> handler)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) handler_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

}  // namespace

void TMainForm::SetUpPreview() {
  Preview->setFrameShape(QFrame::Box);
  Preview->setFrameShadow(QFrame::Plain);
  Preview->setLineWidth(1);
  QPalette palette = Preview->palette();
  palette.setColor(QPalette::Base, Qt::white);
  Preview->setPalette(palette);
  Preview->document()->setDefaultFont(QFont(QStringLiteral("Times New Roman")));
  Preview->document()->setDefaultStyleSheet(
      QStringLiteral("pre, code, tt { font-family: \"Courier New\"; }"));
  Preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // One-finger panning in both directions, with inertia.
  QScroller::grabGesture(Preview->viewport(), QScroller::TouchGesture);
  fPreview = std::make_unique<TPreview>(TPreviewPane{
      [this](const QString& html) { Preview->setHtml(html); },
      [this](const QString& text) { Hints->setText(text); },
  });
  ItemsTree->OnFocusChanged = [this](PVirtualNode node) { ItemsVSTFocusChanged(*ItemsTree, node); };
  ItemsVST->viewport()->installEventFilter(
      new TDoubleClickFilter(ItemsVST, [this] { ItemsVSTDblClick(*ItemsTree); }));
}

void TMainForm::ItemsVSTFocusChanged(const VirtualTree& Sender, PVirtualNode Node) {
  fPreview->ItemsVSTFocusChanged(RSession.get(), Sender, Node);
}

void TMainForm::ItemsVSTDblClick(const VirtualTree& Sender) {
  if (!RSession) throw EVorError(QStringLiteral("No session to open the item with"));
  OpenFocusedItem(*RSession, Sender);
}
