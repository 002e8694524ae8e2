// The settings file: its layout, typed values, reloading, and what happens to files that
// cannot be read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <thread>

#include "VorError.h"
#include "config/XmlStorage.h"
#include "support/QtPrinters.h"

namespace {

// Fixture giving each test its own temporary folder. The settings file, any set-aside copies and
// any other files therefore start absent in every test, and the folder is removed when the fixture
// is destroyed.
class XmlStorageTest : public ::testing::Test {
 protected:
  // Path of the settings file inside the temporary folder. The file exists only once WriteFile has
  // run or a storage object has saved.
  QString FileName() const { return dir_.filePath("config.xml"); }
  // Writes raw bytes straight over the settings file, bypassing the storage. Tests use it to
  // hand-craft valid, odd or corrupted content before a storage object reads the file.
  void WriteFile(const QByteArray& data) {
    QFile file(FileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }
  // Returns the file's bytes, or an empty array when the file cannot be opened, so a missing file
  // and an empty one look the same here.
  QByteArray ReadFile() const {
    QFile file(FileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Lists the copies of the settings file that the storage set aside, matched by the
  // "config.xml.broken-" prefix. An empty list means no file was judged unreadable.
  QStringList BrokenFiles() const {
    return QDir(dir_.path()).entryList({"config.xml.broken-*"}, QDir::Files);
  }

  QTemporaryDir dir_;
};

// Runs a streaming parser over the whole document and reports whether it ended without a parse
// error. It does not check which element is the root.
bool IsWellFormed(const QByteArray& data) {
  QXmlStreamReader reader(data);
  while (!reader.atEnd()) reader.readNext();
  return !reader.hasError();
}

// Keys are backslash-separated segments, and each segment is expected as one nested element under
// the Configuration root, with the value as that element's text.
TEST_F(XmlStorageTest, KeysAreNestedElementsBelowTheRootAndEveryWriteIsSaved) {
  XmlStorage storage;
  storage.SetFileName(FileName());
  storage.WriteString("MainForm\\CLB\\EmailsCheckList\\Item0", "x");
  // Checked after the first write and before the others, so a single write must already leave a
  // saved file.
  EXPECT_TRUE(ReadFile().contains("<Configuration>"));
  storage.WriteInteger("MainForm\\ItemsVST\\Column0Width", 184);
  storage.WriteBoolean("MainForm\\DeleteRadio.Checked", true);

  const QByteArray data = ReadFile();
  EXPECT_TRUE(IsWellFormed(data));
  // Walks the document with a stack of open element names, so each non-whitespace text node is
  // reported with its full path. The first key's four segments below the root give
  // "Configuration/MainForm/CLB/EmailsCheckList/Item0=x".
  QXmlStreamReader reader(data);
  QStringList path;
  QStringList found;
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::StartElement) {
      path << reader.name().toString();
    } else if (reader.isEndElement()) {
      path.removeLast();
    } else if (reader.isCharacters() && !reader.isWhitespace()) {
      found << path.join('/') + "=" + reader.text().toString();
    }
  }
  // The expected list shows that integers are stored as decimal text and true booleans as the word
  // TRUE.
  EXPECT_EQ(found, QStringList({"Configuration/MainForm/CLB/EmailsCheckList/Item0=x",
                                "Configuration/MainForm/ItemsVST/Column0Width=184",
                                "Configuration/MainForm/DeleteRadio.Checked=TRUE"}));
}

// The first storage object is destroyed before the second one reads, so every value must come from
// the file rather than from memory.
TEST_F(XmlStorageTest, ValuesSurviveARestartExactly) {
  // Holds leading and trailing spaces, markup characters, both quote kinds, a non-ASCII letter, a
  // tab and both line-break styles. All of them must come back unchanged, CRLF included.
  const QString awkward = QString::fromUtf8("  <a&b> \"q\" 'é' tab\there\nline2\r\nline3  ");
  {
    XmlStorage storage;
    storage.SetFileName(FileName());
    storage.WriteString("A\\Text", awkward);
    storage.WriteString("A\\Empty", "");
    storage.WriteString("A\\Blank", " ");
    storage.WriteInteger("A\\Negative", -42);
    storage.WriteBoolean("A\\Off", false);
    // "A" is also the parent element of the keys written above, so one element must hold both its
    // own text and child elements.
    storage.WriteString("A", "value of a container");
  }
  XmlStorage storage;
  storage.SetFileName(FileName());
  EXPECT_EQ(storage.ReadString("A\\Text", "d"), awkward);
  // An empty string is a stored value: ValueExists reports it, and the default "d" is not returned
  // for it.
  EXPECT_TRUE(storage.ValueExists("A\\Empty"));
  EXPECT_EQ(storage.ReadString("A\\Empty", "d"), "");
  EXPECT_EQ(storage.ReadString("A\\Blank", "d"), " ");
  EXPECT_EQ(storage.ReadInteger("A\\Negative", 0), -42);
  EXPECT_FALSE(storage.ReadBoolean("A\\Off", true));
  EXPECT_EQ(storage.ReadString("A", "d"), "value of a container");
  EXPECT_EQ(storage.ReadString("A\\Missing", "d"), "d");
  EXPECT_FALSE(storage.ValueExists("A\\Missing"));
}

TEST_F(XmlStorageTest, CharactersXmlCannotCarryAreDroppedSoTheFileStaysReadable) {
  {
    XmlStorage storage;
    storage.SetFileName(FileName());
    // U+0001 and U+001F cannot appear in XML 1.0 text. The test expects both to be removed on
    // write, leaving "abc", rather than making the file unparsable.
    storage.WriteString("K", QString::fromUtf8("a\x01"
                                               "b\x1f"
                                               "c"));
  }
  EXPECT_TRUE(IsWellFormed(ReadFile()));
  XmlStorage storage;
  storage.SetFileName(FileName());
  EXPECT_EQ(storage.ReadString("K", "d"), "abc");
  // The file must still parse, so nothing may be set aside.
  EXPECT_TRUE(BrokenFiles().isEmpty());
}

// ElementName turns a key segment into an element name. Each disallowed character becomes one
// underscore, a leading digit or dash is replaced ("0starts" gives "_starts"), an empty segment
// becomes "_" and non-ASCII letters stay.
TEST(XmlStorageNames, WhiteSpaceAndInvalidCharactersBecomeUnderscores) {
  const struct {
    const char* segment;
    const char* element;
  } cases[] = {
      {"Column0Width", "Column0Width"},
      {"SearchMode.ItemIndex", "SearchMode.ItemIndex"},
      {"CheckedFolders-0A1B", "CheckedFolders-0A1B"},
      {"two words", "two_words"},
      {"tab\there", "tab_here"},
      {"a/b<c>", "a_b_c_"},
      {"0starts", "_starts"},
      {"-dash", "_dash"},
      {"", "_"},
      {"Größe", "Größe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XmlStorage::ElementName(QString::fromUtf8(c.segment)), QString::fromUtf8(c.element))
        << c.segment;
}

TEST_F(XmlStorageTest, KeysWithInvalidCharactersAreReadBackUnderTheSameName) {
  XmlStorage storage;
  storage.SetFileName(FileName());
  // The space and the "<" force both segments through the name conversion before anything is
  // saved.
  storage.WriteInteger("My Section\\a<b", 7);
  EXPECT_TRUE(ReadFile().contains("<My_Section>"));
  XmlStorage other;
  other.SetFileName(FileName());
  EXPECT_EQ(other.ReadInteger("My Section\\a<b", 0), 7);
  // Reads convert the key the same way as writes, so the original key and its converted spelling
  // address the same element. Distinct keys that differ only in converted characters therefore
  // share one value.
  EXPECT_EQ(other.ReadInteger("My_Section\\a_b", 0), 7);
}

TEST_F(XmlStorageTest, BooleansAcceptBothWordListsAndOtherValuesTakeTheDefault) {
  // Hand-written file mixing boolean words in several cases, non-boolean text, and well-formed and
  // malformed integers.
  WriteFile(
      "<Configuration><B>"
      "<t1>TRUE</t1><t2>yes</t2><t3>Y</t3><f1>FALSE</f1><f2>No</f2><f3>n</f3>"
      "<bad>maybe</bad><num>1</num><empty></empty>"
      "<i1> 12 </i1><i2>12abc</i2><i3>99999999999</i3><i4></i4>"
      "</B></Configuration>");
  XmlStorage storage;
  storage.SetFileName(FileName());
  // Boolean words are matched without regard to case: TRUE, yes and Y read as true, and FALSE, No
  // and n read as false.
  for (const char* key : {"B\\t1", "B\\t2", "B\\t3"}) EXPECT_TRUE(storage.ReadBoolean(key, false));
  for (const char* key : {"B\\f1", "B\\f2", "B\\f3"}) EXPECT_FALSE(storage.ReadBoolean(key, true));
  // Reading with both defaults shows that "maybe", "1", empty text and a missing element are not
  // booleans, so each returns whichever default is passed.
  for (const char* key : {"B\\bad", "B\\num", "B\\empty", "B\\absent"}) {
    EXPECT_TRUE(storage.ReadBoolean(key, true)) << key;
    EXPECT_FALSE(storage.ReadBoolean(key, false)) << key;
  }
  // Surrounding spaces are accepted for integers, so " 12 " gives 12.
  EXPECT_EQ(storage.ReadInteger("B\\i1", 5), 12);
  // Trailing letters, a number too large for the result, empty text and the word TRUE are not
  // integers, so each returns the default 5.
  for (const char* key : {"B\\i2", "B\\i3", "B\\i4", "B\\t1"})
    EXPECT_EQ(storage.ReadInteger(key, 5), 5) << key;
}

// The file holds an attribute and elements the storage never wrote; a save must carry them through
// unchanged.
TEST_F(XmlStorageTest, UnknownElementsAreKeptWhenOthersAreWritten) {
  WriteFile(
      "<?xml version=\"1.0\"?><Configuration><Other attr=\"1\"><Deep>kept</Deep></Other>"
      "<MainForm><Unknown>u</Unknown></MainForm></Configuration>");
  XmlStorage storage;
  storage.SetFileName(FileName());
  storage.WriteInteger("MainForm\\Known", 1);
  XmlStorage other;
  other.SetFileName(FileName());
  EXPECT_EQ(other.ReadString("Other\\Deep", ""), "kept");
  EXPECT_EQ(other.ReadString("MainForm\\Unknown", ""), "u");
  EXPECT_EQ(other.ReadInteger("MainForm\\Known", 0), 1);
  EXPECT_TRUE(BrokenFiles().isEmpty());
}

// Each case is a file that cannot be read as a settings document. The storage must rename it aside
// byte for byte, answer with defaults, and write a fresh well-formed file on the next write.
TEST_F(XmlStorageTest, AnUnreadableFileIsSetAsideAndDefaultsAreUsed) {
  const QByteArray good = "<Configuration><MainForm><K>5</K></MainForm></Configuration>";
  const struct {
    const char* what;
    QByteArray data;
  } cases[] = {
      {"truncated", good.left(good.size() - 20)},
      {"not XML", "this is not xml at all \x01\x02"},
      {"binary", QByteArray("\x00\xff\xfe\x00garbage", 11)},
      {"other root element", "<Settings><MainForm><K>5</K></MainForm></Settings>"},
      {"two roots", good + good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's set-aside copy, so exactly one copy is expected per case.
    for (const QString& name : BrokenFiles()) QFile::remove(dir_.filePath(name));
    WriteFile(c.data);
    XmlStorage storage;
    storage.SetFileName(FileName());
    // Returning the default 9 shows that the K=5 inside the bad content is ignored, even where K
    // parses before the error.
    EXPECT_EQ(storage.ReadInteger("MainForm\\K", 9), 9);
    const QStringList broken = BrokenFiles();
    ASSERT_EQ(broken.size(), 1);
    QFile aside(dir_.filePath(broken.first()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), c.data);  // kept as it was
    storage.WriteInteger("MainForm\\K", 3);
    EXPECT_TRUE(IsWellFormed(ReadFile()));
    // The write saves a new file instead of setting the file aside again, so the count stays at
    // one.
    EXPECT_EQ(BrokenFiles().size(), 1);
  }
}

TEST_F(XmlStorageTest, AnEmptyFileIsSimplyAFreshStart) {
  // Whitespace-only content is treated like a missing file: defaults are used, the write succeeds,
  // and no copy is set aside.
  WriteFile("  \n");
  XmlStorage storage;
  storage.SetFileName(FileName());
  EXPECT_EQ(storage.ReadInteger("K", 4), 4);
  storage.WriteInteger("K", 1);
  EXPECT_TRUE(BrokenFiles().isEmpty());
}

TEST_F(XmlStorageTest, AFileChangedByAnotherCopyIsReadAgainAndItsValuesKept) {
  // Two storage objects on one file stand for two running copies of the program; each must pick up
  // the other's saves.
  XmlStorage first, second;
  first.SetFileName(FileName());
  second.SetFileName(FileName());
  first.WriteString("MainForm\\A", "1");
  // second reads a value that only first wrote, so a read must look at the file as it is now.
  EXPECT_EQ(second.ReadString("MainForm\\A", ""), "1");
  second.WriteString("MainForm\\B", "2");
  first.WriteString("MainForm\\C", "3");  // reloads first, so B stays
  second.WriteString("MainForm\\A", "changed");
  XmlStorage third;
  third.SetFileName(FileName());
  // A fresh object sees all three keys, so no copy's save overwrote another's keys with an older
  // view of the file.
  EXPECT_EQ(third.ReadString("MainForm\\A", ""), "changed");
  EXPECT_EQ(third.ReadString("MainForm\\B", ""), "2");
  EXPECT_EQ(third.ReadString("MainForm\\C", ""), "3");
  // first also sees second's later change on a plain read, not only on a write.
  EXPECT_EQ(first.ReadString("MainForm\\A", ""), "changed");
}

TEST_F(XmlStorageTest, AFileThatCannotBeWrittenFailsTheWriteButKeepsTheValueAndTheProgram) {
  // A plain file where the folder should be: no write can succeed, whoever runs the test.
  const QString folder = dir_.filePath("settings");
  XmlStorage storage;
  storage.SetFileName(folder + "/config.xml");
  // The folder exists for the first write and is then replaced by a plain file of the same name.
  ASSERT_TRUE(QDir().mkpath(folder));
  storage.WriteInteger("K", 1);
  ASSERT_TRUE(QDir(folder).removeRecursively());
  {
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(storage.ReadInteger("K", 0), 0);  // the file is gone
  // A failed save throws EVorError, but the value stays in memory, so the next read returns 2
  // although nothing reached disk.
  EXPECT_THROW(storage.WriteInteger("K", 2), EVorError);
  EXPECT_EQ(storage.ReadInteger("K", 0), 2);
  ASSERT_TRUE(QFile::remove(folder));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Once the folder exists again, the next write saves the whole in-memory state, which a separate
  // object then reads back.
  storage.WriteInteger("K", 3);
  XmlStorage other;
  other.SetFileName(folder + "/config.xml");
  EXPECT_EQ(other.ReadInteger("K", 0), 3);
}

TEST(XmlStorageFolder, AMissingFolderGivesDefaultsAndFailingWrites) {
  QTemporaryDir dir;
  XmlStorage storage;
  // None of the folders exist, so reads fall back to defaults.
  storage.SetFileName(dir.filePath("no/such/folder/config.xml"));
  EXPECT_EQ(storage.ReadString("K", "d"), "d");
  // As in the test above, the write throws but keeps the value in memory for later reads.
  EXPECT_THROW(storage.WriteString("K", "v"), EVorError);
  EXPECT_EQ(storage.ReadString("K", "d"), "v");
}

TEST_F(XmlStorageTest, TwoCopiesWritingAtOnceNeverLeaveABrokenFile) {
  // Each thread stands for a running copy of the program with its own storage object.
  auto writer = [this](const QString& name) {
    XmlStorage storage;
    storage.SetFileName(FileName());
    // Sixty writes per thread, interleaved with reads so that each object keeps reloading the file
    // the other thread is saving.
    for (int i = 0; i < 60; ++i) {
      storage.WriteInteger("MainForm\\" + name + "\\Counter", i);
      (void)storage.ReadString("MainForm\\Other", "");
    }
  };
  std::thread first(writer, "First"), second(writer, "Second");
  first.join();
  second.join();
  EXPECT_TRUE(IsWellFormed(ReadFile()));
  EXPECT_TRUE(BrokenFiles().isEmpty());
  // The folder must hold config.xml alone: no set-aside copy and no other file left behind by
  // saving.
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files) == QStringList{"config.xml"});
  XmlStorage storage;
  storage.SetFileName(FileName());
  // The last write of each copy reloaded the other's file first; whichever saved last
  // kept its own final value.
  EXPECT_TRUE(storage.ReadInteger("MainForm\\First\\Counter", -1) == 59 ||
              storage.ReadInteger("MainForm\\Second\\Counter", -1) == 59);
}

TEST_F(XmlStorageTest, AnUpdateBracketSavesOnceAtItsEnd) {
  XmlStorage storage;
  storage.SetFileName(FileName());
  // Batch defers saving until the callback returns. Inside it, fifty writes leave no file on disk;
  // afterwards a single save makes every value visible to another object.
  storage.Batch([&] {
    for (int i = 0; i < 50; ++i) storage.WriteInteger(QString("L\\Item%1").arg(i), i);
    EXPECT_FALSE(QFile::exists(FileName()));
  });
  XmlStorage other;
  other.SetFileName(FileName());
  EXPECT_EQ(other.ReadInteger("L\\Item49", 0), 49);
}

}  // namespace
