/*
 * Installs and carries out the results tree's duplicate marking, and counts an item's empty fields
 * for the two rules that need that count. AttachDuplicateMarking hangs a hook on the tree that
 * calls MarkDuplicates for each node it is given. MarkDuplicates compares that node with each of
 * its siblings through CompareForMarking and ticks the loser of each comparison. CountEmptyFields
 * picks a fixed field list by the item kind its message class gives, and counts the fields whose
 * text is empty. RuleCountsEmptyFields tells callers when that count has to be read at all, since
 * it costs one property read per listed field.
 */
#include "Marking.h"

#include <span>

#include "Catalogue.h"
#include "ItemsVST.h"
#include "SearchSettings.h"

namespace {

// Item nodes are the children of group nodes, and group nodes are the tree's top-level children.
constexpr int kItemLevel = 1;

// Fields tested for emptiness, per kind, in test order; nullptr is the attachments term.
constexpr const char* kEmailFields[] = {"Subject",
                                        "Body",
                                        nullptr,
                                        "Bcc",
                                        "BillingInformation",
                                        "Categories",
                                        "Cc",
                                        "Companies",
                                        "ConversationIndex",
                                        "ConversationTopic",
                                        "Mileage",
                                        "SenderName",
                                        "To"};

// Each list's length is the highest count its kind can reach: 13 for e-mail, 10 for appointments
// and tasks, 9 for journal entries and 3 for notes.
constexpr const char* kAppointmentFields[] = {
    "Subject",    nullptr,     "BillingInformation", "Body",
    "Categories", "Companies", "ConversationIndex",  "ConversationTopic",
    "Location",   "Mileage"};

constexpr const char* kContactFields[] = {"Email1Address",
                                          "WebPage",
                                          "FirstName",
                                          "LastName",
                                          "AssistantTelephoneNumber",
                                          nullptr,
                                          "BillingInformation",
                                          "Body",
                                          "Business2TelephoneNumber",
                                          "BusinessFaxNumber",
                                          "BusinessTelephoneNumber",
                                          "CallbackTelephoneNumber",
                                          "CarTelephoneNumber",
                                          "Categories",
                                          "CompanyName",
                                          "CompanyMainTelephoneNumber",
                                          "ConversationIndex",
                                          "ConversationTopic",
                                          "Email1DisplayName",
                                          "FullName",
                                          "Home2TelephoneNumber",
                                          "HomeFaxNumber",
                                          "HomeTelephoneNumber",
                                          "ISDNNumber",
                                          "Mileage",
                                          "MobileTelephoneNumber",
                                          "OtherFaxNumber",
                                          "OtherTelephoneNumber",
                                          "PagerNumber",
                                          "PrimaryTelephoneNumber",
                                          "RadioTelephoneNumber",
                                          "Subject",
                                          "TelexNumber",
                                          "TTYTDDTelephoneNumber",
                                          "Title",
                                          "MiddleName",
                                          "Suffix",
                                          "JobTitle",
                                          "FileAs",
                                          "Email2Address",
                                          "Email3Address",
                                          "Email2DisplayName",
                                          "Email3DisplayName",
                                          "IMAddress",
                                          "Companies",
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
                                          "MailingAddressPostOfficeBox"};

constexpr const char* kTaskFields[] = {
    "Subject",    nullptr,     "BillingInformation", "Body",
    "Categories", "Companies", "ConversationIndex",  "ConversationTopic",
    "Mileage",    "Owner"};

constexpr const char* kJournalFields[] = {
    "Subject",    nullptr,     "BillingInformation", "Body",
    "Categories", "Companies", "ConversationIndex",  "ConversationTopic",
    "Mileage"};

constexpr const char* kNoteFields[] = {"Subject", "Body", "Categories"};

// Notes, and any kind value the switch does not name, fall through to the notes list.
std::span<const char* const> EmptyFieldList(TItemKind kind) {
  switch (kind) {
    case TItemKind::Email:
      return kEmailFields;
    case TItemKind::Appointment:
      return kAppointmentFields;
    case TItemKind::Contact:
      return kContactFields;
    case TItemKind::Task:
      return kTaskFields;
    case TItemKind::Journal:
      return kJournalFields;
    case TItemKind::Note:
      break;
  }
  return kNoteFields;
}

// A missing collection counts the same as one with no attachments.
bool HasNoAttachment(RDOMail& item) {
  const RDOAttachmentsPtr attachments = item.Attachments();
  return !attachments || attachments->Count() <= 0;
}

// A null or invalid value converts to an empty string, so it counts as empty, while a number such
// as 0 converts to "0" and does not.
bool IsEmptyText(const QVariant& value) {
  return value.toString().isEmpty();
}

}  // namespace

bool RuleCountsEmptyFields(int rule) {
  return rule == ItemsWithMoreEmptyFields || rule == ItemsWithLessEmptyFields;
}

// The "Newest" and "Largest" rules swap the operands instead of negating the result. Equal values
// still give 0, so the new node is the one ticked and the earlier item is kept.
int CompareForMarking(int rule, const TTreeData& n, const TTreeData& p) {
  switch (rule) {
    case OldestByLastModification:
      return CompareOleDates(n.LastModificationTime, p.LastModificationTime);
    case OldestByCreation:
      return CompareOleDates(n.CreationTime, p.CreationTime);
    case SmallestBySize:
      return CompareInteger(n.Size, p.Size);
    case NewestByLastModification:
      return CompareOleDates(p.LastModificationTime, n.LastModificationTime);
    case NewestByCreation:
      return CompareOleDates(p.CreationTime, n.CreationTime);
    case LargestBySize:
      return CompareInteger(p.Size, n.Size);
    case ItemsWithMoreEmptyFields:
      return CompareInteger(p.EmptyFields, n.EmptyFields);
    // Rule values outside 0..7 also land here, so an unset rule behaves as
    // ItemsWithLessEmptyFields.
    default:  // ItemsWithLessEmptyFields, and no choice made
      return CompareInteger(n.EmptyFields, p.EmptyFields);
  }
}

// The earlier siblings are every other child of the group: the new node is the last one
// added, and the group may have been re-sorted since, so every sibling but the node itself
// is walked. The outcome does not depend on the order, as ticks are only ever set.
void MarkDuplicates(VirtualTree& tree, PVirtualNode node, int rule) {
  // ValidateNode on a group node also reaches this hook, and this check keeps groups from being
  // compared with each other.
  if (tree.Level(node) != kItemLevel) return;
  const PVirtualNode group = tree.Parent(node);
  // Every comparison ticks exactly one of the two nodes, so with k earlier siblings up to k ticks
  // can be set in one call.
  for (PVirtualNode p = tree.GetFirstChild(group); p; p = tree.GetNextSibling(p)) {
    if (p == node) continue;
    // Example under SmallestBySize with earlier sizes 50 and 80 and a new node of 80. Against 50
    // the result is 1, so the 50 is ticked. Against the earlier 80 the result is 0, so the new
    // node is ticked. Only the first 80 stays unticked.
    if (CompareForMarking(rule, tree.Data(node), tree.Data(p)) == 1)
      tree.SetCheckState(p, TCheckState::Checked);
    else
      tree.SetCheckState(node, TCheckState::Checked);
  }
}

void AttachDuplicateMarking(TItemsVST& items, const TSearchSettings& settings) {
  // The settings are captured by reference and the rule is read on every call. A rule changed
  // mid-search applies only to nodes validated afterwards, and ticks already set stay.
  items.MarkNode = [&settings](VirtualTree& tree, PVirtualNode node) {
    MarkDuplicates(tree, node, settings.MarkRule());
  };
}

int CountEmptyFields(RDOMail& item) {
  int count = 0;
  // The try also covers reading MessageClass: if that read throws, the result is 0.
  try {
    const TItemKind kind = ItemKindOfMessageClass(item.MessageClass());
    // A nullptr entry stands for the attachments test, not for a property name.
    for (const char* field : EmptyFieldList(kind)) {
      const bool empty =
          field ? IsEmptyText(item.Property(QLatin1String(field))) : HasNoAttachment(item);
      // Each empty field adds 1, so an e-mail with empty Body, Bcc and Cc and no attachments
      // counts 4 before any other field is checked.
      if (empty) ++count;
    }
  } catch (const std::exception&) {
    // The count reached so far stands.
  }
  // The result depends on where a throw stops the walk: fields listed after a failing read are
  // never counted.
  return count;
}
