/*
 * Configures a word-wrapped rich-text label with no text interaction or link following.
 */
#include "HintLabel.h"

THintLabel::THintLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setOpenExternalLinks(false);
}
