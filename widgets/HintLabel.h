#pragma once
// The footer's guidance line: a label that renders the simple markup of the hint texts
// ("<br>" line breaks, "<b>" bold). Hints are the program's own texts, never item data.
#include <QLabel>

class THintLabel : public QLabel {
  Q_OBJECT
 public:
  explicit THintLabel(QWidget* parent = nullptr);
};
