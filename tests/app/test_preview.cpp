// The preview pane on items of a real store opened through the provider library: the hint
// and the blank page, the header block of a plain e-mail (escaped values, raw body), the
// rendering of every other class through the private temporary folder, a message that
// points at remote and local files loading none of them, and the previous rendering kept
// when an item cannot be opened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include "HintLabel.h"
#include "MainForm.h"
#include "OleDate.h"
#include "Preview.h"
#include "RestrictedViewer.h"
#include "support/PreviewStore.h"
#include "support/StartupRecorder.h"

// Readable texts in failure messages.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace {

// The user's temporary folder of this test: inside the sandbox, so that what the preview
// leaves behind there can be seen.
QString TestTempFolder() {
  // Creates the folder and points TMPDIR at it, so later requests for the temporary location land
  // inside the sandbox. Both fixtures call this first in their constructors.
  const QString folder = SandboxFolder() + QStringLiteral("/tmp");
  QDir().mkpath(folder);
  qputenv("TMPDIR", folder.toUtf8());
  return folder;
}

// A restricted viewer that records every resource its document asks for and the answer.
class RecordingViewer : public RestrictedViewer {
 public:
  // One entry per loadResource call. answered is true when the base viewer returned a valid
  // QVariant, that is, when it supplied data.
  struct Request {
    int type;
    QUrl url;
    bool answered;
  };
  QList<Request> requests;

  // Takes the answer from the base class and only records it, so the viewer being tested behaves
  // exactly as it would without the recording.
  QVariant loadResource(int type, const QUrl& name) override {
    const QVariant answer = RestrictedViewer::loadResource(type, name);
    requests.append({type, name, answer.isValid()});
    return answer;
  }
  // Returns the first request whose URL text equals url exactly, or nullptr if the document never
  // asked for it. The pointer is invalidated once requests grows.
  const Request* Find(const QString& url) const {
    for (const Request& request : requests)
      if (request.url.toString() == url) return &request;
    return nullptr;
  }
};

// Watches files for being opened or read (inotify), to prove that nothing reads them.
class OpenWatch {
 public:
  // Non-blocking, so Opened returns at once with an empty list when no event is queued.
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { close(fd_); }
  bool Watch(const QString& path) {
    // IN_OPEN | IN_ACCESS covers both opening and reading. The watch descriptor is mapped back to
    // the path so reports can name the file.
    const int wd = inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    if (wd >= 0) names_[wd] = path;
    return wd >= 0;
  }
  // The watched files opened or read since they were watched.
  QStringList Opened() const {
    QStringList opened;
    // A single read: only events that fit in 4096 bytes are seen. If nothing is queued, read
    // returns -1 and the loop does not run.
    alignas(inotify_event) char buffer[4096];
    const ssize_t size = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (!opened.contains(names_.value(event->wd))) opened << names_.value(event->wd);
      // Each event is a fixed header followed by len bytes of name, so the next event starts that
      // many bytes further on. A file that is both opened and read is listed once.
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
    return opened;
  }

 private:
  int fd_;
  QHash<int, QString> names_;
};

// A listening socket on the loopback address that counts on nobody connecting.
class Listener {
 public:
  // Non-blocking, so Connected can poll accept without waiting.
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the zero initialisation, so bind picks a free port, which getsockname
    // then reads back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The && chain runs each step only if the previous one succeeded. listening_ is true only if
    // all three succeed.
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 4) == 0 &&
                 getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  bool Listening() const { return listening_; }
  int Port() const { return port_; }
  bool Connected() const {
    // On a non-blocking socket, accept fails at once when no connection is pending, so false means
    // nobody has connected so far.
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_;
  bool listening_ = false;
  int port_ = 0;
};

QByteArray PngBytes(Qt::GlobalColor color) {
  // A 4x4 image of a single colour, encoded as PNG. It is written to disk as a file and also
  // embedded as a base64 data URL.
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // An ASSERT inside a void helper returns only from the helper on failure. The calling test
  // carries on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Lays the viewer's document out and paints it, which is when images are fetched.
void Render(QTextBrowser& viewer) {
  // Showing and grabbing forces layout and painting, and processEvents flushes what they queued,
  // so every image request has happened before the checks.
  viewer.resize(600, 400);
  viewer.show();
  viewer.grab();
  QApplication::processEvents();
}

// ---------------------------------------------------------------------------------------
// The window's handler: hint, blank page, header block, markup as text.

class PreviewWindow : public testing::Test {
 protected:
  // Members are built in declaration order, so temp_ sets TMPDIR before the store and the window
  // are created.
  PreviewWindow()
      : temp_(TestTempFolder()),
        record_(std::make_shared<StartupRecord>()),
        window_(WindowServices(record_)) {}

  static TStartupServices WindowServices(const std::shared_ptr<StartupRecord>& record) {
    // Fill the store before the window logs on: the provider lists a folder once.
    TStartupServices services = RecordingServices(QString(), record);
    services.ExecutablePath.clear();  // the real executable, so the real library is found
    return services;
  }

  static void SetUpTestSuite() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  // Uses EXPECT instead of ASSERT so the helper can return a null item. Callers assert on the
  // result themselves.
  RDOMailPtr Item(const QString& folder, const QString& subject) {
    RDOMailPtr item = FindItem(*window_.RSession, folder, subject);
    EXPECT_TRUE(item) << subject.toStdString();
    return item;
  }

  // Sets the tree's focus first, then calls the handler with the tree and node, as the view itself
  // would.
  void Focus(PVirtualNode node) {
    tree_.SetFocusedNode(node);
    window_.ItemsVSTFocusChanged(tree_, node);
  }

  QString temp_;
  TPreviewStore store_;
  std::shared_ptr<StartupRecord> record_;
  TMainForm window_;
  VirtualTree tree_;
};

// The group node has a subject but no item. Both it and a null node must bring back the preview
// hint and a page whose raw text is one non-breaking space.
TEST_F(PreviewWindow, GroupNodeOrNoNodeShowsTheBlankPageAndTheHint) {
  ASSERT_FALSE(window_.StartupFailed());
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  ASSERT_EQ(window_.Preview->toPlainText(), QStringLiteral("No item selected for preview."));
  const PVirtualNode group = tree_.AddChild(nullptr);
  tree_.EditData(group).Subject = QStringLiteral("A group");

  // Each pass first puts the other hint and a non-empty page in place, so the checks prove the
  // handler replaced both.
  for (const PVirtualNode node : {group, PVirtualNode(nullptr)}) {
    window_.Hints->setText(ResultsViewHint);
    window_.Preview->setHtml(QStringLiteral("<p>before</p>"));
    Focus(node);
    EXPECT_EQ(window_.Hints->text(), PreviewHint);
    EXPECT_EQ(window_.Preview->document()->toRawText(), QString(QChar::Nbsp));
  }
}

TEST_F(PreviewWindow, PlainMailShowsTheHeaderBlockThenItsBody) {
  store_.PutMail(QStringLiteral("1700000000.M1P1.host"),
                 MailMessage("Alice Sender <alice@example.org>", "Quarterly figures",
                             "<html><body><p>Figures <i>attached</i>.</p></body></html>"));
  store_.PutMail(QStringLiteral("1700000000.M2P1.host"),
                 MailMessage({}, "No sender", "<p>anonymous</p>"));
  ASSERT_FALSE(window_.StartupFailed());
  struct Case {
    QString subject, fromLine;
  };
  const Case cases[] = {
      {QStringLiteral("Quarterly figures"),
       QStringLiteral("From: Alice Sender [alice@example.org]")},
      {QStringLiteral("No sender"), QStringLiteral("From: []")},  // the brackets stay
  };
  for (const Case& c : cases) {
    const RDOMailPtr item = Item(QStringLiteral("Inbox"), c.subject);
    ASSERT_TRUE(item);
    AddGroup(tree_, {item});
    // GetLast is the group added just above, so each pass focuses the first item of its own group.
    Focus(tree_.GetFirstChild(tree_.GetLast()));
    // Expected layout: From, Sent, To, Subject, a blank line, then the body, so there are at least
    // six lines.
    const QStringList lines = window_.Preview->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 6) << window_.Preview->toPlainText().toStdString();
    EXPECT_EQ(lines[0], c.fromLine);
    // The Sent value goes through FormatOleDate. The locale is fixed to US English in
    // SetUpTestSuite so the formatting is stable.
    EXPECT_EQ(lines[1], QStringLiteral("Sent: ") + FormatOleDate(item->SentOn()));
    EXPECT_EQ(lines[2], QStringLiteral("To: Bob Reader"));
    EXPECT_EQ(lines[3], QStringLiteral("Subject: ") + c.subject);
    EXPECT_EQ(lines[4], QString());
    EXPECT_EQ(window_.Hints->text(), PreviewHint);
  }
  // The body goes in as the message's HTML, after the header markup.
  const RDOMailPtr figures = Item(QStringLiteral("Inbox"), QStringLiteral("Quarterly figures"));
  // Header labels are bold and each line ends in <br>. An empty line follows, then HTMLBody
  // appended unchanged.
  const QString html = MailPreviewHtml(*figures);
  EXPECT_TRUE(html.startsWith(
      QStringLiteral("<b>From:</b> Alice Sender [alice@example.org]<br><b>Sent:</b> ")));
  EXPECT_TRUE(html.endsWith(QStringLiteral("<b>To:</b> Bob Reader<br><b>Subject:</b> Quarterly "
                                           "figures<br><br>") +
                            figures->HTMLBody()));
}

TEST_F(PreviewWindow, MarkupInHeaderValuesShowsAsText) {
  // The subject holds tags, an ampersand and an image pointing at loopback. Finding them verbatim
  // in the plain text proves they were escaped, not interpreted.
  const QByteArray subject = "<b>Win</b> & <img src=\"http://127.0.0.1:9/x.png\">";
  store_.PutMail(QStringLiteral("1700000000.M3P1.host"),
                 MailMessage("\"<i>Mallory</i>\" <m@example.org>", subject, "<p>body</p>"));
  ASSERT_FALSE(window_.StartupFailed());
  const RDOMailPtr item = Item(QStringLiteral("Inbox"), QString::fromUtf8(subject));
  ASSERT_TRUE(item);
  AddGroup(tree_, {item});
  Focus(tree_.GetFirstChild(tree_.GetFirst()));
  const QString text = window_.Preview->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Subject: ") + QString::fromUtf8(subject)))
      << text.toStdString();
  // The display name loses its quotes but keeps its tags as text, and the address follows in
  // square brackets.
  EXPECT_TRUE(text.contains(QStringLiteral("From: <i>Mallory</i> [m@example.org]")))
      << text.toStdString();
}

TEST_F(PreviewWindow, ItemDeletedOutsideTheProgramLeavesThePreviousRendering) {
  store_.PutMail(QStringLiteral("1700000000.M4P1.host"),
                 MailMessage("A <a@example.org>", "Still here", "<p>kept</p>"));
  // PutMail returns the stored file's path. It is removed below so the item vanishes while the
  // tree still holds it.
  const QString gone = store_.PutMail(QStringLiteral("1700000000.M5P1.host"),
                                      MailMessage("B <b@example.org>", "Going away", "<p>x</p>"));
  ASSERT_FALSE(window_.StartupFailed());
  AddGroup(tree_, {Item(QStringLiteral("Inbox"), QStringLiteral("Still here")),
                   Item(QStringLiteral("Inbox"), QStringLiteral("Going away"))});
  const PVirtualNode group = tree_.GetFirst();
  Focus(tree_.GetFirstChild(group));
  // The full HTML is compared, so equality shows nothing on the page was rewritten.
  const QString before = window_.Preview->toHtml();
  ASSERT_TRUE(window_.Preview->toPlainText().contains(QStringLiteral("kept")));

  ASSERT_TRUE(QFile::remove(gone));
  window_.Hints->setText(ResultsViewHint);
  Focus(tree_.GetLastChild(group));  // no message, no exception
  EXPECT_EQ(window_.Preview->toHtml(), before);
  EXPECT_EQ(window_.Hints->text(), PreviewHint);
  // No message was shown to the user.
  EXPECT_TRUE(record_->messages.isEmpty());
}

// ---------------------------------------------------------------------------------------
// The routine on a recording viewer: resources asked for, the temporary file.

class PreviewRoutine : public testing::Test {
 protected:
  // The pane's two callbacks send HTML to the recording viewer and hint text to hint_. temp_ is
  // declared first, so TMPDIR is set before the preview exists.
  PreviewRoutine()
      : temp_(TestTempFolder()),
        preview_(TPreviewPane{[this](const QString& html) { viewer_.setHtml(html); },
                              [this](const QString& text) { hint_ = text; }}) {}

  // AddGroup returns the group node, and its first child is the item node. Returns nullptr when
  // the item is missing, so the caller's ASSERT stops the test.
  PVirtualNode AddItem(const QString& folder, const QString& subject) {
    const RDOMailPtr item = FindItem(*session_, folder, subject);
    EXPECT_TRUE(item) << subject.toStdString();
    if (!item) return nullptr;
    return tree_.GetFirstChild(AddGroup(tree_, {item}));
  }

  QString temp_;
  TPreviewStore store_;
  RDOSessionPtr session_;
  VirtualTree tree_;
  RecordingViewer viewer_;
  QString hint_;
  TPreview preview_;
};

TEST_F(PreviewRoutine, MessagePointingOutsideLoadsNothingButItsDataImages) {
  Listener server;
  ASSERT_TRUE(server.Listening());
  const QString dir = SandboxFolder() + QStringLiteral("/outside");
  QDir().mkpath(dir);
  const QString secret = dir + QStringLiteral("/secret.png");
  const QString style = dir + QStringLiteral("/style.css");
  WriteBytes(secret, PngBytes(Qt::red));
  WriteBytes(style, "p { color: red; }");
  // A loopback listener's port, so any fetch shows up as a connection instead of leaving the
  // machine.
  const QString remote = QStringLiteral("http://127.0.0.1:%1/track.png").arg(server.Port());
  const QString fileLink = QUrl::fromLocalFile(secret).toString();
  const QString dataImage =
      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(PngBytes(Qt::blue).toBase64());
  // The body refers to a remote image, a file URL, a bare path, a stylesheet and a data image. The
  // link reuses the file URL.
  const QString body = QStringLiteral(
                           "<html><head><link rel=\"stylesheet\" href=\"%4\"></head><body>"
                           "<img src=\"%1\"><img src=\"%2\"><img src=\"%3\"><img src=\"%5\">"
                           "<a href=\"%2\">link</a></body></html>")
                           .arg(remote, fileLink, secret, style, dataImage);
  store_.PutMail(QStringLiteral("1700000000.M6P1.host"),
                 MailMessage("A <a@example.org>", "Pictures", body.toUtf8()));
  session_ = store_.Logon();
  const PVirtualNode node = AddItem(QStringLiteral("Inbox"), QStringLiteral("Pictures"));
  ASSERT_TRUE(node);

  // The watches are set after the store is written and logged on, so only reads during preview and
  // rendering count.
  OpenWatch watch;
  ASSERT_TRUE(watch.Watch(secret));
  ASSERT_TRUE(watch.Watch(style));
  preview_.ItemsVSTFocusChanged(session_.get(), tree_, node);
  Render(viewer_);
  ASSERT_TRUE(viewer_.toPlainText().contains(QStringLiteral("Subject: Pictures")));

  // Each outside reference must have been requested and refused. A URL that was never asked for
  // would prove nothing.
  for (const QString& url : {remote, fileLink, secret}) {
    const RecordingViewer::Request* request = viewer_.Find(url);
    ASSERT_TRUE(request) << "not asked: " << url.toStdString();
    EXPECT_FALSE(request->answered) << url.toStdString();
  }
  const RecordingViewer::Request* data = viewer_.Find(dataImage);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->answered);
  EXPECT_EQ(watch.Opened(), QStringList()) << "files named by the message were read";
  // Lets any pending connection attempt run before the listener is polled.
  QApplication::processEvents();
  EXPECT_FALSE(server.Connected()) << "the viewer reached the network";
  EXPECT_FALSE(viewer_.openLinks());
}

TEST_F(PreviewRoutine, EveryOtherClassIsRenderedThroughThePrivateTemporaryFile) {
  // An S/MIME message class, a lower-case class name and a contact card. None of them may be shown
  // through the header block.
  const struct {
    QString folder, subject;
    QByteArray file;
  } cases[] = {
      {QStringLiteral("Inbox"), QStringLiteral("Signed note"),
       MailMessage("S <s@example.org>", "Signed note", "<p>signed body</p>", "IPM.Note.SMIME")},
      {QStringLiteral("Inbox"), QStringLiteral("Lower case class"),
       MailMessage("L <l@example.org>", "Lower case class", "<p>lower body</p>", "ipm.note")},
      {QStringLiteral("Contacts"), QStringLiteral("Jane Doe"),
       ContactCard("Jane Doe", "jane@example.org")},
  };
  // A single counter across all cases gives every stored file a distinct name: M1P2, M2P2, then
  // contact3.vcf.
  int n = 0;
  for (const auto& c : cases) {
    if (c.folder == QLatin1String("Contacts"))
      store_.PutContact(QStringLiteral("contact%1.vcf").arg(++n), c.file);
    else
      store_.PutMail(QStringLiteral("1700000000.M%1P2.host").arg(++n), c.file);
  }
  session_ = store_.Logon();
  for (const auto& c : cases) {
    const PVirtualNode node = AddItem(c.folder, c.subject);
    ASSERT_TRUE(node);
    const RDOMailPtr item = session_->GetMessageFromID(tree_.Data(node).EntryID);
    // Puts a known page in place first, so a handler that did nothing would fail the comparison.
    viewer_.setHtml(QStringLiteral("<p>previous</p>"));
    preview_.ItemsVSTFocusChanged(session_.get(), tree_, node);

    // The provider's own rendering of the item, loaded from the file, not the header block.
    const QString expected = [&] {
      QTextDocument document;
      const QString path = temp_ + QStringLiteral("/expected.html");
      item->SaveAs(path, olHTML);
      document.setHtml(ReadHtmlDocument(path));
      QFile::remove(path);
      return document.toPlainText();
    }();
    EXPECT_EQ(viewer_.toPlainText(), expected) << c.subject.toStdString();
    EXPECT_TRUE(viewer_.toPlainText().contains(c.subject));
    EXPECT_FALSE(viewer_.toPlainText().startsWith(QStringLiteral("From:")));

    // The file was written in the folder of its own, and is gone after loading.
    const QString folder = preview_.Folder().Path();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(temp_ + QLatin1Char('/')));
    // Masks off the User bits, which follow the current user, and requires exactly the owner's
    // read, write and execute bits, so group and others have no access.
    EXPECT_EQ(QFile::permissions(folder) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder is empty after loading, so the temporary file was deleted.
    EXPECT_TRUE(
        QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        << c.subject.toStdString();
  }
  // Nothing under a fixed name in the shared folder; the private folder is made once.
  EXPECT_FALSE(QFile::exists(temp_ + QLatin1Char('/') + PreviewFileName));
  // Exactly one subdirectory under temp_: one private folder was reused for all three items.
  EXPECT_EQ(QDir(temp_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(PreviewRoutine, PrivateFolderGoesAtTheEndOfTheRun) {
  store_.PutContact(QStringLiteral("jane.vcf"), ContactCard("Jane Doe", "jane@example.org"));
  session_ = store_.Logon();
  const PVirtualNode node = AddItem(QStringLiteral("Contacts"), QStringLiteral("Jane Doe"));
  ASSERT_TRUE(node);
  QString folder;
  {
    // A preview in its own scope. Leaving the scope destroys it, and the folder must be gone
    // afterwards.
    TPreview preview({[](const QString&) {}, [](const QString&) {}});
    preview.ItemsVSTFocusChanged(session_.get(), tree_, node);
    folder = preview.Folder().Path();
    ASSERT_TRUE(QFileInfo(folder).isDir());
  }
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(PreviewRoutine, FailureAfterTheItemOpenedLeavesLoading) {
  store_.PutContact(QStringLiteral("jane.vcf"), ContactCard("Jane Doe", "jane@example.org"));
  session_ = store_.Logon();
  const PVirtualNode node = AddItem(QStringLiteral("Contacts"), QStringLiteral("Jane Doe"));
  ASSERT_TRUE(node);
  // The temporary folder cannot be made: the save-as step fails.
  const QString unusable = temp_ + QStringLiteral("/not-a-folder");
  WriteBytes(unusable, "x");
  qputenv("TMPDIR", unusable.toUtf8());
  viewer_.setHtml(QStringLiteral("<p>previous</p>"));
  EXPECT_NO_THROW(preview_.ItemsVSTFocusChanged(session_.get(), tree_, node));
  // The viewer shows the loading text, not the previous page, so the page was replaced before the
  // failing step and not restored.
  EXPECT_EQ(viewer_.toPlainText(), LoadingPreviewHtml);
  EXPECT_EQ(hint_, PreviewHint);
  // Restores TMPDIR for later tests. The EXPECTs above do not abort, so this line runs whenever
  // the test gets past the ASSERT.
  qputenv("TMPDIR", temp_.toUtf8());
}

}  // namespace
