// What Dovecot cannot show, against a scripted loopback responder: servers with OBJECTID
// and Gmail's message identifiers, servers without UIDPLUS or MOVE, unusual COPYUID sets and
// malformed answers. And the small parsers of our own: EMAILID items, UID sets, command
// words.
#include <gtest/gtest.h>

#include "CommandWords.h"
#include "DovecotTest.h"
#include "ImapClient.h"
#include "ImapObjectId.h"
#include "ImapUidSet.h"
#include "ScriptedServer.h"

using namespace std::chrono_literals;

namespace {

// Builds a plain, unencrypted loopback endpoint for the scripted server, with fixed credentials
// and a five-second timeout.
ImapEndpoint ScriptedEndpoint(const ScriptedServer& server) {
  ImapEndpoint endpoint;
  endpoint.host = QStringLiteral("127.0.0.1");
  endpoint.port = server.Port();
  endpoint.security = ImapSecurity::None;
  endpoint.user = QStringLiteral("tester");
  endpoint.password = QStringLiteral("secret");
  endpoint.timeout = 5s;
  return endpoint;
}

// A server's answers up to an open mailbox, with the capabilities given.
std::vector<ScriptedServer::Rule> SessionRules(const QByteArray& capabilities,
                                               std::vector<ScriptedServer::Rule> more) {
  // Both EXAMINE and SELECT report 2 EXISTS, UIDVALIDITY 7 and UIDNEXT 9, which the first test
  // reads back; LOGIN gets no untagged lines, only its OK.
  std::vector<ScriptedServer::Rule> rules = {
      {"LOGIN", "", "OK logged in"},
      {"CAPABILITY", "* CAPABILITY IMAP4rev1 " + capabilities + "\r\n"},
      {"EXAMINE", "* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 9] ok\r\n",
       "OK [READ-ONLY] done"},
      {"SELECT", "* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 9] ok\r\n",
       "OK [READ-WRITE] done"},
  };
  // Each test's own rules go after the session rules.
  rules.insert(rules.end(), more.begin(), more.end());
  return rules;
}

// Matches a case-insensitive substring of any command the server received, so "EMAILID" is found
// inside a longer FETCH command.
bool Sent(const ScriptedServer& server, const QByteArray& command) {
  for (const QByteArray& sent : server.Commands()) {
    if (sent.toUpper().contains(command.toUpper())) return true;
  }
  return false;
}

// One message under one object in two places: its EMAILID and X-GM-MSGID are read.
TEST(ImapProtocol, ObjectAndGmailIdentifiersAreRead) {
  // The two FETCH answers give EMAILID and X-GM-MSGID in opposite orders, with offsets +0130 and
  // -0500, and one answer has an empty flag list.
  ScriptedServer server(
      "* OK [CAPABILITY IMAP4rev1] ready",
      SessionRules("UIDPLUS OBJECTID X-GM-EXT-1",
                   {{"UID FETCH",
                     "* 1 FETCH (UID 3 FLAGS (\\Seen $Label) INTERNALDATE \"01-Jan-2024 "
                     "10:00:00 +0130\" RFC822.SIZE 120 EMAILID (M6d99ac3275bb4e) X-GM-MSGID "
                     "1278455344230334865)\r\n"
                     "* 2 FETCH (UID 8 FLAGS () INTERNALDATE \"02-Jan-2024 11:00:00 -0500\" "
                     "RFC822.SIZE 99 X-GM-MSGID 1278455344230334866 EMAILID (Mabc_-9))\r\n"}}));
  ImapClient client(ScriptedEndpoint(server));
  client.Connect();
  const ImapCapabilities capabilities = client.Capabilities();
  EXPECT_TRUE(capabilities.objectId);
  EXPECT_TRUE(capabilities.gmail);
  const ImapMailboxState state = client.Examine("INBOX");
  EXPECT_EQ(state.uidValidity, 7u);
  EXPECT_EQ(state.uidNext, 9u);
  EXPECT_EQ(state.exists, 2u);
  // The scripted EXAMINE answer has no HIGHESTMODSEQ, so the state keeps 0.
  EXPECT_EQ(state.highestModSeq, 0u);

  const auto summaries = client.FetchSummaries({});
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].uid, 3u);
  EXPECT_EQ(summaries[0].emailId, QByteArray("M6d99ac3275bb4e"));
  EXPECT_EQ(summaries[0].gmailMessageId, 1278455344230334865u);
  EXPECT_EQ(summaries[0].flags, (QStringList{"\\Seen", "$Label"}));
  EXPECT_EQ(summaries[0].size, 120u);
  // QDateTime equality compares instants: 10:00 at +0130 is 08:30 UTC. The next line checks that
  // the offset itself is kept, 90 minutes being 5400 seconds.
  EXPECT_EQ(summaries[0].internalDate, QDateTime(QDate(2024, 1, 1), QTime(8, 30), Qt::UTC));
  EXPECT_EQ(summaries[0].internalDate.offsetFromUtc(), 90 * 60);
  EXPECT_EQ(summaries[1].uid, 8u);
  EXPECT_EQ(summaries[1].emailId, QByteArray("Mabc_-9"));
  EXPECT_EQ(summaries[1].gmailMessageId, 1278455344230334866u);
  EXPECT_TRUE(summaries[1].flags.isEmpty());
  // -0500 is -18000 seconds.
  EXPECT_EQ(summaries[1].internalDate.offsetFromUtc(), -5 * 3600);
  // The client requests both identifier items only because the greeting's CAPABILITY listed
  // OBJECTID and X-GM-EXT-1.
  EXPECT_TRUE(Sent(server, "EMAILID"));
  EXPECT_TRUE(Sent(server, "X-GM-MSGID"));
}

// A malformed answer ends the connection with a clear error: never a crash, never a guess.
struct MalformedCase {
  // Becomes the suffix of the test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // The untagged text the server sends in answer to UID FETCH, before the tagged reply.
  const char* fetchAnswer;
};

class MalformedAnswers : public ::testing::TestWithParam<MalformedCase> {};

// Only EImapConnectionLost is caught, so any other exception also fails the test. FAIL runs only
// when FetchSummaries returns normally.
TEST_P(MalformedAnswers, CloseTheConnectionWithAClearError) {
  ScriptedServer server("* OK [CAPABILITY IMAP4rev1] ready",
                        SessionRules("OBJECTID", {{"UID FETCH", GetParam().fetchAnswer}}));
  ImapClient client(ScriptedEndpoint(server));
  client.Connect();
  client.Examine("INBOX");
  try {
    client.FetchSummaries({});
    FAIL() << "read a malformed answer";
  } catch (const EImapConnectionLost& error) {
    EXPECT_TRUE(error.Message().contains(QLatin1String("could not be read"))) << error.what();
  }
  EXPECT_FALSE(client.IsConnected());
}

// The cases cover an empty identifier, a space inside it, an over-long one, a list left open, and
// control bytes in place of the item list.
INSTANTIATE_TEST_SUITE_P(
    All, MalformedAnswers,
    ::testing::Values(
        MalformedCase{"EmptyEmailId", "* 1 FETCH (UID 3 EMAILID ())\r\n"},
        MalformedCase{"EmailIdWithSpace", "* 1 FETCH (UID 3 EMAILID (a b))\r\n"},
        MalformedCase{"EmailIdTooLong",
                      "* 1 FETCH (UID 3 EMAILID (aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                      "a))\r\n"},
        MalformedCase{"UnclosedList", "* 1 FETCH (UID 3 FLAGS (\\Seen)\r\n"},
        MalformedCase{"Garbage", "* 1 FETCH \x01\x02 nonsense\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that sends without end is cut off at the answer limit with a clear error; a
// message as large as the server said it is comes through whatever the limit.
TEST(ImapProtocol, AnswersAreBoundedButMessagesOfTheirDeclaredSizeComeThrough) {
  // Builds untagged FETCH lines until the text reaches 2 << 20 = 2,097,152 bytes, twice the answer
  // limit set below.
  QByteArray endless;
  for (int uid = 1; endless.size() < (2 << 20); ++uid) {
    const QByteArray number = QByteArray::number(uid);
    endless += "* " + number + " FETCH (UID " + number + " FLAGS ())\r\n";
  }
  // 1,572,864 bytes of body plus the header: more than the answer limit, yet it is sent as a
  // literal of declared size.
  const QByteArray message = "Subject: big\r\n\r\n" + QByteArray(1536 * 1024, 'x');
  const QByteArray size = QByteArray::number(message.size());
  // Rules are listed from the longest command prefix to the shortest. The body fetch and the UID 3
  // summary fetch each have their own answer, and a summary fetch of every message falls to
  // `endless`.
  ScriptedServer server(
      "* OK [CAPABILITY IMAP4rev1] ready",
      SessionRules("",
                   {{"UID FETCH 3 (UID BODY",
                     "* 1 FETCH (UID 3 BODY[] {" + size + "}\r\n" + message + ")\r\n"},
                    {"UID FETCH 3 (", "* 1 FETCH (UID 3 FLAGS () RFC822.SIZE " + size + ")\r\n"},
                    {"UID FETCH", endless}}));
  ImapEndpoint endpoint = ScriptedEndpoint(server);
  // 1 << 20 = 1,048,576 bytes, which the error reports as "more than 1 MB".
  endpoint.answerLimit = 1 << 20;
  ImapClient client(endpoint);
  client.Connect();
  client.Examine("INBOX");
  QByteArray received;
  // Only UID 3 is asked for, so the callback's last bytes are that message.
  client.FetchBodies({3}, [&](quint32, const QByteArray& bytes) { received = bytes; });
  EXPECT_EQ(received, message);
  try {
    client.FetchSummaries({});
    FAIL() << "read an answer past the limit";
  } catch (const EImapConnectionLost& error) {
    EXPECT_TRUE(error.Message().contains(QLatin1String("more than 1 MB"))) << error.what();
  }
  // Going past the limit must also leave the client disconnected.
  EXPECT_FALSE(client.IsConnected());
}

// Without UIDPLUS there is no way to remove one message alone: the client refuses rather
// than send a plain EXPUNGE, which would remove every message flagged \Deleted. Without
// MOVE, it refuses to move. COPY still works, without telling the new UIDs.
TEST(ImapProtocol, WithoutUidplusOrMoveNothingIsExpungedOrMoved) {
  // No CAPABILITY beyond IMAP4rev1, and UID COPY answers without a COPYUID code.
  ScriptedServer server("* OK [CAPABILITY IMAP4rev1] ready",
                        SessionRules("", {{"UID COPY", "", "OK copied"}}));
  ImapClient client(ScriptedEndpoint(server));
  client.Connect();
  EXPECT_FALSE(client.Capabilities().uidPlus);
  client.Select("INBOX");
  // Both calls must throw without sending anything; the Sent checks below prove that no EXPUNGE or
  // MOVE command went out.
  EXPECT_THROW(client.UidExpunge({1}), EVorError);
  EXPECT_THROW(client.UidMove({1}, "Trash"), EVorError);
  const ImapCopyResult copied = client.UidCopy({1}, "Trash");
  // With no COPYUID answer, the result keeps validity 0 and no UID pairs.
  EXPECT_EQ(copied.uidValidity, 0u);
  EXPECT_TRUE(copied.uids.empty());
  EXPECT_TRUE(client.IsConnected());
  EXPECT_FALSE(Sent(server, "EXPUNGE"));
  EXPECT_FALSE(Sent(server, "MOVE"));
  EXPECT_TRUE(Sent(server, "UID COPY 1 Trash"));
}

// COPYUID sets in the forms servers write them: ranges high to low, lists; a pair of sets
// that do not match gives no mapping rather than a wrong one.
struct CopyUidCase {
  // Test name suffix.
  const char* name;
  // The response code placed inside "OK [...]" of the tagged COPY reply.
  const char* code;
  quint32 validity;
  // Expected (source UID, target UID) pairs; empty when the sets cannot be paired.
  std::vector<std::pair<quint32, quint32>> uids;
};

class CopyUidAnswers : public ::testing::TestWithParam<CopyUidCase> {};

TEST_P(CopyUidAnswers, PairSourceAndTargetUids) {
  const CopyUidCase& test = GetParam();
  ScriptedServer server(
      "* OK [CAPABILITY IMAP4rev1] ready",
      SessionRules("UIDPLUS", {{"UID COPY", "", QByteArray("OK [") + test.code + "] copied"}}));
  ImapClient client(ScriptedEndpoint(server));
  client.Connect();
  client.Select("INBOX");
  // UIDs 3, 4, 5 and 10 are sent compactly as "3:5,10", as the last check confirms.
  const ImapCopyResult copied = client.UidCopy({3, 4, 5, 10}, "Archive");
  EXPECT_EQ(copied.uidValidity, test.validity);
  EXPECT_EQ(copied.uids, test.uids);
  EXPECT_TRUE(Sent(server, "UID COPY 3:5,10 Archive"));
}

// HighToLow writes 5:3 and 22:20, so ranges are normalised before pairing. CountsDiffer has 4
// sources but 2 targets, and MoreThanAsked has 100000 of each against 4 copied; both give no
// pairs.
INSTANTIATE_TEST_SUITE_P(
    All, CopyUidAnswers,
    ::testing::Values(
        CopyUidCase{"Ranges", "COPYUID 9 3:5,10 20:23", 9, {{3, 20}, {4, 21}, {5, 22}, {10, 23}}},
        CopyUidCase{
            "HighToLow", "COPYUID 9 5:3,10 22:20,23", 9, {{3, 20}, {4, 21}, {5, 22}, {10, 23}}},
        CopyUidCase{"CountsDiffer", "COPYUID 9 3:5,10 20:21", 9, {}},
        CopyUidCase{"MoreThanAsked", "COPYUID 9 1:100000 1:100000", 9, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The EMAILID item at the start of a text: the identifier and the item's length.
struct EmailIdCase {
  const char* text;
  const char* emailId;  // nullptr: not an item
  // Bytes consumed from the start of the text through the closing parenthesis.
  size_t length;
};

class EmailIdItems : public ::testing::TestWithParam<EmailIdCase> {};

// A null expected identifier means the parser must refuse; the length is checked only for accepted
// items.
TEST_P(EmailIdItems, ParseOrRefuse) {
  const EmailIdCase& test = GetParam();
  const QByteArray text(test.text);
  const auto item = ParseEmailIdItem(text.constData(), static_cast<size_t>(text.size()));
  if (test.emailId == nullptr) {
    EXPECT_FALSE(item) << test.text;
    return;
  }
  ASSERT_TRUE(item) << test.text;
  EXPECT_EQ(item->emailId, QByteArray(test.emailId));
  EXPECT_EQ(item->length, test.length);
}

// "EMAILID (" is 9 bytes, so 15 identifier bytes plus ")" give 25, and "a_-9" gives 14. The item
// name matches in any case, and text after the item is ignored. A dot, a space, a missing
// parenthesis, or a neighbouring item name such as EMAILIDS or THREADID is refused.
INSTANTIATE_TEST_SUITE_P(
    All, EmailIdItems,
    ::testing::Values(
        EmailIdCase{"EMAILID (M6d99ac3275bb4e)", "M6d99ac3275bb4e", 25},
        EmailIdCase{"emailid (a_-9) UID 5)", "a_-9", 14}, EmailIdCase{"EMAILID (x))", "x", 11},
        EmailIdCase{"EMAILID ()", nullptr, 0}, EmailIdCase{"EMAILID (a b)", nullptr, 0},
        EmailIdCase{"EMAILID (a.b)", nullptr, 0}, EmailIdCase{"EMAILID (abc", nullptr, 0},
        EmailIdCase{"EMAILID abc", nullptr, 0}, EmailIdCase{"EMAILIDS (abc)", nullptr, 0},
        EmailIdCase{"THREADID (abc)", nullptr, 0}, EmailIdCase{"", nullptr, 0}));

// The accepted bound is 255 identifier bytes; 256 is refused.
TEST(ImapProtocol, EmailIdsLongerThanTheLimitAreRefused) {
  const QByteArray longest = "EMAILID (" + QByteArray(255, 'a') + ")";
  ASSERT_TRUE(ParseEmailIdItem(longest.constData(), static_cast<size_t>(longest.size())));
  const QByteArray tooLong = "EMAILID (" + QByteArray(256, 'a') + ")";
  EXPECT_FALSE(ParseEmailIdItem(tooLong.constData(), static_cast<size_t>(tooLong.size())));
  // The text ends inside the item: nothing is read beyond its size.
  EXPECT_FALSE(ParseEmailIdItem(longest.constData(), static_cast<size_t>(longest.size() - 1)));
}

TEST(ImapProtocol, UidSetsAreCompactAndBounded) {
  // Sorted, duplicates and 0 dropped: {9,1,2,3,3,0,7,8,5} gives 1:3,5,7:9.
  const auto ranges = UidRanges({9, 1, 2, 3, 3, 0, 7, 8, 5});
  EXPECT_EQ(UidSetText(ranges), QByteArray("1:3,5,7:9"));
  EXPECT_EQ(UidSetText(UidRanges({})), QByteArray());
  // The top of the 32-bit range forms a range without overflow.
  EXPECT_EQ(UidSetText(UidRanges({4294967295u, 4294967294u})), QByteArray("4294967294:4294967295"));

  // Five single UIDs in chunks of at most two ranges give "1,3", "5,7" and "9".
  const auto chunks = ChunkedRanges(UidRanges({1, 3, 5, 7, 9}), 2);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(UidSetText(chunks[0]), QByteArray("1,3"));
  EXPECT_EQ(UidSetText(chunks[2]), QByteArray("9"));

  // The second argument caps how many UIDs may result. {5,3} expands low to high as 3,4,5.
  EXPECT_EQ(ExpandUidRanges({{5, 3}, {10, 10}}, 10), (ImapUids{3, 4, 5, 10}));
  // A high bound of 0 stands for "*" and is refused.
  EXPECT_FALSE(ExpandUidRanges({{1, 0}}, 10)) << "an open range \"1:*\"";
  EXPECT_FALSE(ExpandUidRanges({{1, 4294967295u}}, 1000)) << "beyond the limit";
  // Exactly the limit is accepted.
  EXPECT_EQ(ExpandUidRanges({{4294967295u, 4294967295u}}, 1), ImapUids{4294967295u});
}

// Command lines of the profile split as a shell splits words, without a shell's expansions.
struct WordsCase {
  const char* command;
  QStringList words;  // empty with valid false: refused
  // False means the text is refused, and then words stays empty.
  bool valid;
};

class CommandWordsCases : public ::testing::TestWithParam<WordsCase> {};

TEST_P(CommandWordsCases, SplitAsAShellWould) {
  const WordsCase& test = GetParam();
  const auto words = SplitCommandWords(QString::fromUtf8(test.command));
  // Validity is asserted first, so words are compared only for accepted text.
  ASSERT_EQ(words.has_value(), test.valid) << test.command;
  if (words) {
    EXPECT_EQ(*words, test.words) << test.command;
  }
}

// Single quotes keep everything literally. Double quotes unescape \" but keep \x as written.
// Adjacent quoted parts join, so 'it''s' gives "its". A backslash outside quotes escapes the next
// character. Empty quotes give empty words. $, ;, | and * stay plain text. An open quote or a
// trailing backslash is refused, and empty text gives no words.
INSTANTIATE_TEST_SUITE_P(
    All, CommandWordsCases,
    ::testing::Values(WordsCase{"pass show mail/work", {"pass", "show", "mail/work"}, true},
                      WordsCase{"  a\t b\n", {"a", "b"}, true},
                      WordsCase{"ssh 'my host' \"/usr/lib/dovecot/imap\"",
                                {"ssh", "my host", "/usr/lib/dovecot/imap"},
                                true},
                      WordsCase{
                          "echo 'it''s' \"a \\\"b\\\" \\x\"", {"echo", "its", "a \"b\" \\x"}, true},
                      WordsCase{"a\\ b c\\\\d", {"a b", "c\\d"}, true},
                      WordsCase{"x '' \"\"", {"x", "", ""}, true},
                      WordsCase{"echo $HOME;ls|wc *", {"echo", "$HOME;ls|wc", "*"}, true},
                      WordsCase{"\"ünïcode\" 'wörds'", {"ünïcode", "wörds"}, true},
                      WordsCase{"", {}, true}, WordsCase{"printf 'open", {}, false},
                      WordsCase{"printf \"open", {}, false}, WordsCase{"ends\\", {}, false}));

}  // namespace
