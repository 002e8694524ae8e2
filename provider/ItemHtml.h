#pragma once
// The HTML rendering of an item (SaveAs with the HTML type, and the item window): its
// fields as a table of escaped texts, then its body. A mail's HTML body goes in as HTML;
// it is only ever shown in the restricted viewer.
#include <QString>
#include <utility>
#include <vector>

#include "Mapi.h"

// The fields shown for the item's kind: caption and text, the empty ones left out.
std::vector<std::pair<QString, QString>> ItemFieldsForDisplay(RDOMail& item);
// The body part of the rendering: the mail's HTML body, or the escaped text body.
QString ItemBodyHtml(RDOMail& item);
QString RenderItemHtml(RDOMail& item);
