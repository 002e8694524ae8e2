/*
 * Opens one non-modal window per item that deletes itself on close: the item's fields as
 * selectable plain-text rows, above its body in a restricted viewer. Each window is recorded so
 * that CloseAllItemWindows can delete the ones still open.
 */
#include "ItemWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "ItemHtml.h"
#include "RestrictedViewer.h"
#include "VorError.h"

namespace {

// QPointer entries turn null when their window deletes itself on close, so the later sweep never
// deletes a window twice.
QList<QPointer<QWidget>>& OpenWindows() {
  static QList<QPointer<QWidget>> windows;
  return windows;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text keeps field values from being read as rich-text markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QWidget* ShowItemWindow(const RDOMailPtr& item,
                        std::function<QByteArray(const QString&)> cidResolver) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw EVorError(QStringLiteral("Items can only be displayed in a window program"));
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName(QStringLiteral("ItemWindow"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  QString subject;
  // A subject that cannot be read is swallowed, and the title then falls back to "Item".
  try {
    subject = item->Subject();
  } catch (const EVorError&) {
  }
  window->setWindowTitle(subject.isEmpty() ? QStringLiteral("Item") : subject);
  auto* layout = new QVBoxLayout(window);
  auto* fields = new QFormLayout();
  for (const auto& [caption, text] : ItemFieldsForDisplay(*item))
    fields->addRow(PlainLabel(caption + QLatin1Char(':'), window), PlainLabel(text, window));
  layout->addLayout(fields);
  auto* viewer = new RestrictedViewer(window);
  viewer->setObjectName(QStringLiteral("ItemViewer"));
  viewer->SetCidResolver(std::move(cidResolver));
  viewer->setHtml(ItemBodyHtml(*item));
  // Stretch factor 1 gives the body all the height the field rows leave.
  layout->addWidget(viewer, 1);
  window->resize(720, 560);
  window->show();
  OpenWindows().append(window);
  return window;
}

void CloseAllItemWindows() {
  for (const QPointer<QWidget>& window : OpenWindows())
    if (window) delete window.data();
  OpenWindows().clear();
}
