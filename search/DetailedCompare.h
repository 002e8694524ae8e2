#pragma once
// The comparison text of an item in the detailed search: the texts of the ticked fields of
// its kind, in check-list order, joined with nothing between them, then cleaned.
#include <QString>
#include <optional>

#include "Mapi.h"

class TSearchSettings;

// The item's search string from the fields ticked now. A read that fails (a property the
// item's kind lacks, a file gone under the search, a value of the wrong form) throws: a
// key made of the fields read before it would match items it does not equal, so the
// caller skips the item instead. An e-mail body loses its antivirus signatures first when
// the settings say so (RemoveAntivirusSignature). When `subject` is given and the Subject
// field is among the ticked ones, it receives the text read for it (what item.Subject()
// answers), so that the caller need not read it again.
QString GetSearchString(RDOMail& item, const TSearchSettings& settings,
                        std::optional<QString>* subject = nullptr);

// Leaves out TAB, line feed, carriage return and the characters 32 to 47 (blank and
// !"#$%&'()*+,-./); everything else stays in its order.
QString CleanSearchString(const QString& text);
