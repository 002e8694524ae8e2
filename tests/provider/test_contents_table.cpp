// The contents table: the one query form it accepts, its fixed column set, and rows that
// read the same whether the index or the files answer them.
#include <gtest/gtest.h>
#include <QFile>

#include "ContentsTable.h"
#include "LocalStore.h"
#include "index/ItemIndex.h"
#include "index/TableColumns.h"
#include "index/TableQuery.h"
#include "index/TableRecordset.h"
#include "support/StoreFixture.h"

namespace {

// The column name with its quotes, as a query writes it; the column set must hold it second, right
// after EntryID.
const QString kLongTermId =
    QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");

// An accepted query returns its column names in the order written, and keywords match in any case
// with any run of whitespace. Every other shape must throw EVorError whose message names the one
// accepted form: a star, empty or missing columns, extra clauses, other tables, and missing spaces
// around keywords.
TEST(TableQuery, AcceptsOnlySelectColumnsFromFolder) {
  struct Case {
    const char* sql;
    QStringList columns;  // empty: refused
  };
  // A name outside the column set, such as NoSuchField, still parses; it is the recordset that
  // refuses it, as AColumnOutsideTheSetFailsOnEveryRow shows.
  const Case cases[] = {
      {"SELECT Subject from Folder", {"Subject"}},
      {"SELECT Body,CreationTime,EntryID,LastModificationTime,Size,Subject,"
       "\"http://schemas.microsoft.com/mapi/proptag/0x66700102\" from Folder",
       {"Body", "CreationTime", "EntryID", "LastModificationTime", "Size", "Subject",
        "\"http://schemas.microsoft.com/mapi/proptag/0x66700102\""}},
      {"select  Subject , Body\nFROM folder ", {"Subject", "Body"}},
      {"SELECT NoSuchField from Folder", {"NoSuchField"}},
      {"DELETE from Folder", {}},
      {"SELECT * from Folder", {}},
      {"SELECT from Folder", {}},
      {"SELECT Subject from Folder; DROP TABLE items", {}},
      {"SELECT Subject from Folder WHERE 1=1", {}},
      {"SELECT Subject from Folders", {}},
      {"SELECT Subject from Other", {}},
      {"SELECT Subject,,Body from Folder", {}},
      {"SELECT Subject, from Folder", {}},
      {"SELECT Sub-ject from Folder", {}},
      {"SELECT \"open from Folder", {}},
      {"SELECT \"\" from Folder", {}},
      {"SELECTSubject from Folder", {}},
      {"SELECT Subject fromFolder", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.columns.isEmpty()) {
      try {
        ParseTableQuery(QString::fromUtf8(c.sql));
        // This line is reached only when parsing did not throw, so a query that should be refused
        // but parses is reported instead of passing silently.
        ADD_FAILURE() << "accepted";
      } catch (const EVorError& error) {
        EXPECT_TRUE(error.Message().contains("SELECT <columns> from Folder"));
      }
    } else {
      // Compared as QStringList, so the order and the spelling as written must both survive
      // parsing.
      EXPECT_EQ(ParseTableQuery(QString::fromUtf8(c.sql)), c.columns);
    }
  }
}

TEST(TableColumnSet, HoldsEveryComparableFieldOnceAndTheIdentifiersFirst) {
  QStringList names = ContentsTableColumns();
  EXPECT_EQ(names.value(0), "EntryID");
  EXPECT_EQ(names.value(1), kLongTermId);
  for (const char* name : {"Subject", "Body", "Attachments", "CreationTime", "Size", "FirstName",
                           "Start", "DueDate", "UnRead", "NoAging", "TotalWork"})
    EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
  // removeDuplicates returns how many entries it dropped, so zero shows that each name appears
  // once.
  EXPECT_EQ(names.removeDuplicates(), 0);
  // Lookup ignores case, so both spellings give the same column pointer; a name outside the set
  // gives nullptr.
  EXPECT_EQ(FindTableColumn("SUBJECT"), FindTableColumn("Subject"));
  EXPECT_EQ(FindTableColumn("HTMLBody"), nullptr);
}

TEST(TableColumnSet, TextIsCutTo255WithoutSplittingACharacter) {
  // Length counts UTF-16 code units: 300 letters are cut to 255, and a 10-letter text comes back
  // unchanged.
  EXPECT_EQ(CutTableText(QString(300, 'a')).size(), 255);
  EXPECT_EQ(CutTableText(QString(10, 'a')), QString(10, 'a'));
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two halves
  // 254 letters plus a surrogate pair make 256 units. Cutting at 255 would leave half of the pair,
  // so the whole character goes and 254 letters remain.
  const QString text = QString(254, 'a') + clef;
  EXPECT_EQ(CutTableText(text), QString(254, 'a'));
}

class ContentsTableTest : public ::testing::Test {
 protected:
  // The Inbox gets two mails and one event, and Contacts gets one single card plus one file
  // holding two cards. Rows therefore come from mail, calendar and card files, including a file
  // with several items.
  void SetUp() override {
    root_ = stores_.AddStore(QStringLiteral("Local"));
    const QString longBody = QString(300, 'x');
    // The S flag after ":2," marks this mail as read, while the second mail has no flags and reads
    // as unread. The headers feed the Importance, NoAging and Cc columns, and the 300-character
    // body tests the cut.
    PutMessage(root_ + "/Inbox", "1.M1:2,S",
               MakeMessage("Read one", longBody,
                           "Importance: high\nX-No-Aging: true\nCc: Dan <dan@example.org>\n"));
    PutMessage(root_ + "/Inbox", "2.M2:2,", MakeMessage("Unread one", "short"));
    WriteFile(root_ + "/Inbox/meeting.ics",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:e1\r\n"
              "SUMMARY:Meeting\r\nLOCATION:Room 1\r\nDTSTART:20240105T100000\r\n"
              "DTEND:20240105T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    MakeMaildir(root_ + "/Contacts");
    WriteFile(root_ + "/Contacts/jane.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\n"
              "EMAIL;TYPE=INTERNET:jane@example.org\r\nEND:VCARD\r\n");
    WriteFile(root_ + "/Contacts/book.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEND:VCARD\r\n");
    session_ = stores_.Logon();
    store_ = session_->Stores()->Item(1);
  }

  QString AllColumnsQuery() {
    // Asks for every column of the set, in set order, so the query covers the whole set.
    return QStringLiteral("SELECT ") + ContentsTableColumns().join(',') + " from Folder";
  }

  // Every cell of every row as text, the columns in set order.
  static std::vector<QStringList> Texts(Recordset& rows) {
    std::vector<QStringList> texts;
    // The recordset is walked to Eof, so it can be read through only once.
    for (; !rows.Eof(); rows.MoveNext()) {
      QStringList row;
      for (const QString& name : ContentsTableColumns()) row << rows.AsString(name);
      texts.push_back(row);
    }
    return texts;
  }

  TestStores stores_;
  QString root_;
  std::shared_ptr<LocalSession> session_;
  RDOStorePtr store_;
};

TEST_F(ContentsTableTest, ColumnsCarryTheDocumentedValues) {
  const RDOFolderPtr inbox = FolderByPath(store_, {"Inbox"});
  // The trailing space checks that whitespace after Folder is accepted.
  const RecordsetPtr rows = inbox->Items()->MAPITable()->ExecSQL(AllColumnsQuery() + " ");
  ASSERT_EQ(rows->RecordCount(), 3);
  EXPECT_EQ(rows->AsString("subject"), "Read one");
  // The 300-character body comes back cut to 255 characters.
  EXPECT_EQ(rows->AsString("Body"), QString(255, 'x'));
  EXPECT_EQ(rows->AsString(kLongTermId), inbox->Items()->Item(1)->EntryID());
  EXPECT_EQ(rows->AsString("EntryID"), inbox->Items()->Item(1)->EntryID());
  // Booleans read as text give "0" for false and "-1" for true, while Value gives the plain
  // QVariant bool.
  EXPECT_EQ(rows->AsString("UnRead"), "0");
  EXPECT_EQ(rows->AsString("NoAging"), "-1");
  EXPECT_EQ(rows->Value("NoAging"), QVariant(true));
  EXPECT_EQ(rows->AsString("Importance"), "2");
  // Cc gives only the display name, not the address.
  EXPECT_EQ(rows->AsString("Cc"), "Dan");
  EXPECT_EQ(rows->AsLargeInt("Size"), inbox->Items()->Item(1)->Size());
  EXPECT_EQ(rows->AsString("Location"), "");  // a mail has no location
  // The quoted change-key column must match the item's own ChangeKey.
  EXPECT_EQ(rows->AsString("\"vorre:ChangeKey\""), inbox->Items()->Item(1)->ChangeKey());
  rows->MoveNext();
  EXPECT_EQ(rows->AsString("UnRead"), "-1");
  rows->MoveNext();
  EXPECT_EQ(rows->AsString("Subject"), "Meeting");
  EXPECT_EQ(rows->AsString("Location"), "Room 1");
  EXPECT_EQ(rows->AsString("Cc"), "");  // an appointment has no Cc
  rows->MoveNext();
  EXPECT_TRUE(rows->Eof());
  // Once past the last row, both reading a cell and moving on throw.
  EXPECT_THROW(rows->AsString("Subject"), EVorError);
  EXPECT_THROW(rows->MoveNext(), EVorError);
}

TEST_F(ContentsTableTest, AColumnOutsideTheSetFailsOnEveryRow) {
  const RecordsetPtr rows = FolderByPath(store_, {"Inbox"})
                                ->Items()
                                ->MAPITable()
                                ->ExecSQL("SELECT Subject,HTMLBody,Subject from Folder");
  // HTMLBody is not in the set, so it is dropped, and the repeated Subject collapses into one
  // field.
  EXPECT_EQ(rows->FieldNames(), QStringList{"Subject"});
  for (; !rows->Eof(); rows->MoveNext()) {
    EXPECT_FALSE(rows->HasField("HTMLBody"));
    EXPECT_THROW(rows->AsString("HTMLBody"), EVorError);
    EXPECT_NO_THROW(rows->AsString("SUBJECT"));
  }
}

// The index and the files give the same text for every column of every row, cold and
// warm, so bypassing a locked index changes nothing the search sees; the change key too,
// which the index gives from the file's stamp or the part's digest without opening the
// item.
TEST_F(ContentsTableTest, IndexAndFilesAnswerAlike) {
  const auto local = std::dynamic_pointer_cast<LocalStore>(store_);
  std::vector<const TableColumn*> columns;
  for (const TableColumn& column : TableColumnSet()) columns.push_back(&column);
  for (const QString& folder : {QStringLiteral("Inbox"), QStringLiteral("Contacts")}) {
    SCOPED_TRACE(folder.toStdString());
    const QString relPath =
        std::dynamic_pointer_cast<LocalFolder>(FolderByPath(store_, {folder}))->RelPath();
    // FileRecordset reads every item straight from the files of the folder listing, and its texts
    // become the expected values.
    FileRecordset files(local, relPath, local->Listing(relPath), columns);
    const std::vector<QStringList> expected = Texts(files);
    ASSERT_FALSE(expected.empty());
    // The same index query runs twice, labelled cold and warm, and each pass must give exactly the
    // texts the files gave.
    for (const char* pass : {"cold", "warm"}) {
      SCOPED_TRACE(pass);
      const RecordsetPtr indexed = QueryItemIndex(local, relPath, columns);
      // QueryItemIndex may return null, which would end the test here instead of dereferencing it.
      ASSERT_TRUE(indexed);
      EXPECT_EQ(Texts(*indexed), expected);
    }
  }
}

}  // namespace
