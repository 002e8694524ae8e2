// The quick body reader against the full MIME parser: wherever the quick reader answers,
// its text and HTML bodies are those of the full parse, on real mail, on the sample
// generator's mail and on hand-made edge cases; and it does answer for plainly built mail.
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>

#include "VorError.h"
#include "mime/MessageContent.h"
#include "mime/MimeMessage.h"
#include "mime/QuickBodies.h"

namespace {

// Directory of sample mail files, from a path fixed when the tests are built.
const QString kMailCorpus = QStringLiteral(QUILLOW_CORPORA_DIR "/mail");
// The sample store generator, which GeneratedMessages runs.
const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

// A file that cannot be opened reads as empty, and the damage test then skips it.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the quick reader answered; fails the test when it answered differently.
bool AgreesWithFullParse(const QByteArray& message, const std::string& name) {
  // A nullopt means the quick reader declined and left the message to the full parse; declining is
  // not a failure.
  const std::optional<MimeBodies> quick = QuickBodies(message);
  if (!quick) return false;
  const MimeContent full = ParseMimeContent(message);
  // Each comparison is an EXPECT. A disagreement marks the test failed, but the function still
  // returns true because the quick reader did answer.
  EXPECT_EQ(quick->text, full.text) << name;
  EXPECT_EQ(quick->html, full.html) << name;
  EXPECT_EQ(quick->encrypted, full.encrypted) << name;
  // hasAttachments must match whether any part of the full parse counts as an attachment, not
  // whether there are parts at all.
  const bool attached = std::any_of(full.parts.begin(), full.parts.end(),
                                    [](const MimeAttachment& part) { return part.isAttachment; });
  EXPECT_EQ(quick->hasAttachments, attached) << name;
  // When the quick reader gives names, they must be the full parse's attachment names in its
  // order, with non-attachment parts left out.
  if (quick->attachmentNames) {
    QStringList names;
    for (const MimeAttachment& part : full.parts)
      if (part.isAttachment) names << part.fileName;
    EXPECT_EQ(*quick->attachmentNames, names) << name;
  }
  return true;
}

QStringList FilesUnder(const QString& root) {
  QStringList files;
  // Hidden files are included and subdirectories are walked, so whole maildir trees are read.
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

TEST(QuickBodies, AgreesOnEveryCorpusMessage) {
  const QStringList files = FilesUnder(kMailCorpus);
  // More than 60 files guard against a corpus path that points nowhere, which would make the loop
  // prove nothing.
  ASSERT_GT(files.size(), 60);
  int answered = 0;
  for (const QString& path : files)
    answered += AgreesWithFullParse(ReadFile(path), path.toStdString());
  // At least one real message must be answered, or the quick path would never be exercised.
  EXPECT_GT(answered, 0);
}

// The sample generator's messages, written once for the tests that read them.
const QStringList& GeneratedMessages() {
  // The directory and the list are function statics, so the generator runs once per test process
  // and its files live until the process ends. dir is declared first, so it exists before the
  // generator writes into it.
  static QTemporaryDir dir;
  static const QStringList messages = [] {
    QProcess generator;
    // 1500 items with a fixed seed give the same messages on every run.
    generator.start(kGenerator, {"--out", dir.path(), "--items", "1500", "--seed", "7"});
    QStringList found;
    // A generator that fails or runs past 120 seconds leaves the list empty, which the callers'
    // size assertions then report.
    if (!generator.waitForFinished(120000) || generator.exitCode() != 0) return found;
    // Only files in cur or new directories count as messages; anything else the generator writes
    // is skipped.
    for (const QString& path : FilesUnder(dir.path()))
      if (path.contains("/cur/") || path.contains("/new/")) found << path;
    return found;
  }();
  return messages;
}

TEST(QuickBodies, AnswersForEveryGeneratedMessage) {
  // More than 500 messages must come out of the 1500 items.
  ASSERT_GT(GeneratedMessages().size(), 500);
  for (const QString& path : GeneratedMessages()) {
    // Unlike the corpus test, every generated message must be answered, not merely agreed with.
    EXPECT_TRUE(AgreesWithFullParse(ReadFile(path), path.toStdString()))
        << "not read: " << path.toStdString();
  }
}

// Damaged copies of real and generated messages: cut short, bytes changed, delimiters,
// escapes and separators slipped in. The quick reader answers as the full parse or not at
// all (this found mixed line ends and a closing delimiter at the very end).
TEST(QuickBodies, DamagedMessagesAgreeOrFallBack) {
  // The bound follows from the two bounds the tests above require of each source.
  const QStringList sources = FilesUnder(kMailCorpus) + GeneratedMessages();
  ASSERT_GT(sources.size(), 560);
  // A fixed seed damages the messages the same way on each run, so a failure can be repeated.
  QRandomGenerator random(20261212);
  int answered = 0;
  for (const QString& path : sources) {
    const QByteArray original = ReadFile(path);
    // Eight damaged copies of each non-empty message, each starting again from the original.
    for (int round = 0; round < 8 && !original.isEmpty(); ++round) {
      QByteArray message = original;
      // One to four edits per copy, since bounded(4) gives 0 to 3. Editing stops once truncation
      // or removal has emptied the message, because bounded needs a positive size.
      for (int edit = 1 + random.bounded(4); edit > 0 && !message.isEmpty(); --edit) {
        // at lies in 0 to size-1, so every edit lands inside the message.
        const int at = random.bounded(int(message.size()));
        switch (random.bounded(6)) {
          case 0:
            message.truncate(at);
            break;
          case 1:
            message[at] = char(random.bounded(256));
            break;
          case 2:
            // A CR LF plus a delimiter start can form a stray boundary line or mix line ends into
            // an LF message.
            message.insert(at, "\r\n--");
            break;
          case 3:
            // Removes 0 to 19 bytes from at; remove stops at the end of the message.
            message.remove(at, random.bounded(20));
            break;
          case 4:
            // A stray = can break a quoted-printable escape or a parameter value.
            message.insert(at, '=');
            break;
          default:
            message.insert(at, ';');
            break;
        }
      }
      // Each damaged copy must agree or be declined; any mismatch fails inside
      // AgreesWithFullParse.
      answered += AgreesWithFullParse(message, path.toStdString() + " damaged");
    }
  }
  // More than 1000 copies must still be answered, so declining every damaged message does not
  // pass.
  EXPECT_GT(answered, 1000);
}

struct EdgeCase {
  const char* name;
  QByteArray message;
  bool answered;  // whether the quick reader is expected to answer
};

QByteArray Message(const QByteArray& headers, const QByteArray& body) {
  return "From: a@example.org\nSubject: s\n" + headers + "\n" + body;
}

// A multipart/alternative header with boundary b, ending in the line end that Message expects.
const QByteArray kAlternative = "Content-Type: multipart/alternative; boundary=\"b\"\n";

TEST(QuickBodies, EdgeCasesAgreeOrFallBack) {
  // Each case names a shape and whether the quick reader should answer it; where it answers, it
  // must agree with the full parse. Messages holding a NUL are built with an explicit length, as a
  // bare literal would end at the NUL.
  const EdgeCase cases[] = {
      {"no content type", Message("", "plain body\nsecond line\n"), true},
      {"no trailing newline", Message("", "plain body"), true},
      {"empty body", Message("Content-Type: text/plain\n", ""), true},
      {"utf-8",
       Message("Content-Type: text/plain; charset=UTF-8\n",
               "Gr\xc3\xbc\xc3\x9f"
               "e\n"),
       true},
      {"invalid utf-8", Message("Content-Type: text/plain; charset=utf-8\n", "a\xff\xfe b\n"),
       false},
      {"latin-1", Message("Content-Type: text/plain; charset=\"ISO-8859-1\"\n", "caf\xe9\n"), true},
      {"8-bit without charset", Message("", "caf\xe9\n"), false},
      {"NUL in text", Message("", QByteArray("before\0after\n", 13)), true},
      // GMime reads a header as a C string: the boundary after a NUL is not its.
      {"NUL in a content type",
       QByteArray("Content-Type: multipart/mixed; x=\"a\0b\"; boundary=b\n\n--b\n\nplain\n--b--\n",
                  69),
       false},
      // GMime reads a file name as a C string; the quick reader leaves such a part to it.
      {"NUL in a file name",
       Message(QByteArray("Content-Disposition: inline; filename=\"a.\x02\0eml\"\n", 48), "x\n"),
       false},
      {"windows-1252", Message("Content-Type: text/plain; charset=windows-1252\n", "\x93q\x94\n"),
       false},
      {"us-ascii with 8-bit", Message("Content-Type: text/plain; charset=us-ascii\n", "caf\xe9\n"),
       false},
      {"html only", Message("Content-Type: text/html; charset=utf-8\n", "<p>Hi</p>\n"), true},
      {"quoted-printable",
       Message(
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
           "caf=C3=A9 and a soft=\n break, =3D sign\n"),
       true},
      {"quoted-printable lower-case hex",
       Message("Content-Transfer-Encoding: quoted-printable\n", "caf=c3=a9\n"), false},
      {"quoted-printable trailing blank",
       Message("Content-Transfer-Encoding: quoted-printable\n", "text \nmore\n"), false},
      {"quoted-printable broken escape",
       Message("Content-Transfer-Encoding: quoted-printable\n", "50=% off\n"), false},
      {"base64", Message("Content-Transfer-Encoding: base64\n", "SGVsbG8gd29y\nbGQhCg==\n"), true},
      {"base64 with junk", Message("Content-Transfer-Encoding: base64\n", "SGVs*bG8=\n"), false},
      {"base64 cut short", Message("Content-Transfer-Encoding: base64\n", "SGVsbG8\n"), false},
      {"uuencode", Message("Content-Transfer-Encoding: x-uuencode\n", "begin 644 a\n"), false},
      {"folded content type",
       Message("Content-Type: text/plain;\n charset=\"utf-8\";\n\tformat=flowed\n", "flowed\n"),
       true},
      {"comment in content type",
       Message("Content-Type: text/plain (plain); charset=utf-8\n", "x\n"), false},
      {"encoded parameter", Message("Content-Type: text/plain; charset*=utf-8''x\n", "x\n"), false},
      {"text attachment by disposition",
       Message("Content-Disposition: attachment\n", "not a body\n"), true},
      {"text attachment by name", Message("Content-Type: text/plain; name=\"a.txt\"\n", "file\n"),
       true},
      {"name as a bare encoded word",
       Message("Content-Type: text/plain; name==?UTF-8?B?YS50eHQ=?=\n", "file\n"), true},
      {"boundary as a bare encoded word",
       Message("Content-Type: multipart/mixed; boundary==_x?y\n", "--=_x?y\n\nx\n--=_x?y--\n"),
       false},
      {"file names",
       Message("Content-Type: multipart/mixed; boundary=b\n",
               "--b\n\ntext\n--b\nContent-Type: text/csv; name=\"a b.csv\"\n\n1\n"
               "--b\nContent-Type: image/png; name=type.png\n"
               "Content-Disposition: attachment; filename=\"disp\\\"o.png\"\n\nx\n"
               "--b\nContent-Disposition: attachment\n\nnameless\n--b--\n"),
       true},
      {"inline with file name",
       Message("Content-Disposition: inline; filename=\"a.txt\"\n", "file\n"), true},
      {"inline, empty file name", Message("Content-Disposition: inline; filename=\"\"\n", "text\n"),
       true},
      {"attached image", Message("Content-Type: image/png; name=a.png\n", "iVBO\n"), true},
      {"partial message", Message("Content-Type: message/partial; id=x; number=1\n", "x\n"), false},
      {"image only",
       Message("Content-Type: image/png\nContent-Transfer-Encoding: base64\n", "iVBO\n"), true},
      {"alternative",
       Message(kAlternative,
               "preamble\n--b\nContent-Type: text/plain\n\nplain\n--b\n"
               "Content-Type: text/html\n\n<b>html</b>\n--b--\nepilogue\n"),
       true},
      {"alternative, blank line before the delimiter",
       Message(kAlternative, "--b\n\nplain\n\n--b--\n"), true},
      {"nested with attachment",
       Message(
           "Content-Type: multipart/mixed; boundary=outer\n",
           "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
           "--inner\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
           "w6l0w6kK\n--inner--\n--outer\nContent-Type: text/plain; name=x.txt\n"
           "Content-Disposition: attachment; filename=x.txt\n\nattached\n--outer--\n"),
       true},
      {"second text part", Message(kAlternative, "--b\n\none\n--b\n\ntwo\n--b--\n"), true},
      {"attached message",
       Message("Content-Type: multipart/mixed; boundary=b\n",
               "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner body\n--b--\n"),
       true},
      // GMime keeps an encoded attached message as a plain part: an attachment still.
      {"attached message, base64 encoded",
       Message("Content-Type: multipart/mixed; boundary=b\n",
               "--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"
               "U3ViamVjdDogaW5uZXIKCmlubmVyIGJvZHkK\n--b--\n"),
       true},
      {"a message that is an encoded message",
       Message("Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n",
               "U3ViamVjdDogaW5uZXIKCmlubmVyIGJvZHkK\n"),
       true},
      {"delimiter with trailing blanks", Message(kAlternative, "--b  \n\nplain\n--b-- \n"), true},
      {"delimiter prefix of a longer line",
       Message(kAlternative, "--b\n\nplain\n--bx\nmore\n--b--\n"), false},
      {"closing delimiter without a line end",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n\r\nplain\r\n--b--", false},
      {"no closing delimiter", Message(kAlternative, "--b\n\nplain\n"), false},
      {"no delimiter at all", Message(kAlternative, "just text\n"), false},
      {"no boundary", Message("Content-Type: multipart/mixed\n", "--b\n\nx\n--b--\n"), false},
      {"digest", Message("Content-Type: multipart/digest; boundary=b\n", "--b\n\nx\n--b--\n"),
       false},
      {"empty part", Message(kAlternative, "--b\n--b\n\nplain\n--b--\n"), false},
      {"CR LF line ends", "From: a@example.org\r\nContent-Type: text/plain\r\n\r\nbody\r\nline\r\n",
       true},
      {"CR LF multipart",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n\r\nplain\r\n\r\n"
       "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "<p>a=\r\nb=C3=A9</p>\r\n--b--\r\n",
       true},
      {"mixed line ends before a boundary",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n\r\nplain\n--b--\r\n", false},
      {"a CR in a message of LF line ends", Message("", "one\rtwo\n"), false},
      {"a lone CR in a message of CR LF line ends",
       "Subject: x\r\nContent-Type: text/plain\r\n\r\none\rtwo\r\n", false},
      {"a bare LF in a message of CR LF line ends",
       "Subject: x\r\nContent-Type: text/plain\r\n\r\none\ntwo\r\n", false},
      {"CR CR LF", "Subject: x\r\nContent-Type: text/plain\r\n\r\none\r\r\n", false},
      {"a CR at the very end", "Subject: x\r\nContent-Type: text/plain\r\n\r\none\r", false},
      {"a bare LF first", "\nSubject: x\r\nContent-Type: text/plain\r\n\r\none\r\n", false},
      {"CR only, no LF", "Subject: x\rContent-Type: text/plain\r\rone\r", false},
      {"mbox From line", "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n",
       false},
      {"headers only", "From: a@example.org\nSubject: no body", false},
      {"line without colon", Message("Not a header\n", "body\n"), false},
      {"two content types",
       Message("Content-Type: text/html\nContent-Type: text/plain\n", "<b>x</b>\n"), false},
  };
  // The return value is checked against the table, so declining too often fails as surely as
  // answering wrongly.
  for (const EdgeCase& edge : cases) {
    EXPECT_EQ(AgreesWithFullParse(edge.message, edge.name), edge.answered) << edge.name;
  }
}

// Encrypted messages as mail programs write them, with the payload given.
QByteArray PgpMessage(const QByteArray& armouredBody, const QByteArray& extraHeaders = {}) {
  // extraHeaders goes right after Subject and must end in a line end. The armoured payload sits
  // between the BEGIN and END lines of the second part.
  return "From: a@example.org\nSubject: secret\n" + extraHeaders +
         "MIME-Version: 1.0\nContent-Type: multipart/encrypted;\n"
         " protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\n\n"
         "This is an OpenPGP/MIME encrypted message (RFC 4880 and 3156)\n"
         "--enc\nContent-Type: application/pgp-encrypted\n"
         "Content-Description: PGP/MIME version identification\n\nVersion: 1\n\n"
         "--enc\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\n"
         "Content-Description: OpenPGP encrypted message\n"
         "Content-Disposition: inline; filename=\"encrypted.asc\"\n\n"
         "-----BEGIN PGP MESSAGE-----\n\n" +
         armouredBody + "\n-----END PGP MESSAGE-----\n\n--enc--\n";
}

// The default type and smime-type give an enveloped S/MIME message whose whole base64 body is the
// payload.
QByteArray SmimeMessage(const QByteArray& base64, const QByteArray& extraHeaders = {},
                        const char* type = "application/pkcs7-mime",
                        const char* smimeType = "enveloped-data") {
  return "From: a@example.org\nSubject: secret\n" + extraHeaders +
         "MIME-Version: 1.0\nContent-Type: " + type + "; smime-type=" + smimeType +
         "; name=\"smime.p7m\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"smime.p7m\"\n\n" +
         base64 + "\n";
}

QString BodyOf(const QByteArray& message) {
  // Reads Body through MessageContent rather than through the parser alone.
  return MessageContent(QStringLiteral("unused"), message).Read(QStringLiteral("Body")).toString();
}

// Two encrypted messages read alike only when their payloads are alike, so that the
// default comparison fields no longer take different secrets for duplicates.
TEST(QuickBodies, EncryptedPayloadStandsInForTheBody) {
  // Each pair differs only near its end, so a body that kept only a prefix would read the two as
  // alike.
  const QByteArray payloadA = "hQEMA5wVQ2d3mYAnAQf/Yx1\nx9Zb2w==\n=Ab12";
  const QByteArray payloadB = "hQEMA5wVQ2d3mYAnAQf/Qk7\nR0pXcA==\n=Cd34";
  const QByteArray base64A = "MIAGCSqGSIb3DQEHA6CAMIACAQAx\nggFAMIIBPAIBADAkMBAxDjAMBgNV";
  const QByteArray base64B = "MIAGCSqGSIb3DQEHA6CAMIACAQAx\nggFAMIIBPAIBADAkMBAxDjAMBgXX";
  // The copy differs from the message only by this header.
  const QByteArray copyHeader = "X-Copied-By: sync\n";
  const struct {
    const char* name;
    QByteArray message, copy, other, payload;
  } cases[] = {
      {"PGP/MIME", PgpMessage(payloadA), PgpMessage(payloadA, copyHeader), PgpMessage(payloadB),
       payloadA},
      {"S/MIME enveloped", SmimeMessage(base64A), SmimeMessage(base64A, copyHeader),
       SmimeMessage(base64B), base64A},
      {"S/MIME opaque-signed, x- type",
       SmimeMessage(base64A, {}, "application/x-pkcs7-mime", "signed-data"),
       SmimeMessage(base64A, copyHeader, "application/x-pkcs7-mime", "signed-data"),
       SmimeMessage(base64B, {}, "application/x-pkcs7-mime", "signed-data"), base64A},
  };
  for (const auto& c : cases) {
    // All three messages of each shape must be answered and agree with the full parse.
    for (const QByteArray* message : {&c.message, &c.copy, &c.other})
      EXPECT_TRUE(AgreesWithFullParse(*message, c.name)) << c.name;
    // The Body of an encrypted message carries its encrypted payload.
    const QString body = BodyOf(c.message);
    EXPECT_TRUE(body.contains(QString::fromLatin1(c.payload))) << c.name;
    // An added header leaves Body alike, while a different payload makes it differ.
    EXPECT_EQ(BodyOf(c.copy), body) << c.name;
    EXPECT_NE(BodyOf(c.other), body) << c.name;
    // The full parse's text equals Body for an encrypted message.
    EXPECT_EQ(ParseMimeContent(c.other).text, BodyOf(c.other)) << c.name;
    // Writing a body would add a part the recipient's program cannot place.
    MessageContent content(QStringLiteral("unused"), c.message);
    // Writing a Body into an encrypted message throws.
    EXPECT_THROW(content.Write(QStringLiteral("Body"), QStringLiteral("plain")), EVorError)
        << c.name;
    // After the failed write, Serialize gives back the original bytes exactly, so nothing of the
    // attempt remains.
    EXPECT_EQ(content.Serialize(), c.message) << c.name;
  }
}

// Where the payload comes from in less common shapes; the quick reader answers as the
// full parse or leaves the message to it.
TEST(QuickBodies, EncryptedShapesAgreeOrFallBack) {
  const QByteArray smimeCrLf =
      "From: a@example.org\r\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3\r\nDQEHA6CAMIAC\r\n";
  const QByteArray signedMultipart = Message(
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";"
      " micalg=sha-256; boundary=s\n",
      "--s\nContent-Type: text/plain\n\nsigned text\n--s\n"
      "Content-Type: application/pkcs7-signature; name=smime.p7s\n"
      "Content-Transfer-Encoding: base64\n\nMIIGAQYJKoZI\n--s--\n");
  // Each case gives whether the quick reader answers and the full parse's own text. The S/MIME
  // text keeps its CR LF line ends, a text part in front of an S/MIME part wins, and another
  // protocol yields no text.
  const struct {
    const char* name;
    QByteArray message;
    bool answered;
    // nullopt when the full parse finds no text at all.
    std::optional<QString> text;  // the full parse's, checked too
  } cases[] = {
      {"S/MIME with CR LF", smimeCrLf, true, QStringLiteral("MIAGCSqGSIb3\r\nDQEHA6CAMIAC\r\n")},
      {"S/MIME in binary",
       Message("Content-Type: application/pkcs7-mime\nContent-Transfer-Encoding: binary\n",
               QByteArray("\x30\x80\x06\x09", 4)),
       false, QStringLiteral("MIAGCQ==")},
      {"S/MIME behind a text part",
       Message("Content-Type: multipart/mixed; boundary=m\n",
               "--m\n\nsee the attachment\n--m\nContent-Type: application/pkcs7-mime; "
               "name=smime.p7m\nContent-Transfer-Encoding: base64\n\nMIAGCSqG\n--m--\n"),
       true, QStringLiteral("see the attachment")},
      {"PGP/MIME with a list footer",
       Message("Content-Type: multipart/mixed; boundary=m\n",
               "--m\nContent-Type: multipart/encrypted; boundary=e;"
               " protocol=application/pgp-encrypted\n\n"
               "--e\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
               "--e\nContent-Type: application/octet-stream\n\n-----BEGIN PGP MESSAGE-----\n"
               "--e--\n--m\nContent-Type: text/plain\n\nlist footer\n--m--\n"),
       true, QStringLiteral("-----BEGIN PGP MESSAGE-----")},
      {"PGP/MIME encoded in base64",
       Message("Content-Type: multipart/encrypted; protocol=\"Application/PGP-Encrypted\";"
               " boundary=e\n",
               "--e\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
               "--e\nContent-Type: application/octet-stream\n"
               "Content-Transfer-Encoding: base64\n\nLS0tLS1CRUdJTg==\n--e--\n"),
       true, QStringLiteral("-----BEGIN")},
      {"encrypted by another protocol",
       Message("Content-Type: multipart/encrypted; protocol=\"application/x-other\"; boundary=e\n",
               "--e\nContent-Type: application/octet-stream\n\nciphertext\n--e--\n"),
       true, std::nullopt},
      {"signed: the signed part is the body", signedMultipart, true, QStringLiteral("signed text")},
  };
  // The answer is checked first and then the full parse's text on its own, so even a declined case
  // has its fallback pinned.
  for (const auto& c : cases) {
    EXPECT_EQ(AgreesWithFullParse(c.message, c.name), c.answered) << c.name;
    EXPECT_EQ(ParseMimeContent(c.message).text, c.text) << c.name;
  }
}

}  // namespace
