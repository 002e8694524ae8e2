#pragma once
// A captioned group of radio buttons with an item index, the items filling the columns
// top to bottom. ItemIndex is -1 while no item is chosen.
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, int columns,
              QWidget* parent = nullptr);

  int Count() const;
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Button(int index) const;

 signals:
  void ItemIndexChanged(int index);

 private:
  QButtonGroup* group_;
};
