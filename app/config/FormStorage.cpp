/*
 * Saves and restores a window's geometry and chosen control properties in the XML storage, under a
 * key path that names the form. Attach hooks the form's events: the first Show restores
 * everything, each Close saves it, and SaveIfNotSaved covers exits where no Close arrived. Each
 * "Component.Property" entry in StoredProps resolves to a PropertyAccess, a typed getter and
 * setter picked by property name and widget kind. Restoring reads with the control's current value
 * as default, and saving writes that value back. Failures in these steps go through Guarded to an
 * optional error handler.
 */
#include "FormStorage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTextEdit>
#include <QWidget>
#include <optional>

#include "XmlStorage.h"

namespace {

// The kind decides which typed Read or Write call of the storage is used.
enum class ValueKind { Boolean, Integer, String };

struct PropertyAccess {
  ValueKind kind;
  // The closures hold raw component pointers and are used straight away in RestoreProperty or
  // SaveProperty, never kept.
  std::function<QVariant()> get;
  std::function<void(const QVariant&)> set;
};

// Unticking an auto-exclusive radio button is refused by Qt; a stored "false" must still
// take effect (a hand-edited file may leave a whole group unticked).
void SetChecked(QAbstractButton* button, bool checked) {
  // Ticking, or unticking a non-exclusive button, needs no workaround.
  if (checked || !button->autoExclusive()) {
    button->setChecked(checked);
    return;
  }
  // Exclusivity is lifted only for the untick and then restored.
  button->setAutoExclusive(false);
  button->setChecked(false);
  button->setAutoExclusive(true);
}

QList<QRadioButton*> RadioItems(QWidget* group) {
  // Searches recursively. A stored index refers to a button's position in this list.
  return group->findChildren<QRadioButton*>();
}

std::optional<PropertyAccess> MetaProperty(QObject* component, const QString& property) {
  QString name = property;
  // Stored names are capitalised while Qt property names are not, so "Checked" looks up "checked".
  if (!name.isEmpty()) name[0] = name[0].toLower();
  const int index = component->metaObject()->indexOfProperty(name.toLatin1().constData());
  if (index < 0) return std::nullopt;
  const QMetaProperty meta = component->metaObject()->property(index);
  // Only read-write properties qualify, because the same access serves both saving and restoring.
  if (!meta.isReadable() || !meta.isWritable()) return std::nullopt;
  // Any type other than bool or int is handled as a string through QVariant conversion.
  ValueKind kind = ValueKind::String;
  if (meta.metaType().id() == QMetaType::Bool) kind = ValueKind::Boolean;
  if (meta.metaType().id() == QMetaType::Int) kind = ValueKind::Integer;
  return PropertyAccess{kind, [component, meta] { return meta.read(component); },
                        [component, meta](const QVariant& v) { meta.write(component, v); }};
}

std::optional<PropertyAccess> ItemIndexProperty(QObject* component) {
  // A real itemIndex property takes precedence over the widget-type cases below.
  if (auto meta = MetaProperty(component, QStringLiteral("itemIndex"))) return meta;
  if (auto* combo = qobject_cast<QComboBox*>(component))
    return PropertyAccess{ValueKind::Integer, [combo] { return combo->currentIndex(); },
                          [combo](const QVariant& v) { combo->setCurrentIndex(v.toInt()); }};
  auto* group = qobject_cast<QButtonGroup*>(component);
  // A radio group that keeps its buttons in a button group of its own.
  if (auto* widget = qobject_cast<QWidget*>(component); widget && !group)
    group = widget->findChild<QButtonGroup*>(QString(), Qt::FindDirectChildrenOnly);
  if (group)
    return PropertyAccess{ValueKind::Integer,
                          [group] { return group->buttons().indexOf(group->checkedButton()); },
                          [group](const QVariant& v) {
                            const auto buttons = group->buttons();
                            const int index = v.toInt();
                            // An out-of-range index, such as -1 or 5 with three buttons, unticks
                            // the checked button instead. An exclusive group refuses that, so
                            // exclusivity is lifted briefly.
                            if (index >= 0 && index < buttons.size()) {
                              buttons[index]->setChecked(true);
                            } else if (auto* checked = group->checkedButton()) {
                              const bool exclusive = group->exclusive();
                              group->setExclusive(false);
                              checked->setChecked(false);
                              group->setExclusive(exclusive);
                            }
                          }};
  if (auto* widget = qobject_cast<QWidget*>(component))
    return PropertyAccess{ValueKind::Integer,
                          [widget] {
                            const auto items = RadioItems(widget);
                            for (int i = 0; i < items.size(); ++i)
                              if (items[i]->isChecked()) return i;
                            return -1;
                          },
                          [widget](const QVariant& v) {
                            const auto items = RadioItems(widget);
                            const int index = v.toInt();
                            for (int i = 0; i < items.size(); ++i)
                              if (i != index) SetChecked(items[i], false);
                            if (index >= 0 && index < items.size()) items[index]->setChecked(true);
                          }};
  return std::nullopt;
}

// Gives pane `index` of the splitter the size `size`, taking the difference from its
// neighbour, as dragging the handle between them would.
void SetPaneSize(QSplitter* splitter, int index, int size) {
  QList<int> sizes = splitter->sizes();
  // An out-of-range pane or a negative size is ignored.
  if (index < 0 || index >= sizes.size() || size < 0) return;
  const int delta = size - sizes[index];
  sizes[index] = size;
  // The last pane trades with the pane before it. For example, sizes {200, 300} with
  // SetPaneSize(0, 250) give delta 50 and {250, 250}.
  const int neighbour = index + 1 < sizes.size() ? index + 1 : index - 1;
  // The neighbour is clamped at zero, so {200, 30} set to 260 gives {260, 0} and the total grows.
  if (neighbour >= 0) sizes[neighbour] = std::max(0, sizes[neighbour] - delta);
  splitter->setSizes(sizes);
}

std::optional<PropertyAccess> PositionProperty(QWidget* widget, bool horizontal) {
  if (auto* splitter = qobject_cast<QSplitter*>(widget))
    return PropertyAccess{ValueKind::Integer,
                          [splitter] {
                            const auto sizes = splitter->sizes();
                            // For a splitter, Left and Top mean the size of its first pane, or 0
                            // when it has no panes.
                            return sizes.isEmpty() ? 0 : sizes.first();
                          },
                          [splitter](const QVariant& v) { SetPaneSize(splitter, 0, v.toInt()); }};
  return PropertyAccess{
      ValueKind::Integer, [widget, horizontal] { return horizontal ? widget->x() : widget->y(); },
      [widget, horizontal](const QVariant& v) {
        horizontal ? widget->move(v.toInt(), widget->y()) : widget->move(widget->x(), v.toInt());
      }};
}

std::optional<PropertyAccess> SizeProperty(QWidget* widget, bool horizontal) {
  auto* splitter = qobject_cast<QSplitter*>(widget->parentWidget());
  const Qt::Orientation along = horizontal ? Qt::Horizontal : Qt::Vertical;
  // A Width or Height entry for a pane in a splitter of the same orientation is that pane's size,
  // not the widget's own.
  if (splitter && splitter->orientation() == along)
    return PropertyAccess{
        ValueKind::Integer,
        [splitter, widget] { return splitter->sizes().value(splitter->indexOf(widget)); },
        [splitter, widget](const QVariant& v) {
          SetPaneSize(splitter, splitter->indexOf(widget), v.toInt());
        }};
  return PropertyAccess{
      ValueKind::Integer,
      [widget, horizontal] { return horizontal ? widget->width() : widget->height(); },
      [widget, horizontal](const QVariant& v) {
        // Negative sizes are ignored.
        if (v.toInt() < 0) return;
        horizontal ? widget->resize(v.toInt(), widget->height())
                   : widget->resize(widget->width(), v.toInt());
      }};
}

std::optional<PropertyAccess> TextProperty(QObject* component) {
  // The edit types are tried first; other objects fall back to a meta property named "text".
  if (auto* edit = qobject_cast<QLineEdit*>(component))
    return PropertyAccess{ValueKind::String, [edit] { return edit->text(); },
                          [edit](const QVariant& v) { edit->setText(v.toString()); }};
  if (auto* edit = qobject_cast<QPlainTextEdit*>(component))
    return PropertyAccess{ValueKind::String, [edit] { return edit->toPlainText(); },
                          [edit](const QVariant& v) { edit->setPlainText(v.toString()); }};
  if (auto* edit = qobject_cast<QTextEdit*>(component))
    return PropertyAccess{ValueKind::String, [edit] { return edit->toPlainText(); },
                          [edit](const QVariant& v) { edit->setPlainText(v.toString()); }};
  return MetaProperty(component, QStringLiteral("text"));
}

std::optional<PropertyAccess> ResolveProperty(QObject* component, const QString& property) {
  auto* widget = qobject_cast<QWidget*>(component);
  // A "Checked" entry on a non-button falls through to the meta lookup at the end.
  if (property == QLatin1String("Checked")) {
    if (auto* button = qobject_cast<QAbstractButton*>(component))
      return PropertyAccess{ValueKind::Boolean, [button] { return button->isChecked(); },
                            [button](const QVariant& v) { SetChecked(button, v.toBool()); }};
  } else if (property == QLatin1String("Text")) {
    return TextProperty(component);
  } else if (property == QLatin1String("ItemIndex")) {
    return ItemIndexProperty(component);
  } else if (widget && (property == QLatin1String("Left") || property == QLatin1String("Top"))) {
    return PositionProperty(widget, property == QLatin1String("Left"));
  } else if (widget &&
             (property == QLatin1String("Width") || property == QLatin1String("Height"))) {
    return SizeProperty(widget, property == QLatin1String("Width"));
  }
  return MetaProperty(component, property);
}

QObject* FindComponent(QWidget* form, const QString& name) {
  // An entry may name the form itself as well as any descendant.
  if (form->objectName() == name) return form;
  return form->findChild<QObject*>(name);
}

// Splits "Component.Property" at its last dot.
bool SplitStoredProp(const QString& storedProp, QString& component, QString& property) {
  const qsizetype dot = storedProp.lastIndexOf(QLatin1Char('.'));
  // Rejects a name with no dot or with a dot at either end, such as ".Text" or "Edit.".
  if (dot <= 0 || dot == storedProp.size() - 1) return false;
  component = storedProp.left(dot);
  property = storedProp.mid(dot + 1);
  return true;
}

bool OnSomeScreen(const QRect& rect) {
  // Any overlap with any screen's available area is enough.
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().intersects(rect)) return true;
  return false;
}

// These numbers are what Placement\State holds.
enum WindowStateValue { kNormal = 0, kMinimized = 1, kMaximized = 2 };

}  // namespace

FormStorage::FormStorage(XmlStorage& storage, QObject* parent)
    : QObject(parent), storage_(storage) {}

QString FormStorage::FormPath() const {
  QString path = storagePath_;
  // For example, a path "%FORM_NAME%\" on a form named "MainForm" gives "MainForm\". Without a
  // form the marker is replaced by nothing.
  path.replace(QStringLiteral("%FORM_NAME%"), form_ ? form_->objectName() : QString());
  return path;
}

void FormStorage::Attach(QWidget* form) {
  // The filter moves to the new form, and both flags reset so it is restored on its first Show and
  // saved again.
  if (form_) form_->removeEventFilter(this);
  form_ = form;
  restored_ = saved_ = false;
  if (form_) form_->installEventFilter(this);
}

bool FormStorage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_) {
    // Only the first Show restores, so hiding and showing again keeps the user's changes.
    if (event->type() == QEvent::Show && !restored_) Guarded([this] { RestoreFormPlacement(); });
    // Every Close saves, not only the first.
    if (event->type() == QEvent::Close) Guarded([this] { SaveFormPlacement(); });
  }
  return QObject::eventFilter(watched, event);
}

void FormStorage::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    // Without a handler the exception is dropped after a warning.
    if (errorHandler_) {
      errorHandler_(form_, std::current_exception());
    } else {
      qWarning("Window settings could not be kept");
    }
  }
}

void FormStorage::RestoreFormPlacement() {
  if (!form_) return;
  // Set before the work, so a restore that throws is not retried on the next Show.
  restored_ = true;
  // Geometry and window state first, then each stored property in list order.
  RestorePlacement();
  for (const QString& storedProp : StoredProps) RestoreProperty(storedProp);
}

void FormStorage::SaveFormPlacement() {
  if (!form_) return;
  saved_ = true;
  // Placement and all properties are written inside one Batch of the storage.
  storage_.Batch([this] {
    SavePlacement();
    for (const QString& storedProp : StoredProps) SaveProperty(storedProp);
  });
}

void FormStorage::SaveIfNotSaved() {
  // Saves only when no Close has saved yet.
  if (!saved_) Guarded([this] { SaveFormPlacement(); });
}

void FormStorage::RestorePlacement() {
  // normalGeometry is used, so a maximized window stores and falls back on its restored rectangle.
  const QRect current = form_->normalGeometry();
  const QRect rect(ReadInteger(QStringLiteral("Placement\\Left"), current.x()),
                   ReadInteger(QStringLiteral("Placement\\Top"), current.y()),
                   ReadInteger(QStringLiteral("Placement\\Width"), current.width()),
                   ReadInteger(QStringLiteral("Placement\\Height"), current.height()));
  // A placement left from a screen that is gone would put the window out of reach.
  if (rect != current && rect.isValid() && OnSomeScreen(rect)) form_->setGeometry(rect);
  // -1 marks no stored state, and the window state is then left alone.
  const int state = ReadInteger(QStringLiteral("Placement\\State"), -1);
  if (state == kMaximized)
    form_->setWindowState((form_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
  else if (state == kNormal || state == kMinimized)  // a window never starts minimized
    form_->setWindowState(form_->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
}

void FormStorage::SavePlacement() {
  const QRect rect = form_->normalGeometry();
  const Qt::WindowStates states = form_->windowState();
  // Maximized is tested first, since both flags can be set at once.
  const int state = states.testFlag(Qt::WindowMaximized)   ? kMaximized
                    : states.testFlag(Qt::WindowMinimized) ? kMinimized
                                                           : kNormal;
  WriteInteger(QStringLiteral("Placement\\Left"), rect.x());
  WriteInteger(QStringLiteral("Placement\\Top"), rect.y());
  WriteInteger(QStringLiteral("Placement\\Width"), rect.width());
  WriteInteger(QStringLiteral("Placement\\Height"), rect.height());
  WriteInteger(QStringLiteral("Placement\\State"), state);
}

void FormStorage::RestoreProperty(const QString& storedProp) {
  QString componentName, propertyName;
  if (!SplitStoredProp(storedProp, componentName, propertyName)) return;
  QObject* component = FindComponent(form_, componentName);
  if (!component) return;
  const auto access = ResolveProperty(component, propertyName);
  if (!access) return;
  // The current value is the default, so a missing key sets the control to its own value.
  const QVariant current = access->get();
  switch (access->kind) {
    case ValueKind::Boolean:
      access->set(ReadBoolean(storedProp, current.toBool()));
      break;
    case ValueKind::Integer:
      access->set(ReadInteger(storedProp, current.toInt()));
      break;
    case ValueKind::String:
      access->set(ReadString(storedProp, current.toString()));
      break;
  }
}

void FormStorage::SaveProperty(const QString& storedProp) {
  QString componentName, propertyName;
  if (!SplitStoredProp(storedProp, componentName, propertyName)) return;
  QObject* component = FindComponent(form_, componentName);
  if (!component) return;
  const auto access = ResolveProperty(component, propertyName);
  if (!access) return;
  // The value is written in the form its kind selects, matching how RestoreProperty reads it back.
  const QVariant value = access->get();
  switch (access->kind) {
    case ValueKind::Boolean:
      WriteBoolean(storedProp, value.toBool());
      break;
    case ValueKind::Integer:
      WriteInteger(storedProp, value.toInt());
      break;
    case ValueKind::String:
      WriteString(storedProp, value.toString());
      break;
  }
}

// Each Read and Write passes the key through Key() before calling the XML storage.
bool FormStorage::ReadBoolean(const QString& key, bool defaultValue) {
  return storage_.ReadBoolean(Key(key), defaultValue);
}
int FormStorage::ReadInteger(const QString& key, int defaultValue) {
  return storage_.ReadInteger(Key(key), defaultValue);
}
QString FormStorage::ReadString(const QString& key, const QString& defaultValue) {
  return storage_.ReadString(Key(key), defaultValue);
}
void FormStorage::WriteBoolean(const QString& key, bool value) {
  storage_.WriteBoolean(Key(key), value);
}
void FormStorage::WriteInteger(const QString& key, int value) {
  storage_.WriteInteger(Key(key), value);
}
void FormStorage::WriteString(const QString& key, const QString& value) {
  storage_.WriteString(Key(key), value);
}
