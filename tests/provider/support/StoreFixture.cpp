/*
 * Builds provider test stores on disk and logs a session on to them. TestStores keeps three
 * parallel lists (name with root, kind, type), each Add call appends to all of them, and Logon
 * turns them into a profile file under the temporary directory that VORRE_PROFILE points at. The
 * free helpers write Maildir layouts and messages, and walk folders and items.
 */
#include "StoreFixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "Profile.h"

void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

QString TestBaseDir() {
  const QString sandbox = qEnvironmentVariable("QUILLOW_TEST_SANDBOX");
  return sandbox.isEmpty() ? QDir::tempPath() : sandbox;
}

// dir_ is read from temp_ after temp_ is built, as member order ensures; the directory is removed
// with the TestStores.
TestStores::TestStores(const QString& base)
    : temp_(std::make_unique<QTemporaryDir>(base + QStringLiteral("/stores-XXXXXX"))),
      dir_(temp_->path()) {}

QString TestStores::AddStore(const QString& name, int kind) {
  const QString root = dir_ + QLatin1Char('/') + name;
  QDir().mkpath(root);
  return AddStoreAt(root, name, kind);
}

QString TestStores::AddStoreAt(const QString& root, const QString& name, int kind) {
  stores_.emplace_back(name, root);
  kinds_.push_back(kind);
  types_.push_back(StoreType::Maildir);
  return root;
}

// AddStoreAt records Maildir, so that last type entry is overwritten here; the path is not
// created.
QString TestStores::AddMboxStoreAt(const QString& path, const QString& name) {
  AddStoreAt(path, name);
  types_.back() = StoreType::Mbox;
  return path;
}

// Each profile row pairs the i-th entries of the parallel lists, so they must stay the same
// length.
std::shared_ptr<LocalSession> TestStores::Logon() {
  std::vector<ProfileStore> profile;
  for (size_t i = 0; i < stores_.size(); ++i)
    profile.push_back({stores_[i].first, stores_[i].second, kinds_[i], types_[i]});
  const QString path = dir_ + QStringLiteral("/profile.ini");
  WriteFile(path, FormatProfile(profile));
  // This sets the variable for the whole test process, so a later Logon replaces it.
  qputenv("VORRE_PROFILE", path.toUtf8());
  auto session = std::make_shared<LocalSession>();
  session->Logon();
  return session;
}

void MakeMaildir(const QString& dir) {
  for (const char* sub : {"cur", "new", "tmp"})
    QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // On an open failure the assertion fails the test and returns from this function without
  // writing.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives an empty array, the same as an empty file.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QByteArray MakeMessage(const QString& subject, const QString& body,
                       const QByteArray& extraHeaders) {
  // The Message-ID comes from the hex of the UTF-8 subject, so distinct subjects give distinct
  // IDs; extraHeaders needs its own trailing newline.
  return "From: Alice Example <alice@example.org>\n"
         "To: Bob <bob@example.org>, carol@example.org\n"
         "Date: Tue, 17 Nov 2009 21:28:37 +0000\n"
         "Message-ID: <" +
         subject.toUtf8().toHex() +
         "@example.org>\n"
         "Subject: " +
         subject.toUtf8() + "\n" + extraHeaders +
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body.toUtf8() + "\n";
}

QString PutMessage(const QString& maildir, const QString& fileName, const QByteArray& message) {
  MakeMaildir(maildir);
  const QString path = maildir + QStringLiteral("/cur/") + fileName;
  WriteFile(path, message);
  return path;
}

RDOFolderPtr ChildFolder(const RDOFolderPtr& parent, const QString& name) {
  const RDOFoldersPtr folders = parent->Folders();
  for (RDOFolderPtr folder = folders->GetFirst(); folder; folder = folders->GetNext())
    if (folder->Name() == name) return folder;
  return nullptr;
}

RDOFolderPtr FolderByPath(const RDOStorePtr& store, const QStringList& names) {
  RDOFolderPtr folder = store->RootFolder();
  for (const QString& name : names) {
    // A missing folder at any level gives null; an empty list gives the root folder.
    if (!folder) return nullptr;
    folder = ChildFolder(folder, name);
  }
  return folder;
}

QStringList FilesBelow(const QString& dir) {
  QStringList files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(dir).relativeFilePath(it.next());
  files.sort();
  return files;
}

QStringList AllItemIds(const RDOSessionPtr& session) {
  QStringList ids;
  std::function<void(const RDOFolderPtr&)> walk = [&](const RDOFolderPtr& folder) {
    const RDOItemsPtr items = folder->Items();
    // Items are indexed from 1 to Count().
    for (int i = 1; i <= items->Count(); ++i) ids << items->Item(i)->EntryID();
    const RDOFoldersPtr folders = folder->Folders();
    for (RDOFolderPtr child = folders->GetFirst(); child; child = folders->GetNext()) walk(child);
  };
  const RDOStoresPtr stores = session->Stores();
  for (int i = 1; i <= stores->Count(); ++i) walk(stores->Item(i)->RootFolder());
  return ids;
}
