/*
 * Picks a fixed list of text fields by the remaining item's message class and fills each field of
 * it that reads as empty text with the duplicate's value, never touching a field that already
 * holds text. The caller is expected to call EmptyMergeFields before MergeItems and FilledFields
 * after it, with the earlier result, to learn which fields the merge actually filled. Each field
 * list is a function-local static, built on its first call and returned by reference for the rest
 * of the program. Lookup goes through one table of five exact class names, with a short fallback
 * list for every other class.
 */
#include "Merging.h"

#include <array>

namespace {

// List order is merge order: MergeItems walks it front to back and stops at the first failure, so
// the fields listed earlier are the ones merged when a later field fails.
const QStringList& MailFields() {
  static const QStringList fields{"SenderName",
                                  "To",
                                  "Cc",
                                  "Bcc",
                                  "Subject",
                                  "Body",
                                  "BillingInformation",
                                  "Categories",
                                  "Companies",
                                  "ConversationIndex",
                                  "ConversationTopic",
                                  "Mileage"};
  return fields;
}

const QStringList& AppointmentFields() {
  static const QStringList fields{"Subject",
                                  "Location",
                                  "Body",
                                  "BillingInformation",
                                  "Categories",
                                  "Companies",
                                  "ConversationIndex",
                                  "ConversationTopic",
                                  "Mileage"};
  return fields;
}

// The whole address and each of its parts are separate entries, each tested for emptiness only
// when its own turn comes.
const QStringList& ContactFields() {
  static const QStringList fields{"FullName",
                                  "Title",
                                  "FirstName",
                                  "MiddleName",
                                  "LastName",
                                  "Suffix",
                                  "CompanyName",
                                  "JobTitle",
                                  "FileAs",
                                  "Email1Address",
                                  "Email1DisplayName",
                                  "Email2Address",
                                  "Email2DisplayName",
                                  "Email3Address",
                                  "Email3DisplayName",
                                  "WebPage",
                                  "IMAddress",
                                  "AssistantTelephoneNumber",
                                  "BusinessTelephoneNumber",
                                  "Business2TelephoneNumber",
                                  "BusinessFaxNumber",
                                  "CallbackTelephoneNumber",
                                  "CarTelephoneNumber",
                                  "CompanyMainTelephoneNumber",
                                  "HomeTelephoneNumber",
                                  "Home2TelephoneNumber",
                                  "HomeFaxNumber",
                                  "ISDNNumber",
                                  "MobileTelephoneNumber",
                                  "OtherTelephoneNumber",
                                  "OtherFaxNumber",
                                  "PagerNumber",
                                  "PrimaryTelephoneNumber",
                                  "RadioTelephoneNumber",
                                  "TelexNumber",
                                  "TTYTDDTelephoneNumber",
                                  "Subject",
                                  "Body",
                                  "BusinessAddress",
                                  "BusinessAddressStreet",
                                  "BusinessAddressCity",
                                  "BusinessAddressState",
                                  "BusinessAddressPostalCode",
                                  "BusinessAddressCountry",
                                  "BusinessAddressPostOfficeBox",
                                  "HomeAddress",
                                  "HomeAddressStreet",
                                  "HomeAddressCity",
                                  "HomeAddressState",
                                  "HomeAddressPostalCode",
                                  "HomeAddressCountry",
                                  "HomeAddressPostOfficeBox",
                                  "OtherAddress",
                                  "OtherAddressStreet",
                                  "OtherAddressCity",
                                  "OtherAddressState",
                                  "OtherAddressPostalCode",
                                  "OtherAddressCountry",
                                  "OtherAddressPostOfficeBox",
                                  "MailingAddress",
                                  "MailingAddressStreet",
                                  "MailingAddressCity",
                                  "MailingAddressState",
                                  "MailingAddressPostalCode",
                                  "MailingAddressCountry",
                                  "MailingAddressPostOfficeBox",
                                  "BillingInformation",
                                  "Categories",
                                  "Companies",
                                  "ConversationIndex",
                                  "ConversationTopic",
                                  "Mileage"};
  return fields;
}

const QStringList& TaskFields() {
  static const QStringList fields{"Subject",
                                  "Owner",
                                  "Body",
                                  "BillingInformation",
                                  "Categories",
                                  "Companies",
                                  "ConversationIndex",
                                  "ConversationTopic",
                                  "Mileage"};
  return fields;
}

const QStringList& JournalFields() {
  static const QStringList fields{"Subject",           "Body",      "BillingInformation",
                                  "Categories",        "Companies", "ConversationIndex",
                                  "ConversationTopic", "Mileage"};
  return fields;
}

// The fallback for any class that matches no row exactly, such as "IPM.Post" or a subclass like
// "IPM.Note.Something".
const QStringList& OtherFields() {
  static const QStringList fields{"Subject", "Body", "Categories"};
  return fields;
}

// Holds a function rather than a list, so a class's static list is built only when a lookup first
// matches its row.
struct TMergeRow {
  const char* MessageClass;
  const QStringList& (*Fields)();
};

// Matching is by exact string equality, so the row order does not matter: the five names are
// distinct.
const std::array<TMergeRow, 5> kMergeRows{{
    {"IPM.Note", &MailFields},
    {"IPM.Appointment", &AppointmentFields},
    {"IPM.Contact", &ContactFields},
    {"IPM.Task", &TaskFields},
    {"IPM.Activity", &JournalFields},
}};

// The row of the remaining item, its class read anew for every comparison as the
// late-bound item model reads it.
const QStringList& MergeFieldsOfItem(RDOMail& remaining) {
  // MessageClass() is read again for each row, so an unmatched class is read five times and
  // "IPM.Task" four times before the fallback or its match is returned.
  for (const TMergeRow& row : kMergeRows)
    if (remaining.MessageClass() == QLatin1String(row.MessageClass)) return row.Fields();
  return OtherFields();
}

// Emptiness is judged on the string form, so a null QVariant and "" count as empty, while a
// numeric 0 becomes "0" and counts as filled.
bool IsEmptyText(const QVariant& value) {
  return value.toString() == QString();
}

}  // namespace

// The same table lookup as MergeFieldsOfItem, but on a class string given by the caller, with no
// item read.
const QStringList& MergeFieldsOf(const QString& messageClass) {
  for (const TMergeRow& row : kMergeRows)
    if (messageClass == QLatin1String(row.MessageClass)) return row.Fields();
  return OtherFields();
}

// For each listed field the remaining item's value is read first, and the duplicate's value is
// read only when that field is empty. For example, a Note whose To holds text and whose Cc is
// empty keeps its To and takes the duplicate's Cc, even when that Cc is empty too.
bool MergeItems(RDOMail& remaining, RDOMail& duplicate) {
  try {
    for (const QString& field : MergeFieldsOfItem(remaining)) {
      if (!IsEmptyText(remaining.Property(field))) continue;
      remaining.SetProperty(field, duplicate.Property(field));
    }
  } catch (...) {
    // A field that either item cannot give or take ends the merge of this pair; what was
    // written so far stays and is saved by the caller.
    return false;
  }
  return true;
}

namespace {

// A read failure counts as not empty, so a field the item cannot give is left out of
// EmptyMergeFields.
bool FieldIsEmpty(RDOMail& item, const QString& field) {
  try {
    return IsEmptyText(item.Property(field));
  } catch (...) {
    return false;
  }
}

}  // namespace

// The try catches only failures from reading the message class, since FieldIsEmpty absorbs its
// own. An item whose class cannot be read yields an empty list.
QStringList EmptyMergeFields(RDOMail& remaining) {
  QStringList empty;
  try {
    for (const QString& field : MergeFieldsOfItem(remaining))
      if (FieldIsEmpty(remaining, field)) empty << field;
  } catch (...) {
  }
  return empty;
}

// Keeps, in the given order, the fields that were empty before and hold text now. For example,
// with wereEmpty {Cc, Bcc}, a duplicate with Cc "a@b" and an empty Bcc gives {Cc}. A field written
// with an empty value, or one that can no longer be read, stays out.
QStringList FilledFields(RDOMail& remaining, const QStringList& wereEmpty) {
  QStringList filled;
  for (const QString& field : wereEmpty) try {
      if (!IsEmptyText(remaining.Property(field))) filled << field;
    } catch (...) {
    }
  return filled;
}
