/*
 * A group box of radio buttons kept in a QButtonGroup, each button's id being its item index, so
 * the checked id is the item index and -1 means none is chosen. Only the button that becomes
 * checked raises ItemIndexChanged.
 */
#include "ui/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  auto* layout = new QGridLayout(this);
  // Rows are rounded up: 5 items in 2 columns give 3 rows, items 0 to 2 in column 0 and items 3
  // and 4 in column 1.
  const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    group_->addButton(button, i);
    layout->addWidget(button, i % rows, i / rows);
  }
  // idToggled fires for the button that turns off as well as for the one that turns on; filtering
  // on `checked` gives one signal per change.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit ItemIndexChanged(id);
  });
}

int TRadioGroup::Count() const {
  return static_cast<int>(group_->buttons().size());
}

int TRadioGroup::ItemIndex() const {
  return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* button = group_->button(index)) {
    button->setChecked(true);
    return;
  }
  // No item: an exclusive group cannot uncheck its checked button, so lift that briefly.
  group_->setExclusive(false);
  // Unchecking emits idToggled with checked false, so clearing the choice raises no
  // ItemIndexChanged.
  if (QAbstractButton* checked = group_->checkedButton()) checked->setChecked(false);
  group_->setExclusive(true);
}

QRadioButton* TRadioGroup::Button(int index) const {
  // Null when no button has that index.
  return qobject_cast<QRadioButton*>(group_->button(index));
}
