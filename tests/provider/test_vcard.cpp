// The vCard reader and writer on the corpus of real cards and on small cards of each version.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <chrono>
#include <cstdlib>
#include <future>

#include "OleDate.h"
#include "VorError.h"
#include "vcard/ContactCard.h"
#include "vcard/VCardLine.h"

namespace {

// Tests the contact card reader and writer. Every file in the vcard and ical corpus folders is
// parsed under a deadline, checked to write back byte for byte, read for every listed property,
// then written to and parsed again. The line scanner is checked against the full line splitter on
// hand-made edge cases and on the corpus. Small 2.1, 3.0 and 4.0 cards check charsets,
// quoted-printable, folding, removal of lines, open cards and the Subject rule. Most writing tests
// parse the serialized bytes again, so one check covers both the card in memory and the written
// file.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened yields empty bytes, which Parse refuses with EVorError (see the
  // refusal test), so the corpus test handles it like any other bad input.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QString Corpus(const QString& relative) {
  // QUILLOW_CORPORA_DIR is a string literal joined to "/" at compile time, so the result is always
  // that directory plus the relative path.
  return QStringLiteral(QUILLOW_CORPORA_DIR "/") + relative;
}

ContactCard ParseCorpus(const QString& name) {
  // The name follows the folder's trailing slash, e.g. "gmail-list.vcf" becomes
  // "<corpora>/vcard/gmail-list.vcf"; a missing file parses empty bytes and throws.
  return ContactCard::Parse(ReadFile(Corpus(QStringLiteral("vcard/")) + name));
}

// Expected dates are local wall-clock times, midnight unless hour and minute are given, so tests
// that write a value and read it back do not depend on the zone the machine runs in.
double LocalDate(int y, int m, int d, int h = 0, int min = 0) {
  return ToOleDate(QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime));
}

// Every text property a contact carries in its card.
const QStringList& TextProperties() {
  // Built once on the first call by an immediately invoked lambda; function-local static
  // initialisation is thread-safe, which matters because the corpus test calls this from a
  // std::async thread.
  static const QStringList names = [] {
    QStringList list = {"FullName",
                        "FirstName",
                        "LastName",
                        "MiddleName",
                        "Title",
                        "Suffix",
                        "CompanyName",
                        "Department",
                        "JobTitle",
                        "NickName",
                        "FileAs",
                        "Body",
                        "WebPage",
                        "IMAddress",
                        "Email1Address",
                        "Email2Address",
                        "Email3Address",
                        "Email1DisplayName",
                        "Email2DisplayName",
                        "Email3DisplayName",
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
                        "BillingInformation",
                        "Companies",
                        "ConversationIndex",
                        "ConversationTopic",
                        "Mileage",
                        "Subject"};
    // Each of the four addresses adds its whole-address name (the empty part) and six part names,
    // e.g. "HomeAddress" and "HomeAddressStreet". That is 28 names after the 45 listed above.
    for (const char* address : {"BusinessAddress", "HomeAddress", "OtherAddress", "MailingAddress"})
      for (const char* part :
           {"", "Street", "City", "State", "PostalCode", "Country", "PostOfficeBox"})
        list.append(QLatin1String(address) + QLatin1String(part));
    return list;
  }();
  return names;
}

// These are kept apart from the text list because the write test gives each of them a value of its
// own type (date, number, boolean or a category string) rather than generated text.
const QStringList& OtherProperties() {
  static const QStringList names = {
      "Categories", "Birthday",    "Anniversary", "CreationTime", "LastModificationTime",
      "Importance", "Sensitivity", "UnRead",      "NoAging"};
  return names;
}

// Runs the step on another thread and ends the whole program if it does not come back:
// a parser that hangs on bad input must not leave the test waiting for the CTest timeout.
template <typename Step>
void WithinDeadline(const QString& what, Step step) {
  // std::launch::async forces a new thread so wait_for can really time out; a deferred launch
  // would report deferred instead and never run the step concurrently.
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    fprintf(stderr, "hang on %s\n", qPrintable(what));
    // _Exit ends the process without destructors or atexit handlers. Returning instead would run
    // the future's destructor, which waits for the hung thread, and the test would wait anyway.
    std::_Exit(1);
  }
  // get() rethrows on this thread any exception the step let escape; failed gtest expectations
  // inside the step are recorded by gtest itself.
  done.get();
}

QStringList CorpusFiles() {
  QStringList files;
  for (const char* folder : {"vcard", "ical"}) {
    QDir dir(Corpus(QLatin1String(folder)));
    // QDir::Files skips subfolders and QDir::Name sorts, so files run in a fixed order. Files from
    // the ical folder go through the same checks, where a refusal by EVorError is accepted.
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
      files.append(dir.filePath(name));
  }
  return files;
}

// N carries raw Latin-1 bytes, FN is quoted-printable UTF-8 broken by a soft line break, and NOTE
// encodes a line break as =0D=0A, which reads back as "\n". The X-UNKNOWN-THING line must survive
// any write.
const QByteArray kCard21 =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;;Dr.;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Dr. J=C3=BCrgen M=C3=BC=\r\n"
    "ller\r\n"
    "TEL;WORK;VOICE:+49 30 1234\r\n"
    "TEL;CELL:+49 170 5555\r\n"
    "EMAIL;INTERNET:juergen@example.de\r\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE:First line=0D=0ASecond line\r\n"
    "X-UNKNOWN-THING;FOO=bar:keep me\r\n"
    "END:VCARD\r\n";

// Two cards in one file. Reads and writes act on the first, Anna Smith, and the write test expects
// the second to come out unchanged at the end. It has no EMAIL lines, so Email1Address reads
// empty.
const QByteArray kCard30 =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Smith;Anna;;;\r\n"
    "FN:Anna Smith\r\n"
    "X-UNKNOWN-THING;FOO=bar:keep me\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "FN:Second Card\r\n"
    "END:VCARD\r\n";

// Bare LF line ends instead of CRLF, and no N line.
const QByteArray kCard40 =
    "BEGIN:VCARD\n"
    "VERSION:4.0\n"
    "FN:Li Wei\n"
    "X-UNKNOWN-THING;FOO=bar:keep me\n"
    "END:VCARD\n";

}  // namespace

TEST(ContactCardCorpus, EveryFileParsesOrIsRefusedWithoutCrash) {
  for (const QString& path : CorpusFiles()) {
    SCOPED_TRACE(path.toStdString());
    WithinDeadline(path, [&] {
      SCOPED_TRACE(path.toStdString());  // traces belong to the thread that asserts
      const QByteArray bytes = ReadFile(path);
      try {
        ContactCard card = ContactCard::Parse(bytes);
        // Parsing and serializing without a write must reproduce the input exactly, whatever its
        // folds, line ends or encodings.
        EXPECT_EQ(card.Serialize(), bytes) << "an unchanged card is written back byte for byte";
        // The values are discarded: every read is only required not to crash, throw or hang on odd
        // cards.
        for (const QString& name : TextProperties() + OtherProperties()) (void)card.Read(name);
        (void)card.MessageClass();
        // One slot from the email set and one address part are written into every corpus card, and
        // must read back after reparsing whatever shape the card had.
        card.Write(QStringLiteral("Email3Address"), QStringLiteral("added@example.org"));
        card.Write(QStringLiteral("HomeAddressCity"), QStringLiteral("Springfield"));
        const ContactCard again = ContactCard::Parse(card.Serialize());
        EXPECT_EQ(again.Read(QStringLiteral("Email3Address")).toString(), "added@example.org");
        EXPECT_EQ(again.Read(QStringLiteral("HomeAddressCity")).toString(), "Springfield");
      } catch (const EVorError&) {
        // a file without any card is refused; that is all bad input may cause
      }
    });
  }
}

// Finding the cards of a file scans its lines without building them: every line must end
// where the whole reader ends it, with the same name and value, whatever the folds, soft
// line breaks, quotes and parameters.
TEST(ContactCardLines, TheScanFindsTheLinesTheReaderFinds) {
  // The cases cover folds by space and tab, quoted-printable soft breaks under several parameter
  // spellings, quoted parameters holding ';' and ':', grouped names, malformed names, blank lines,
  // input ending in '=' and empty input. The test fixes no answer for any case; it only requires
  // the scan and the splitter to agree.
  QList<QByteArray> inputs = {
      kCard21,
      kCard40,
      "BEGIN:VCARD\r\nFN:Folded\r\n  name\r\n\tand more\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb=\r\n c\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\nNOTE;quoted-printable:soft=\nbreak\nEND:VCARD\n",
      "BEGIN:VCARD\nNOTE;ENCODING=BASE64;QUOTED-PRINTABLE:no=\nbreak\nEND:VCARD\n",
      "BEGIN:VCARD\nNOTE;BASE64;ENCODING=QUOTED-PRINTABLE:no=\nbreak\nEND:VCARD\n",
      "BEGIN:VCARD\nNOTE;TYPE=WORK;encoding = \"Quoted-Printable\" , 8bit:yes=\nbreak=\n",
      "BEGIN:VCARD\nNOTE;X=\"a;b:c\";ENCODING=QUOTED-PRINTABLE:q=\n:r\nEND:VCARD",
      "BEGIN;ENCODING=QUOTED-PRINTABLE:VCA=\r\nRD\r\nFN:x\r\nend:vcard\r\n",
      "item1.EMAIL;TYPE=INTERNET:a@b\r\nitem1.X-ABLabel:home\r\nEM AIL:bad\r\n",
      " leading fold\r\nno colon here\r\n\r\n\r\r\n:empty name\r\n.:dot\r\nA.:x\r\n",
      "NOTE;ENCODING=QUOTED-PRINTABLE:ends=",
      "NOTE;X=\"a;ENCODING=QUOTED-PRINTABLE;b\":quoted=\nnot soft\n",
      "NOTE;ENCODING=QUOTED-PRINTABLE;:x=\n;\n\"open quote;ENCODING=QUOTED-PRINTABLE:y=\nz\n",
      "",
  };
  // Corpus files are added so the agreement is also checked on real cards.
  for (const QString& path : CorpusFiles()) inputs.append(ReadFile(path));
  for (const QByteArray& bytes : inputs) {
    SCOPED_TRACE(bytes.left(80).toStdString());
    const std::vector<vcard::ContentLine> lines = vcard::SplitContentLines(bytes);
    // at counts the split lines consumed so far; end is the running sum of their raw sizes. For
    // kCard21 the first raw line "BEGIN:VCARD\r\n" is 13 bytes, so the scan's first lineEnd must
    // be 13. This also requires the raw pieces to cover the input back to back from offset 0.
    size_t at = 0;
    qsizetype end = 0;
    vcard::ScanContentLines(bytes,
                            [&](qsizetype lineEnd, QByteArrayView name, QByteArrayView value) {
                              // ASSERT inside the callback only returns from the lambda, so an
                              // extra scanned line fails here again on each later call; the count
                              // check after the scan reports too few lines.
                              ASSERT_LT(at, lines.size());
                              const vcard::ContentLine& line = lines[at++];
                              end += line.raw.size();
                              EXPECT_EQ(lineEnd, end);
                              // The scan hands the name as written while the splitter's name is
                              // compared upper-cased, so "end:vcard" must match "END:VCARD".
                              EXPECT_EQ(name.toByteArray().toUpper(), line.name);
                              EXPECT_EQ(value.toByteArray(), line.value);
                            });
    EXPECT_EQ(at, lines.size());
  }
}

// One expected property value in one corpus file; value holds text, or a double that is compared
// as an OLE date.
struct CorpusExpectation {
  const char* file;
  const char* property;
  QVariant value;
};

TEST(ContactCardCorpus, ReadsNamesAddressesAndNumbersOfRealCards) {
  const CorpusExpectation cases[] = {
      {"gmail-list.vcf", "FirstName", "Arnold"},
      {"gmail-list.vcf", "LastName", "Smith"},
      {"gmail-list.vcf", "Email1Address", "asmithk@gmail.com"},
      {"rfc2426-example.vcf", "FullName", "Frank Dawson"},
      {"rfc2426-example.vcf", "CompanyName", "Lotus Development Corporation"},
      {"rfc2426-example.vcf", "BusinessTelephoneNumber", "+1-919-676-9515"},
      {"rfc2426-example.vcf", "BusinessFaxNumber", "+1-919-676-9564"},
      {"rfc2426-example.vcf", "Email1Address", "Frank_Dawson@Lotus.com"},
      {"rfc2426-example.vcf", "Email2Address", "fdawson@earthlink.net"},
      {"rfc2426-example.vcf", "BusinessAddressStreet", "6544 Battleford Drive"},
      {"rfc2426-example.vcf", "BusinessAddressCity", "Raleigh"},
      {"rfc2426-example.vcf", "BusinessAddressPostalCode", "27613-3502"},
      {"rfc2426-example.vcf", "BusinessAddressCountry", "U.S.A."},
      {"rfc2426-example.vcf", "BusinessAddress",
       "6544 Battleford Drive\nRaleigh, NC 27613-3502\nU.S.A."},
      {"rfc2426-example.vcf", "WebPage", "http://home.earthlink.net/~fdawson"},
      {"John_Doe_EVOLUTION.vcf", "MiddleName", "Richter, James"},
      {"John_Doe_EVOLUTION.vcf", "Title", "Mr."},
      {"John_Doe_EVOLUTION.vcf", "Suffix", "Sr."},
      {"John_Doe_EVOLUTION.vcf", "FileAs", "Doe, John"},
      {"John_Doe_EVOLUTION.vcf", "Subject", "Mr. John Richter, James Doe Sr."},
      {"John_Doe_EVOLUTION.vcf", "MobileTelephoneNumber", "905-666-1234"},
      {"John_Doe_EVOLUTION.vcf", "BusinessTelephoneNumber", "905-555-1234"},
      {"John_Doe_EVOLUTION.vcf", "HomeAddressPostOfficeBox", "ASB-123"},
      {"John_Doe_EVOLUTION.vcf", "HomeAddressCountry", "United States of America"},
      {"John_Doe_EVOLUTION.vcf", "Department", "Accounting"},
      {"John_Doe_EVOLUTION.vcf", "IMAddress", "johnny5@aol.com"},
      {"John_Doe_EVOLUTION.vcf", "Birthday", LocalDate(1980, 3, 22)},
      {"John_Doe_EVOLUTION.vcf", "Anniversary", LocalDate(1980, 3, 22)},
      {"John_Doe_EVOLUTION.vcf", "LastModificationTime",
       ToOleDate(QDateTime(QDate(2012, 3, 5), QTime(13, 32, 54), QTimeZone::utc()))},
      {"John_Doe_IPHONE.vcf", "Email1Address", "john.doe@ibm.com"},
      {"John_Doe_IPHONE.vcf", "AssistantTelephoneNumber", "905-222-1234"},
      {"John_Doe_IPHONE.vcf", "HomeFaxNumber", "905-888-1234"},
      {"John_Doe_IPHONE.vcf", "BusinessFaxNumber", "905-999-1234"},
      {"John_Doe_IPHONE.vcf", "PagerNumber", "905-111-1234"},
      {"John_Doe_IPHONE.vcf", "HomeTelephoneNumber", "905-666-1234"},
      {"John_Doe_IPHONE.vcf", "BusinessAddressStreet", "Street4\nBuilding 6\nFloor 8"},
      {"John_Doe_IPHONE.vcf", "MailingAddressCity", "New York"},
      {"John_Doe_IPHONE.vcf", "WebPage", "http://www.ibm.com"},
      {"John_Doe_GMAIL.vcf", "Anniversary", LocalDate(1975, 3, 1)},
      {"rfc6350-example.vcf", "Suffix", "ing. jr,M.Sc."},
      {"rfc6350-example.vcf", "BusinessTelephoneNumber", "+1-418-656-9254;ext=102"},
      {"rfc6350-example.vcf", "MobileTelephoneNumber", "+1-418-262-6501"},
      {"rfc6350-example.vcf", "BusinessAddressStreet", "Suite D2-630\n2875 Laurier"},
      {"rfc6350-example.vcf", "Birthday", 0.0},
      {"rfc6350-example.vcf", "Anniversary",
       ToOleDate(QDateTime(QDate(2009, 8, 8), QTime(14, 30), QTimeZone(-5 * 3600)))},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf", "Email3Address",
       "additional-email1@company.com"},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf", "Categories",
       "category1, category2, category3"},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf", "Body",
       "This is the notes field.\nSecond Line\n\nFourth Line\nYou can put anything in the "
       "\"note\" field; even curse words."},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf", "BusinessAddressStreet",
       "222 Broadway\nSuite 100"},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf", "HomeTelephoneNumber",
       "555-555-2222"},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf", "OtherFaxNumber", "555-555-3333"},
  };
  for (const CorpusExpectation& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.property);
    // Each case parses its file anew, so a read cannot be affected by an earlier case.
    const QVariant value = ParseCorpus(QLatin1String(c.file)).Read(QLatin1String(c.property));
    // Doubles are compared with SameOleDate instead of ==, and a failure prints the date actually
    // read in ISO form; every other value is compared as text.
    if (c.value.typeId() == QMetaType::Double)
      EXPECT_TRUE(SameOleDate(value.toDouble(), c.value.toDouble()))
          << FromOleDate(value.toDouble()).toString(Qt::ISODate).toStdString();
    else
      EXPECT_EQ(value.toString(), c.value.toString());
  }
}

TEST(ContactCard, ReadsQuotedPrintableAndCharsetsOfVersion21) {
  const ContactCard card = ContactCard::Parse(kCard21);
  EXPECT_EQ(card.Read("LastName").toString(), QString::fromUtf8("Müller"));
  EXPECT_EQ(card.Read("FirstName").toString(), QString::fromUtf8("Jürgen"));
  EXPECT_EQ(card.Read("FullName").toString(), QString::fromUtf8("Dr. Jürgen Müller"));
  EXPECT_EQ(card.Read("Body").toString(), "First line\nSecond line");
  EXPECT_EQ(card.Read("BusinessTelephoneNumber").toString(), "+49 30 1234");
  EXPECT_EQ(card.Read("MobileTelephoneNumber").toString(), "+49 170 5555");
  // A property the card has no line for reads as empty text, whereas an unknown property name
  // throws.
  EXPECT_EQ(card.Read("HomeTelephoneNumber").toString(), "");
  // Importance and UnRead have values although kCard21 has no line for them.
  EXPECT_EQ(card.Read("Importance").toInt(), 1);
  EXPECT_EQ(card.Read("UnRead").toBool(), false);
  EXPECT_EQ(card.MessageClass(), "IPM.Contact");
}

TEST(ContactCard, RefusesBytesWithoutCardAndUnknownNames) {
  // Bytes with no card, including no bytes at all, are refused with EVorError instead of giving an
  // empty card.
  EXPECT_THROW(ContactCard::Parse("no card here\r\n"), EVorError);
  EXPECT_THROW(ContactCard::Parse(""), EVorError);
  ContactCard card = ContactCard::Parse(kCard30);
  EXPECT_THROW(card.Read("NoSuchProperty"), EPropertyNotFound);
  EXPECT_THROW(card.Write("NoSuchProperty", 1), EPropertyNotFound);
  // Lookup ignores case; "Start" is not a contact property and is not found.
  EXPECT_TRUE(ContactCard::HasProperty("email1address"));
  EXPECT_FALSE(ContactCard::HasProperty("Start"));
  // Names are found without regard to case, by their proper spelling as by any other.
  for (const char* name : {"FirstName", "firstname", "FIRSTNAME", "fIrStNaMe"}) {
    EXPECT_TRUE(ContactCard::HasProperty(QString::fromLatin1(name))) << name;
    EXPECT_EQ(card.Read(QString::fromLatin1(name)), card.Read("FirstName")) << name;
  }
  // Only case is ignored: a trailing space, an inner space, a cut-off name and the empty name are
  // all unknown.
  for (const char* name : {"FirstName ", "First Name", "FirstNam", ""})
    EXPECT_FALSE(ContactCard::HasProperty(QString::fromLatin1(name))) << name;
}

TEST(ContactCard, DistributionListsByKind) {
  // Both the 4.0 KIND line and the X- extension mark a group, and the value matches in either case
  // ("group" or "GROUP").
  for (const QByteArray& kind :
       {QByteArray("KIND:group"), QByteArray("X-ADDRESSBOOKSERVER-KIND:GROUP")}) {
    const ContactCard card = ContactCard::Parse("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\n" + kind +
                                                "\r\nEND:VCARD\r\n");
    EXPECT_TRUE(card.IsDistributionList());
    EXPECT_EQ(card.MessageClass(), "IPM.DistList");
  }
}

// Every property written with its own value reads back, before and after a round trip
// through the file, in every version; no slot overwrites another.
TEST(ContactCard, WriteThenReadEveryPropertyInEveryVersion) {
  for (const QByteArray& source : {kCard21, kCard30, kCard40}) {
    SCOPED_TRACE(source.left(30).toStdString());
    ContactCard card = ContactCard::Parse(source);
    // n gives each property a distinct value, e.g. the third, LastName, gets "LastName Wert-3; ä,
    // \"x\"\\y". The ';', ',', '"', '\' and 'ä' in every value must survive escaping and encoding
    // in each version, and distinct values show that no slot overwrites another.
    int n = 0;
    for (const QString& name : TextProperties())
      card.Write(name, QString::fromUtf8("%1 Wert-%2; ä, \"x\"\\y").arg(name).arg(++n));
    card.Write("Categories", QStringLiteral("Work, Friends; Family"));
    card.Write("Birthday", LocalDate(1975, 5, 6));
    card.Write("Anniversary", LocalDate(2001, 9, 10));
    card.Write("LastModificationTime", LocalDate(2021, 2, 3, 4, 5));
    card.Write("CreationTime", LocalDate(2020, 1, 2, 3, 4));
    card.Write("Importance", 2);
    card.Write("Sensitivity", 3);
    card.Write("UnRead", true);
    card.Write("NoAging", true);

    const ContactCard again = ContactCard::Parse(card.Serialize());
    // The same checks run on the edited card in memory and on its reparsed copy.
    for (const ContactCard* c : {static_cast<const ContactCard*>(&card), &again}) {
      n = 0;
      for (const QString& name : TextProperties())
        EXPECT_EQ(c->Read(name).toString(),
                  QString::fromUtf8("%1 Wert-%2; ä, \"x\"\\y").arg(name).arg(++n))
            << name.toStdString();
      EXPECT_EQ(c->Read("Categories").toString(), "Work, Friends; Family");
      EXPECT_TRUE(SameOleDate(c->Read("Birthday").toDouble(), LocalDate(1975, 5, 6)));
      EXPECT_TRUE(SameOleDate(c->Read("Anniversary").toDouble(), LocalDate(2001, 9, 10)));
      EXPECT_TRUE(
          SameOleDate(c->Read("LastModificationTime").toDouble(), LocalDate(2021, 2, 3, 4, 5)));
      EXPECT_TRUE(SameOleDate(c->Read("CreationTime").toDouble(), LocalDate(2020, 1, 2, 3, 4)));
      EXPECT_EQ(c->Read("Importance").toInt(), 2);
      EXPECT_EQ(c->Read("Sensitivity").toInt(), 3);
      EXPECT_TRUE(c->Read("UnRead").toBool());
      EXPECT_TRUE(c->Read("NoAging").toBool());
    }
    const QByteArray written = card.Serialize();
    EXPECT_TRUE(written.contains("X-UNKNOWN-THING;FOO=bar:keep me")) << "unknown lines are kept";
    // Only the first card of kCard30 is edited; its second card must still end the output byte for
    // byte.
    if (source == kCard30) {
      EXPECT_TRUE(
          written.endsWith("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Second Card\r\nEND:VCARD\r\n"));
    }
    // Splitting on '\n' leaves each CR on its piece, so the limit counts it too.
    for (const QByteArray& line : written.split('\n'))
      EXPECT_LE(line.size(), 77) << "long lines are folded: " << line.toStdString();
  }
}

TEST(ContactCard, EmptyValuesRemoveLinesAndKeepSlotPositions) {
  ContactCard card = ContactCard::Parse(kCard30);
  // Email2 is written while Email1 is empty: Email1 stays empty and the address stays in slot 2.
  card.Write("Email2Address", QStringLiteral("second@example.org"));
  EXPECT_EQ(card.Read("Email1Address").toString(), "");
  EXPECT_EQ(card.Read("Email2Address").toString(), "second@example.org");
  card.Write("Email2Address", QString());
  // With FN removed, FullName still reads back as "Anna Smith", composed from the N line
  // "Smith;Anna".
  card.Write("FullName", QString());
  // A date of 0.0 means no date: the Birthday is cleared and reads back as 0.0.
  card.Write("Birthday", 0.0);
  const ContactCard again = ContactCard::Parse(card.Serialize());
  EXPECT_EQ(again.Read("Email2Address").toString(), "");
  // A cleared value leaves no trace in the written bytes.
  EXPECT_FALSE(card.Serialize().contains("second@example.org"));
  EXPECT_EQ(again.Read("FullName").toString(), "Anna Smith") << "composed from N without FN";
  EXPECT_EQ(again.Read("Birthday").toDouble(), 0.0);
}

// A card cut off before its END:VCARD, with an embedded card (a 2.1 AGENT) also left open:
// a line written goes among the card's own lines, not into the embedded card, so it reads
// back, also after a last line that ends in a soft line break.
TEST(ContactCard, WritesIntoCardsWithoutEndLines) {
  // AGENT opens an embedded card, and neither it nor the outer card has an END:VCARD line.
  const QByteArray openAgent =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Anna\r\nAGENT:\r\nBEGIN:VCARD\r\n"
      "VERSION:2.1\r\nN:Agent;Bob\r\n";
  const QByteArray closedAgent = openAgent + "END:VCARD\r\n";
  const QByteArray openCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna\r\n";
  // Its last line cut off after a quoted-printable soft line break.
  const QByteArray softBreak =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Anna\r\n"
      "ORG;ENCODING=QUOTED-PRINTABLE:=C3=91=C3=91=";
  // The last two inputs differ only by a CRLF after the final soft line break; the written NOTE
  // must not be swallowed by the broken ORG line in either case.
  for (const QByteArray& bytes :
       {openAgent, closedAgent, openCard, softBreak, softBreak + "\r\n"}) {
    ContactCard card = ContactCard::Parse(bytes);
    card.Write("Body", QStringLiteral("a note"));
    const ContactCard again = ContactCard::Parse(card.Serialize());
    EXPECT_EQ(again.Read("Body").toString(), "a note") << bytes.constData();
    EXPECT_EQ(again.Read("LastName").toString(), "Smith") << bytes.constData();
    // The embedded card's N line is in the output exactly when it was in the input, so writing
    // neither drops nor invents it.
    EXPECT_EQ(card.Serialize().contains("Agent;Bob"), bytes.contains("Agent;Bob"));
  }
}

TEST(ContactCard, SubjectFollowsFullNameUntilGivenItsOwn) {
  ContactCard card = ContactCard::Parse(kCard30);
  // Without a Subject of its own, Subject reads the full name.
  EXPECT_EQ(card.Read("Subject").toString(), "Anna Smith");
  card.Write("Subject", QStringLiteral("DUP: Anna Smith"));
  EXPECT_EQ(card.Read("Subject").toString(), "DUP: Anna Smith");
  // Giving Subject its own value leaves FullName as it was.
  EXPECT_EQ(card.Read("FullName").toString(), "Anna Smith");
  // Writing the full name back as Subject removes the separate line, so no X-VORRE-SUBJECT is
  // written and Subject follows FullName again.
  card.Write("Subject", QStringLiteral("Anna Smith"));
  EXPECT_FALSE(card.Serialize().contains("X-VORRE-SUBJECT"));
}

TEST(ContactCard, WritesVersion21TextAsQuotedPrintableUtf8) {
  ContactCard card = ContactCard::Parse(kCard21);
  card.Write("Body", QString::fromUtf8("Grüße\nZeile zwei"));
  const QByteArray written = card.Serialize();
  // Removing each "=\r\n" soft break joins the folded value so one contains check sees the whole
  // line.
  const QByteArray unfolded = QByteArray(written).replace("=\r\n", "");
  // The 2.1 writer labels the line UTF-8 quoted-printable: 'ü' and 'ß' become their UTF-8 bytes as
  // =XX, "\n" becomes =0D=0A, and the space before "zwei" is written as =20.
  EXPECT_TRUE(unfolded.contains(
      "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Gr=C3=BC=C3=9Fe=0D=0AZeile=20zwei"));
  // The N line was not written, so it keeps its Latin-1 bytes and exact form.
  EXPECT_TRUE(written.contains("N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;;Dr.;\r\n"))
      << "lines not written keep their bytes";
}

// A 2.1 line whose name and parameters alone fill a physical line: the soft line breaks of
// its quoted-printable value stay inside the value, where a reader follows them (a break
// among the parameters would hide ENCODING=QUOTED-PRINTABLE and cut the note short).
TEST(ContactCard, WritesQuotedPrintableAfterAHeaderLongerThanALine) {
  // 80 bytes of 'x' make the name and parameters alone longer than a folded line.
  const QByteArray padding(80, 'x');
  // The third case puts 30 NUL bytes among the parameters before CHARSET.
  const QByteArray nuls(30, '\0');
  // The padding sits in a parameter name, in a group prefix, or as NULs before a charset the old
  // value used.
  const QList<QByteArray> noteLines = {
      "NOTE;X-" + padding + "=1:old",
      "item" + padding + ".NOTE:old",
      "NOTE;" + nuls + "CHARSET=ISO-8859-1:old \xE9t\xE9",
  };
  // Non-ASCII text plus 60 'n' makes the encoded value need several soft line breaks.
  const QString note = QString::fromUtf8("Grüße; über eine Zeile hinaus, ") + QString(60, 'n');
  for (const QByteArray& noteLine : noteLines) {
    ContactCard card = ContactCard::Parse("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Anna\r\n" +
                                          noteLine + "\r\nEND:VCARD\r\n");
    card.Write("Body", note);
    const ContactCard again = ContactCard::Parse(card.Serialize());
    // The whole note must read back; a break placed among the parameters would hide the encoding
    // and cut it short.
    EXPECT_EQ(again.Read("Body").toString(), note) << noteLine.constData();
    // The N line before the note must still be intact after the rewrite.
    EXPECT_EQ(again.Read("LastName").toString(), "Smith");
  }
}
