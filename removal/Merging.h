#pragma once
// Merging a duplicate into an item that stays: every empty text field of the remaining
// item, from a fixed list chosen by its message class, takes the duplicate's value. No
// filled field is ever overwritten, appended to or combined.
#include <QString>
#include <QStringList>

#include "Mapi.h"

// The fields merged into an item of the class, in merge order. The class is compared
// exactly with "IPM.Note", "IPM.Appointment", "IPM.Contact", "IPM.Task" and
// "IPM.Activity"; any other class (notes, posts, "IPM.Note.Something") gets Subject, Body
// and Categories.
const QStringList& MergeFieldsOf(const QString& messageClass);

// Copies the duplicate's value into every empty field of the remaining item's list, in
// order, writing it as read (also when it is empty itself). The writes stay in the
// remaining item's object until the caller saves it. The first failure (a property that
// an item lacks, a value refused) ends the routine silently; the writes done before it
// stay. The duplicate's own class is not consulted. True when every field of the list was
// merged; false when a failure ended it, and the duplicate then still holds values that
// the remaining item lacks.
[[nodiscard]] bool MergeItems(RDOMail& remaining, RDOMail& duplicate);

// The fields of the item's merge list that are empty now (those a merge may fill), and of
// these the ones that hold a value now: what a merge filled, for the removal journal. A
// field that cannot be read counts as not empty.
QStringList EmptyMergeFields(RDOMail& remaining);
QStringList FilledFields(RDOMail& remaining, const QStringList& wereEmpty);
