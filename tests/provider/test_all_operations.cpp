// Every operation of the MAPI object interface, called the way the program calls it: the
// library file loaded through the loader, a session logged on to a profile written by the
// sample-store generator, and each object and item kind asked for what the program reads
// and writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <set>

#include "Catalogue.h"
#include "Mapi.h"
#include "OleDate.h"
#include "RedemptionLoader.h"
#include "support/StoreFixture.h"

namespace {

// Path of the shared library that WindowProgram hands to the loader once, before any test creates
// a session.
const QString kLibrary = QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so");
// Generator program that AllOperations::SetUp runs once per test to write a fresh sample store,
// its profile and its manifest.
const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");
// The quoted column name goes verbatim into the SELECT text and is also the exact name passed to
// AsString to read that column back, so both uses must stay identical, quotes included.
const QString kLongTermId =
    QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");
// Number of items asked of the generator; the tests expect the manifest, the listing and the
// totals after writes, deletes and moves all to equal it.
constexpr int kSampleItems = 200;

// The window program the library's dialogs and item windows need. It goes before the
// loader unloads the library at exit, as in the program.
class WindowProgram : public ::testing::Environment {
 public:
  // QApplication keeps references to argc and argv for its whole life, so both are static and
  // outlive app_; the library location is set after the application exists and before any test
  // asks the loader for a session.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "provider_test_all_operations";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    RedemptionLoader.SetDllLocation64Bit(kLibrary);
  }
  // Widgets scheduled with deleteLater are flushed while the application still exists; destroying
  // the application first would leave them to outlive it.
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app_.reset();
  }

 private:
  // Owned here, created in SetUp and released in TearDown.
  std::unique_ptr<QApplication> app_;
};
// Registration at namespace scope makes gtest own the environment and call its SetUp before the
// first test; the pointer is kept only so this call runs during static initialisation.
const auto* const kWindowProgram = ::testing::AddGlobalTestEnvironment(new WindowProgram);

// An item together with the folder it was listed in, so tests can compare the item's parent and
// store identifiers with that folder's.
struct ItemRef {
  RDOFolderPtr folder;
  RDOMailPtr item;
};

// Depth-first, pre-order: each folder is appended before its own subfolders, using the
// GetFirst/GetNext enumeration; out is appended to and never cleared, and recursion depth equals
// the folder nesting.
void WalkFolders(const RDOFolderPtr& parent, std::vector<RDOFolderPtr>& out) {
  const RDOFoldersPtr folders = parent->Folders();
  for (RDOFolderPtr folder = folders->GetFirst(); folder; folder = folders->GetNext()) {
    out.push_back(folder);
    WalkFolders(folder, out);
  }
}

// Every folder below the store roots, in tree order.
std::vector<RDOFolderPtr> AllFolders(const RDOSessionPtr& session) {
  std::vector<RDOFolderPtr> folders;
  const RDOStoresPtr stores = session->Stores();
  // Stores are numbered from 1; the root folders themselves are not added, only what lies below
  // them.
  for (int i = 1; i <= stores->Count(); ++i) WalkFolders(stores->Item(i)->RootFolder(), folders);
  return folders;
}

// Items in folder order, and within a folder by index 1 to Count, each fetched through Item(i).
std::vector<ItemRef> AllItems(const RDOSessionPtr& session) {
  std::vector<ItemRef> items;
  for (const RDOFolderPtr& folder : AllFolders(session)) {
    const RDOItemsPtr list = folder->Items();
    for (int i = 1; i <= list->Count(); ++i) items.push_back({folder, list->Item(i)});
  }
  return items;
}

// Exact match on the full folder path, rebuilding the whole folder list on every call; nullptr
// when no folder in any store matches.
RDOFolderPtr FolderByFolderPath(const RDOSessionPtr& session, const QString& path) {
  for (const RDOFolderPtr& folder : AllFolders(session))
    if (folder->FolderPath() == path) return folder;
  return nullptr;
}

// Turns a store name and a slash-separated path into a folder path, e.g. ("Archive",
// "Inbox/Projects") gives \\Archive\Inbox\Projects; folder is copied because replace works in
// place on a const argument.
QString StoreFolderPath(const QString& store, const QString& folder) {
  return QStringLiteral("\\\\") + store + QLatin1Char('\\') +
         QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The six classes the program tells apart, and the folders of the sample that hold them.
struct KindCase {
  // Compared with each item's MessageClass when NthItem picks items.
  QString messageClass;
  QString folder;       // in "Personal Folders"
  QString sameStore;    // a move target in "Personal Folders"
  QString otherFolder;  // in "Archive", the target of a move across stores
};
// Built once on first use; the order matters, since tests take index 0 as the IPM.Note case and
// index 2 as the IPM.Contact case.
const std::vector<KindCase>& KindCases() {
  static const std::vector<KindCase> cases = {
      {"IPM.Note", "Inbox", "Sent Items", "Projects"},
      {"IPM.Appointment", "Calendar", "Inbox", "Calendar"},
      {"IPM.Contact", "Contacts", "Inbox", "Contacts"},
      {"IPM.Task", "Tasks", "Inbox", "Tasks"},
      {"IPM.Activity", "Journal", "Inbox", "Journal"},
      {"IPM.StickyNote", "Notes", "Inbox", "Notes"},
  };
  return cases;
}

// The text fields the program writes when it merges duplicates, by message class.
const QStringList& WrittenFields(const QString& messageClass) {
  // Lookup uses at, so a message class not listed here throws std::out_of_range instead of
  // yielding an empty list.
  static const std::map<QString, QStringList> fields = {
      {"IPM.Note",
       {"SenderName", "To", "Cc", "Bcc", "Subject", "Body", "BillingInformation", "Categories",
        "Companies", "ConversationIndex", "ConversationTopic", "Mileage"}},
      {"IPM.Appointment",
       {"Subject", "Location", "Body", "BillingInformation", "Categories", "Companies",
        "ConversationIndex", "ConversationTopic", "Mileage"}},
      {"IPM.Contact",
       {"FullName",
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
        "Mileage"}},
      {"IPM.Task",
       {"Subject", "Owner", "Body", "BillingInformation", "Categories", "Companies",
        "ConversationIndex", "ConversationTopic", "Mileage"}},
      {"IPM.Activity",
       {"Subject", "Body", "BillingInformation", "Categories", "Companies", "ConversationIndex",
        "ConversationTopic", "Mileage"}},
      {"IPM.StickyNote", {"Subject", "Body", "Categories"}},
  };
  return fields.at(messageClass);
}

// Contact fields made from others written later in the merge order (the full name from
// the name parts, a whole address from its parts) or naming the same address as another
// (the mailing address is whichever address is preferred).
bool DerivedContactField(const QString& field) {
  // The prefix check also covers MailingAddressStreet, MailingAddressCity and the other mailing
  // parts.
  static const QSet<QString> derived = {"FullName", "BusinessAddress", "HomeAddress",
                                        "OtherAddress", "MailingAddress"};
  return derived.contains(field) || field.startsWith(QLatin1String("MailingAddress"));
}

// A value of the field's own shape, with letters outside ASCII where any text will do.
QString ValueFor(const QString& field) {
  // ConversationIndex gets a fixed run of hexadecimal digits instead of free text.
  if (field == QLatin1String("ConversationIndex")) return QStringLiteral("01D9A1B2C3D4");
  // Only EmailNAddress fields count as mailboxes; Email1DisplayName ends with DisplayName and so
  // falls through to free text.
  const bool mailbox =
      field.startsWith(QLatin1String("Email")) && field.endsWith(QLatin1String("Address"));
  if (mailbox || field == QLatin1String("To") || field == QLatin1String("Cc") ||
      field == QLatin1String("Bcc"))
    return QStringLiteral("merged.%1@example.org").arg(field.toLower());
  // Any other field, e.g. "Subject", gives "Merged Subject äß €", so every write carries non-ASCII
  // characters, the euro sign among them lying outside Latin-1.
  return QStringLiteral("Merged %1 \u00e4\u00df \u20ac").arg(field);
}

// A fresh sample store per test, the session logged on to it through the loaded library.
class AllOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory under the shared test base, removed when temp_ is destroyed
    // after the session has gone.
    temp_ = std::make_unique<QTemporaryDir>(TestBaseDir() + QStringLiteral("/sample-XXXXXX"));
    out_ = temp_->path() + QStringLiteral("/sample");
    QProcess generator;
    generator.start(kGenerator, {"--out", out_, "--items", QString::number(kSampleItems)});
    // A fatal assertion in SetUp skips the test body, so a generator that hangs past 120 seconds
    // or fails stops here with its stderr shown.
    ASSERT_TRUE(generator.waitForFinished(120000)) << kGenerator.toStdString();
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    // The profile variable must be set before Logon so the new session opens the store just
    // generated and not some other profile.
    qputenv("VORRE_PROFILE", QFile::encodeName(out_ + QStringLiteral("/profile.ini")));
    session_ = RedemptionLoader.new_RDOSession();
    session_->Logon();
  }
  void TearDown() override {
    // The session is released first, so windows it scheduled for deletion are flushed by the next
    // line before another test starts.
    session_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Expects a top-level "files" array in manifest.json; if the file cannot be opened the failure
  // is recorded and an empty array comes back, because empty input parses to an empty object.
  QJsonArray ManifestFiles() const {
    QFile file(out_ + QStringLiteral("/manifest.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("files")].toArray();
  }
  // First store whose name matches exactly, or nullptr; the store is fetched again by index for
  // the return value.
  RDOStorePtr Store(const QString& name) {
    const RDOStoresPtr stores = session_->Stores();
    for (int i = 1; i <= stores->Count(); ++i)
      if (stores->Item(i)->Name() == name) return stores->Item(i);
    return nullptr;
  }
  // path is slash-separated and relative to the store root, e.g. "Inbox/Projects/2024".
  RDOFolderPtr Folder(const QString& store, const QString& path) {
    return FolderByFolderPath(session_, StoreFolderPath(store, path));
  }
  // The first item of the class in the folder of "Personal Folders".
  RDOMailPtr FirstItem(const KindCase& kind) { return NthItem(kind, 1); }
  // Counts only items of the kind's message class, from 1: n = 2 passes over the first match and
  // returns the second; nullptr when the folder is absent or fewer than n items match. After a
  // move or delete the old first item is gone, so FirstItem then returns the next one.
  RDOMailPtr NthItem(const KindCase& kind, int n) {
    const RDOFolderPtr folder = Folder(QStringLiteral("Personal Folders"), kind.folder);
    if (!folder) return nullptr;
    const RDOItemsPtr items = folder->Items();
    for (int i = 1; i <= items->Count(); ++i)
      if (items->Item(i)->MessageClass() == kind.messageClass && --n == 0) return items->Item(i);
    return nullptr;
  }

  std::unique_ptr<QTemporaryDir> temp_;
  QString out_;
  // Logged on in SetUp and reset in TearDown; SaveAsAndDisplayEachKind resets it early to close
  // item windows.
  RDOSessionPtr session_;
};

TEST_F(AllOperations, SessionStoresAndFolders) {
  EXPECT_EQ(session_->OutlookVersion(), QStringLiteral("16.0.0.0"));
  const RDOStoresPtr stores = session_->Stores();
  // Stores are indexed from 1, so 0 and Count + 1 must both throw.
  ASSERT_EQ(stores->Count(), 2);
  EXPECT_THROW(stores->Item(0), EVorError);
  EXPECT_THROW(stores->Item(3), EVorError);
  // Indexed by store number minus one: the expected name, StoreKind value and number of folders
  // below the root of each store.
  const struct {
    QString name;
    int kind;
    size_t folders;
  } expected[] = {{"Personal Folders", 1, 10}, {"Archive", 0, 11}};
  // Shared by both stores, so a folder identifier repeated across stores is also caught.
  std::set<QString> folderIds;
  for (int s = 1; s <= 2; ++s) {
    const RDOStorePtr store = stores->Item(s);
    SCOPED_TRACE(store->Name().toStdString());
    EXPECT_EQ(store->Name(), expected[s - 1].name);
    EXPECT_EQ(store->StoreKind(), expected[s - 1].kind);
    const QString storeId = store->EntryID();
    EXPECT_FALSE(storeId.isEmpty());
    EXPECT_EQ(session_->GetStoreFromID(storeId)->Name(), store->Name());
    const RDOFolderPtr root = store->RootFolder();
    EXPECT_EQ(root->Name(), store->Name());
    // Roots carry folders only, never items.
    EXPECT_EQ(root->Items()->Count(), 0);
    const RDOFolderPtr deleted = store->GetDefaultFolder(olFolderDeletedItems);
    EXPECT_EQ(deleted->FolderPath(), StoreFolderPath(store->Name(), "Deleted Items"));

    std::vector<RDOFolderPtr> folders;
    WalkFolders(root, folders);
    EXPECT_EQ(folders.size(), expected[s - 1].folders);
    for (const RDOFolderPtr& folder : folders) {
      SCOPED_TRACE(folder->FolderPath().toStdString());
      // Every folder path starts with the store's own prefix and ends with the folder's name.
      EXPECT_TRUE(folder->FolderPath().startsWith("\\\\" + store->Name() + "\\"));
      EXPECT_TRUE(folder->FolderPath().endsWith("\\" + folder->Name()));
      EXPECT_EQ(folder->StoreID(), storeId);
      EXPECT_EQ(folder->Store()->EntryID(), storeId);
      EXPECT_TRUE(folderIds.insert(folder->EntryID()).second) << "identifier given twice";
      // A folder must be reachable by its identifier both with and without its store's identifier.
      const RDOFolderPtr again = session_->GetFolderFromID(folder->EntryID(), storeId);
      EXPECT_EQ(again->FolderPath(), folder->FolderPath());
      EXPECT_EQ(session_->GetFolderFromID(folder->EntryID())->Name(), folder->Name());
      // The default item type must lie in the range from olMailItem to olNoteItem.
      EXPECT_GE(folder->DefaultItemType(), olMailItem);
      EXPECT_LE(folder->DefaultItemType(), olNoteItem);
      // Count and Item agree with the enumeration, which restarts and ends with nullptr.
      const RDOFoldersPtr children = folder->Folders();
      QStringList enumerated;
      for (RDOFolderPtr child = children->GetFirst(); child; child = children->GetNext())
        enumerated << child->EntryID();
      // Once the enumeration has ended, a further GetNext still yields nullptr and does not wrap
      // round.
      EXPECT_EQ(children->GetNext(), nullptr);
      ASSERT_EQ(children->Count(), enumerated.size());
      for (int i = 1; i <= children->Count(); ++i)
        EXPECT_EQ(children->Item(i)->EntryID(), enumerated[i - 1]);
      EXPECT_THROW(children->Item(children->Count() + 1), EVorError);
      // GetFirst after a full pass restarts at the first child.
      if (!enumerated.isEmpty()) {
        EXPECT_EQ(children->GetFirst()->EntryID(), enumerated[0]);
      }
    }
  }
  const QString personal = stores->Item(1)->EntryID();
  const QString archive = stores->Item(2)->EntryID();
  const RDOFolderPtr contacts = Folder("Archive", "Contacts");
  ASSERT_TRUE(contacts);
  EXPECT_EQ(contacts->DefaultItemType(), olContactItem);
  EXPECT_EQ(Folder("Personal Folders", "Calendar")->DefaultItemType(), olAppointmentItem);
  EXPECT_EQ(Folder("Archive", "Tasks")->DefaultItemType(), olTaskItem);
  EXPECT_EQ(Folder("Archive", "Journal")->DefaultItemType(), olJournalItem);
  EXPECT_EQ(Folder("Archive", "Notes")->DefaultItemType(), olNoteItem);
  // A folder name with a non-ASCII letter must resolve through the path lookup.
  EXPECT_TRUE(Folder("Archive", QString::fromUtf8("Entw\u00fcrfe")));
  // A nested path three levels deep resolves by the same lookup.
  EXPECT_TRUE(Folder("Personal Folders", "Inbox/Projects/2024"));
  // Identifiers are outside input: another store's, a store's as a folder's, garbage.
  EXPECT_THROW(session_->GetFolderFromID(contacts->EntryID(), personal), EVorError);
  // A store's identifier used as a folder's must throw, as must a folder's used as a store's or a
  // message's.
  EXPECT_THROW(session_->GetFolderFromID(archive), EVorError);
  EXPECT_THROW(session_->GetStoreFromID(contacts->EntryID()), EVorError);
  EXPECT_THROW(session_->GetStoreFromID(QStringLiteral("not hex")), EVorError);
  EXPECT_THROW(session_->GetMessageFromID(contacts->EntryID()), EVorError);
}

TEST_F(AllOperations, ItemsAreTheGeneratedFilesAndReachableById) {
  // Multisets, because many items share the same folder and message class; each side holds one
  // pair per item.
  std::multiset<std::pair<QString, QString>> expected, listed;
  for (const QJsonValue& value : ManifestFiles()) {
    const QJsonObject file = value.toObject();
    expected.insert({StoreFolderPath(file["store"].toString(), file["folder"].toString()),
                     file["messageClass"].toString()});
  }
  // One manifest entry per generated item.
  ASSERT_EQ(expected.size(), size_t(kSampleItems));
  std::set<QString> ids;
  for (const ItemRef& ref : AllItems(session_)) {
    const QString id = ref.item->EntryID();
    listed.insert({ref.folder->FolderPath(), ref.item->MessageClass()});
    EXPECT_TRUE(ids.insert(id).second) << "identifier listed twice";
    EXPECT_EQ(ref.item->StoreID(), ref.folder->StoreID());
    EXPECT_EQ(ref.item->Parent()->EntryID(), ref.folder->EntryID());
    // Each item is reachable by identifier, with its store's identifier and without it.
    const RDOMailPtr byId = session_->GetMessageFromID(id, ref.folder->StoreID());
    EXPECT_EQ(byId->EntryID(), id);
    EXPECT_EQ(session_->GetMessageFromID(id)->Subject(), ref.item->Subject());
  }
  EXPECT_EQ(listed, expected);
  const RDOItemsPtr inbox = Folder("Personal Folders", "Inbox")->Items();
  EXPECT_THROW(inbox->Item(0), EVorError);
  EXPECT_THROW(inbox->Item(inbox->Count() + 1), EVorError);
  const QString mailId = inbox->Item(1)->EntryID();
  // A valid item identifier paired with the other store's identifier must throw rather than be
  // found.
  EXPECT_THROW(session_->GetMessageFromID(mailId, Store("Archive")->EntryID()), EVorError);
}

// Every fixed accessor and every catalogue property of each item's kind reads without a
// failure and in the form the search turns into text.
TEST_F(AllOperations, EveryItemReadsItsFixedAndCatalogueProperties) {
  // Must cover all ItemKindCount kinds at the end, so the sample holds at least one item of every
  // kind.
  std::set<TItemKind> kindsSeen;
  for (const ItemRef& ref : AllItems(session_)) {
    RDOMail& item = *ref.item;
    SCOPED_TRACE((ref.folder->FolderPath() + " " + item.MessageClass()).toStdString());
    const TItemKind kind = ItemKindOfMessageClass(item.MessageClass());
    kindsSeen.insert(kind);
    EXPECT_FALSE(item.EntryID().isEmpty());
    EXPECT_GT(item.CreationTime(), 0.0);
    EXPECT_GT(item.LastModificationTime(), 0.0);
    EXPECT_GT(item.Size(), 0);
    const QString html = item.HTMLBody();
    // HTML is required only when the plain body is non-empty.
    if (!item.Property(QStringLiteral("Body")).toString().isEmpty()) {
      EXPECT_FALSE(html.isEmpty());
    }
    const RDOAttachmentsPtr attachments = item.Attachments();
    for (int i = 1; i <= attachments->Count(); ++i)
      EXPECT_FALSE(attachments->Item(i)->FileName().isEmpty());
    // An attachment index past the end throws, including index 1 on an item with no attachments.
    EXPECT_THROW(attachments->Item(attachments->Count() + 1), EVorError);
    // An unknown name throws its own exception type, EPropertyNotFound, not the general one.
    EXPECT_THROW(item.Property(QStringLiteral("NoSuchProperty")), EPropertyNotFound);
    // Email and Note are the two kinds expected to carry a sender and a sent time; only Email is
    // required to have recipients.
    if (kind == TItemKind::Email || kind == TItemKind::Note) {
      EXPECT_FALSE(item.Subject().isEmpty());
      EXPECT_FALSE(item.SenderEmailAddress().isEmpty());
      EXPECT_FALSE(item.SenderName().isEmpty());
      EXPECT_GT(item.SentOn(), 0.0);
      if (kind == TItemKind::Email) {
        EXPECT_FALSE(item.To().isEmpty());
      }
      // Property names are matched without regard to case.
      EXPECT_EQ(item.Property(QStringLiteral("sEnDeRnAmE")).toString(), item.SenderName());
    } else {
      // Contacts and calendar items have no sender or recipients: empty, never a throw.
      EXPECT_EQ(item.SenderName(), QString());
      EXPECT_EQ(item.SenderEmailAddress(), QString());
      EXPECT_EQ(item.SentOn(), 0.0);
      EXPECT_EQ(item.To(), QString());
    }
    // Each catalogue entry is read and turned into text exactly as the search does; an EVorError
    // becomes a failure and the loop goes on, while any other exception ends the test.
    for (const TCatalogueEntry& entry : CheckListOf(kind).Entries) {
      const QString name = QLatin1String(entry.Property);
      SCOPED_TRACE(name.toStdString());
      try {
        if (entry.Form == TValueForm::AttachmentNames) {
          AttachmentNamesText(item);
        } else {
          const QVariant value = item.Property(name);
          ValueText(value, entry.Form);
          // Dates must arrive as doubles and flags as bools, the types ValueText is given for
          // those forms.
          if (entry.Form == TValueForm::Date) {
            EXPECT_EQ(value.typeId(), QMetaType::Double);
          }
          if (entry.Form == TValueForm::Flag) {
            EXPECT_EQ(value.typeId(), QMetaType::Bool);
          }
        }
      } catch (const EVorError& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(item.Property(QStringLiteral("Subject")).toString(), item.Subject());
    // The lower-case "size" checks case-insensitive lookup once more; CreationTime is compared
    // with SameOleDate instead of ==.
    EXPECT_EQ(item.Property(QStringLiteral("size")).toLongLong(), item.Size());
    EXPECT_TRUE(
        SameOleDate(item.Property(QStringLiteral("CreationTime")).toDouble(), item.CreationTime()));
  }
  EXPECT_EQ(kindsSeen.size(), size_t(ItemKindCount));
}

// The fast search's query per folder: the base columns, every catalogue field of the
// folder's kind and the long-term identifier, read back as the data set reads them.
TEST_F(AllOperations, ContentsTableAnswersEveryCatalogueColumn) {
  for (const RDOFolderPtr& folder : AllFolders(session_)) {
    SCOPED_TRACE(folder->FolderPath().toStdString());
    // The kind comes from the folder's default item type, not from its items' message classes.
    const TItemKind kind = ItemKindOfFolderType(folder->DefaultItemType());
    QStringList columns = {"CreationTime", "EntryID", "LastModificationTime", "Size", "Subject"};
    for (const TCatalogueEntry& entry : CheckListOf(kind).Entries)
      columns << QLatin1String(entry.Property);
    // The catalogue may repeat a base column, so duplicates are removed; sorting gives a fixed
    // column order.
    columns.removeDuplicates();
    columns.sort();
    const RDOItemsPtr items = folder->Items();
    // Yields e.g. "SELECT CreationTime,EntryID,...,Subject,<quoted id column> from Folder".
    const RecordsetPtr rows = items->MAPITable()->ExecSQL("SELECT " + columns.join(',') + ',' +
                                                          kLongTermId + " from Folder");
    ASSERT_EQ(rows->RecordCount(), items->Count());
    // The field names are the deduplicated columns plus the quoted identifier column.
    EXPECT_EQ(rows->FieldNames().size(), columns.size() + 1);
    EXPECT_FALSE(rows->HasField(QStringLiteral("NoSuchColumn")));
    // Rows are matched to items by identifier, so the check does not depend on row order.
    std::map<QString, RDOMailPtr> byId;
    for (int i = 1; i <= items->Count(); ++i) byId[items->Item(i)->EntryID()] = items->Item(i);
    int read = 0;
    for (; !rows->Eof(); rows->MoveNext(), ++read) {
      // The long-term identifier of each row must equal the EntryID of exactly one listed item and
      // also the row's own EntryID column, read here through the lower-case name.
      const QString id = rows->AsString(kLongTermId);
      ASSERT_EQ(byId.count(id), 1u) << "row of an unknown item";
      EXPECT_EQ(rows->AsString(QStringLiteral("entryid")), id);
      const RDOMailPtr& item = byId[id];
      EXPECT_EQ(rows->AsLargeInt(QStringLiteral("Size")), item->Size());
      EXPECT_TRUE(
          SameOleDate(rows->AsDateTime(QStringLiteral("CreationTime")), item->CreationTime()));
      EXPECT_TRUE(SameOleDate(rows->AsDateTime(QStringLiteral("LastModificationTime")),
                              item->LastModificationTime()));
      // The table cuts texts to 255 characters, so the subject is compared with its first 255 and
      // every column's text must be at most that long.
      EXPECT_EQ(rows->AsString(QStringLiteral("Subject")), item->Subject().left(255));
      for (const QString& column : columns) {
        const QString text = rows->AsString(column);
        EXPECT_LE(text.size(), 255) << column.toStdString();
        EXPECT_TRUE(rows->Value(column).isValid()) << column.toStdString();
      }
      // An unknown column throws on every row, not just the first.
      EXPECT_THROW(rows->AsString(QStringLiteral("NoSuchColumn")), EVorError);
    }
    EXPECT_EQ(read, items->Count());
    // Past the last row, both MoveNext and reading a column throw.
    EXPECT_THROW(rows->MoveNext(), EVorError);
    EXPECT_THROW(rows->AsString(QStringLiteral("Subject")), EVorError);
  }
  const RDOItemsPtr inbox = Folder("Personal Folders", "Inbox")->Items();
  // Refused: a statement other than SELECT, a second statement, a table other than Folder, and
  // empty text.
  for (const char* refused : {"DELETE from Folder", "SELECT Subject from Folder; DROP TABLE x",
                              "SELECT Subject from Other", ""})
    EXPECT_THROW(inbox->MAPITable()->ExecSQL(QLatin1String(refused)), EVorError) << refused;
}

// Every text field that merging writes, for each kind: written by name, saved, and read
// back the same through a fresh lookup, under the same identifier.
TEST_F(AllOperations, SetPropertyByNameWritesEveryMergedFieldOfEachKind) {
  for (const KindCase& kind : KindCases()) {
    SCOPED_TRACE(kind.messageClass.toStdString());
    const RDOMailPtr first = FirstItem(kind);
    ASSERT_TRUE(first);
    const QString id = first->EntryID();
    // One fresh lookup and one Save per field, so a failing field is reported alone and does not
    // spoil the others.
    for (const QString& field : WrittenFields(kind.messageClass)) {
      SCOPED_TRACE(field.toStdString());
      const QString value = ValueFor(field);
      const RDOMailPtr item = session_->GetMessageFromID(id);
      try {
        item->SetProperty(field, value);
        item->Save();
        EXPECT_EQ(item->EntryID(), id);
        EXPECT_EQ(item->Property(field).toString(), value);
        // Read back through a new lookup with the upper-cased name, which checks both persistence
        // and case-insensitive names.
        EXPECT_EQ(session_->GetMessageFromID(id)->Property(field.toUpper()).toString(), value);
      } catch (const EVorError& e) {
        ADD_FAILURE() << e.what();
      }
    }
    // Writing every field must leave the message class unchanged.
    EXPECT_EQ(session_->GetMessageFromID(id)->MessageClass(), kind.messageClass);
  }
  // As merging writes: every field on one object, one Save; values first, then empty texts.
  for (const KindCase& kind : KindCases()) {
    SCOPED_TRACE(kind.messageClass.toStdString());
    const RDOMailPtr second = NthItem(kind, 2);
    ASSERT_TRUE(second);
    const QString id = second->EntryID();
    // Two passes over the same item: values are written first, then empty texts overwrite them.
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(empty ? "empty texts" : "values");
      const RDOMailPtr item = session_->GetMessageFromID(id);
      for (const QString& field : WrittenFields(kind.messageClass))
        item->SetProperty(field, empty ? QString() : ValueFor(field));
      item->Save();
      const RDOMailPtr saved = session_->GetMessageFromID(id);
      for (const QString& field : WrittenFields(kind.messageClass)) {
        // Derived contact fields are skipped only in the values pass, since their parts are
        // written afterwards and change them; in the empty pass they must read back empty as well.
        if (!empty && DerivedContactField(field)) continue;
        // A sender without a display name shows its address.
        if (empty && field == QLatin1String("SenderName")) continue;
        EXPECT_EQ(saved->Property(field).toString(), empty ? QString() : ValueFor(field))
            << field.toStdString();
      }
    }
  }
  // The read-only properties refuse a write; a name the kind lacks throws its own error.
  const RDOMailPtr mail = FirstItem(KindCases()[0]);
  for (const char* readOnly : {"EntryID", "Size", "CreationTime", "LastModificationTime"})
    EXPECT_THROW(mail->SetProperty(QLatin1String(readOnly), QStringLiteral("x")), EVorError);
  // Email1Address belongs to contacts only, so writing it on a mail throws EPropertyNotFound.
  EXPECT_THROW(mail->SetProperty(QStringLiteral("Email1Address"), QStringLiteral("x")),
               EPropertyNotFound);
  // Writes neither add nor remove items.
  EXPECT_EQ(AllItems(session_).size(), size_t(kSampleItems));
}

// Save, Delete(1) and Move on each kind: identifiers stay or change as promised, the old
// object refuses further use, and no item is lost or doubled.
TEST_F(AllOperations, SaveDeleteAndMoveKeepEveryItem) {
  // Delete(1) is expected to move items into this folder of the same store.
  const RDOFolderPtr deletedItems =
      Store("Personal Folders")->GetDefaultFolder(olFolderDeletedItems);
  for (const KindCase& kind : KindCases()) {
    SCOPED_TRACE(kind.messageClass.toStdString());
    // Save: the subject prefix of the removal, under the same identifier.
    RDOMailPtr item = FirstItem(kind);
    ASSERT_TRUE(item);
    const QString id = item->EntryID();
    // The prefix is added under the same identifier, and the subject later finds the item in
    // deleted items.
    const QString subject = QStringLiteral("DUPLICATE: ") + item->Subject();
    item->SetSubject(subject);
    item->Save();
    EXPECT_EQ(session_->GetMessageFromID(id)->Subject(), subject);
    // Only mail gets the UnRead flag, written as a bool and read back with the lower-case name.
    if (kind.messageClass == QLatin1String("IPM.Note")) {
      item->SetProperty(QStringLiteral("UnRead"), true);
      item->Save();
      EXPECT_TRUE(session_->GetMessageFromID(id)->Property(QStringLiteral("unread")).toBool());
    }

    // Delete(1): into the store's deleted-items folder.
    const int deletedBefore = deletedItems->Items()->Count();
    // After Delete(1) the old object and the old identifier both throw.
    item->Delete(1);
    EXPECT_THROW(item->Subject(), EVorError);
    EXPECT_THROW(session_->GetMessageFromID(id), EVorError);
    const RDOItemsPtr deleted = deletedItems->Items();
    // Exactly one more item; it is found by its prefixed subject, the last match winning if
    // several share it.
    ASSERT_EQ(deleted->Count(), deletedBefore + 1);
    RDOMailPtr inDeleted;
    for (int i = 1; i <= deleted->Count(); ++i)
      if (deleted->Item(i)->Subject() == subject) inDeleted = deleted->Item(i);
    ASSERT_TRUE(inDeleted);
    EXPECT_EQ(inDeleted->MessageClass(), kind.messageClass);
    // Delete(1) on an item already in deleted items throws, and the item stays there under its own
    // identifier.
    EXPECT_THROW(inDeleted->Delete(1), EVorError);
    EXPECT_EQ(session_->GetMessageFromID(inDeleted->EntryID())->Subject(), subject);

    // Move within the store, then across stores.
    for (const RDOFolderPtr& target :
         {Folder("Personal Folders", kind.sameStore), Folder("Archive", kind.otherFolder)}) {
      ASSERT_TRUE(target);
      const RDOMailPtr source = FirstItem(kind);
      ASSERT_TRUE(source);
      const QString sourceId = source->EntryID();
      const QString sourceSubject = source->Subject();
      const RDOMailPtr moved = source->Move(target);
      SCOPED_TRACE(target->FolderPath().toStdString());
      EXPECT_EQ(moved->Subject(), sourceSubject);
      EXPECT_EQ(moved->Parent()->EntryID(), target->EntryID());
      EXPECT_EQ(moved->StoreID(), target->StoreID());
      EXPECT_EQ(session_->GetMessageFromID(moved->EntryID(), target->StoreID())->Subject(),
                sourceSubject);
      // The source object and its identifier both stop working once moved.
      EXPECT_THROW(source->Subject(), EVorError);
      EXPECT_THROW(session_->GetMessageFromID(sourceId), EVorError);
    }
  }
  // A store's root folder is refused as a move target.
  EXPECT_THROW(FirstItem(KindCases()[0])->Move(Store("Archive")->RootFolder()), EVorError);
  // The deleted item still sits in deleted items and the moved ones in their targets, so the total
  // stays kSampleItems with no identifier repeated.
  const std::vector<ItemRef> all = AllItems(session_);
  QSet<QString> ids;
  for (const ItemRef& ref : all) ids.insert(ref.item->EntryID());
  EXPECT_EQ(all.size(), size_t(kSampleItems));
  EXPECT_EQ(ids.size(), kSampleItems);
}

// SaveAs writes escaped HTML of each kind; Display opens a window of its own, which the
// user closes, and which goes with the session at the latest.
TEST_F(AllOperations, SaveAsAndDisplayEachKind) {
  // Tags, an ampersand and double quotes, all of which must come out escaped in the HTML.
  const QString markup = QStringLiteral("<b>bold</b> & \"quoted\"");
  // Counts only visible top-level widgets named ItemWindow, so a closed window drops out even
  // before it is deleted.
  auto itemWindows = [] {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == QLatin1String("ItemWindow") && widget->isVisible())
        windows << widget;
    return windows;
  };
  for (const KindCase& kind : KindCases()) {
    SCOPED_TRACE(kind.messageClass.toStdString());
    const RDOMailPtr item = FirstItem(kind);
    ASSERT_TRUE(item);
    const bool contact = kind.messageClass == QLatin1String("IPM.Contact");
    // Contacts take the markup in FullName and the other kinds in Subject.
    item->SetProperty(contact ? QStringLiteral("FullName") : QStringLiteral("Subject"), markup);
    item->Save();
    const QString path = temp_->path() + QStringLiteral("/preview.htm");
    item->SaveAs(path, olHTML);
    const QString html = QString::fromUtf8(ReadFile(path));
    // The file must hold the escaped form and never the raw tags.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp;")))
        << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>bold</b>")));
    // Format 0 is refused.
    EXPECT_THROW(item->SaveAs(path, 0), EVorError);

    // Display opens exactly one window per call; for kinds other than contacts its title is the
    // subject as written, unescaped.
    item->Display();
    const QList<QWidget*> windows = itemWindows();
    ASSERT_EQ(windows.size(), 1);
    if (!contact) {
      EXPECT_EQ(windows[0]->windowTitle(), markup);
    }
    windows[0]->close();
    // Deferred deletes are flushed after close so no window lingers into the next kind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(itemWindows().isEmpty());
  }
  // Two windows at once, one mail and one contact, both of which must go when the session is
  // released.
  FirstItem(KindCases()[0])->Display();
  FirstItem(KindCases()[2])->Display();
  EXPECT_EQ(itemWindows().size(), 2);
  session_.reset();
  EXPECT_TRUE(itemWindows().isEmpty());
}

// Answers the folder picker from inside its modal loop, once it is up.
class PickerAnswer {
 public:
  // A 10 ms repeating timer is served by the picker's modal event loop; each tick looks for an
  // active modal QDialog with a FolderTree child, and stops the timer before answering so the
  // answer runs only once. The object must stay alive for the whole PickFolder call.
  explicit PickerAnswer(std::function<void(QDialog&, QTreeWidget&)> answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this, answer = std::move(answer)] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      auto* tree = dialog ? dialog->findChild<QTreeWidget*>(QStringLiteral("FolderTree")) : nullptr;
      if (!tree) return;
      timer_.stop();
      answer(*dialog, *tree);
    });
    timer_.start(10);
  }

 private:
  // Owned here, so it stops when the PickerAnswer goes out of scope.
  QTimer timer_;
};

// The folder picker, driven as a user would: a folder chosen with OK, then a cancel.
TEST_F(AllOperations, PickFolderGivesTheChosenFolderOrNothing) {
  {
    // Several folders are named Contacts, so the one whose parent node reads Archive is selected
    // before OK is clicked.
    const PickerAnswer chooseArchiveContacts([](QDialog& dialog, QTreeWidget& tree) {
      const auto found =
          tree.findItems(QStringLiteral("Contacts"), Qt::MatchExactly | Qt::MatchRecursive);
      for (QTreeWidgetItem* node : found)
        if (node->parent() && node->parent()->text(0) == QLatin1String("Archive"))
          tree.setCurrentItem(node);
      dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Blocks in the modal loop until the timer's answer closes the dialog.
    const RDOFolderPtr chosen = session_->PickFolder();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->FolderPath(), StoreFolderPath("Archive", "Contacts"));
    EXPECT_EQ(chosen->DefaultItemType(), olContactItem);
  }
  // Declared after the inner scope ends, so the first answer's timer is already gone; rejecting
  // the dialog must yield nullptr.
  const PickerAnswer cancel([](QDialog& dialog, QTreeWidget&) { dialog.reject(); });
  EXPECT_EQ(session_->PickFolder(), nullptr);
}

// Logon through the library: no profile gives the standard store, a bad one a clear error.
TEST(LibraryLogon, MissingProfileCreatesTheStandardStoreAndABadOneThrowsNamingIt) {
  // No fixture, so the profile path is chosen here; it lies in a subdirectory that does not yet
  // exist, which Logon must create along with the file.
  const QTemporaryDir dir(TestBaseDir() + QStringLiteral("/logon-XXXXXX"));
  const QString profile = dir.path() + QStringLiteral("/vorre/profile.ini");
  qputenv("VORRE_PROFILE", QFile::encodeName(profile));
  {
    const RDOSessionPtr session = RedemptionLoader.new_RDOSession();
    session->Logon();
    // A single store with the eight standard folders, compared by name and default item type.
    ASSERT_EQ(session->Stores()->Count(), 1);
    const RDOStorePtr store = session->Stores()->Item(1);
    EXPECT_EQ(store->Name(), QStringLiteral("Personal Folders"));
    std::map<QString, int> types;
    const RDOFoldersPtr folders = store->RootFolder()->Folders();
    for (RDOFolderPtr folder = folders->GetFirst(); folder; folder = folders->GetNext())
      types[folder->Name()] = folder->DefaultItemType();
    const std::map<QString, int> standard = {
        {"Inbox", olMailItem},           {"Sent Items", olMailItem},  {"Deleted Items", olMailItem},
        {"Calendar", olAppointmentItem}, {"Contacts", olContactItem}, {"Tasks", olTaskItem},
        {"Journal", olJournalItem},      {"Notes", olNoteItem}};
    EXPECT_EQ(types, standard);
    EXPECT_EQ(store->GetDefaultFolder(olFolderDeletedItems)->Name(),
              QStringLiteral("Deleted Items"));
    EXPECT_TRUE(QFile::exists(profile));
  }
  // Each bad profile must make Logon throw with a message naming the profile path and the given
  // line.
  const struct {
    QByteArray text;
    QString mentions;
  } bad[] = {
      {"[Store1]\nName=A\n", "line 1"},
      {"[Store1]\nName=A\nPath=/tmp\nKind=two\n", "line 4"},
      {"# comment\nName=A\n", "line 2"},
  };
  for (const auto& [text, mentions] : bad) {
    WriteFile(profile, text);
    const RDOSessionPtr session = RedemptionLoader.new_RDOSession();
    try {
      session->Logon();
      ADD_FAILURE() << "no error for " << text.constData();
    } catch (const EVorError& e) {
      EXPECT_TRUE(e.Message().contains(profile)) << e.what();
      EXPECT_TRUE(e.Message().contains(mentions)) << e.what();
    }
    // After a failed Logon the session refuses further use.
    EXPECT_THROW(session->Stores(), EVorError);
  }
  // A profile that cannot be read as a file (root reads any plain file).
  QFile::remove(profile);
  // A directory with the profile's own name replaces the file.
  QDir().mkpath(profile);
  const RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  try {
    session->Logon();
    ADD_FAILURE() << "no error for a directory as the profile";
  } catch (const EVorError& e) {
    EXPECT_TRUE(e.Message().contains(profile)) << e.what();
  }
}

}  // namespace
