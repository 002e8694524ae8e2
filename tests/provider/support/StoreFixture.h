#pragma once
// Stores built on disk for the provider tests: a temporary directory inside the test's
// sandbox, messages and folders written as real files, and a session logged on to a
// profile that lists them.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <vector>

#include "Mapi.h"
#include "Session.h"

// Texts in failure messages as text rather than as bytes.
void PrintTo(const QString& text, std::ostream* out);

// A base directory for test files: $QUILLOW_TEST_SANDBOX when set, else the system's.
QString TestBaseDir();

class TestStores {
 public:
  explicit TestStores(const QString& base = TestBaseDir());
  // A new, empty store root "name" (directory created), added to the profile.
  QString AddStore(const QString& name, int kind = 1);
  QString AddStoreAt(const QString& root, const QString& name, int kind = 1);
  // An mbox store: a directory of mbox files, or one file (not created here).
  QString AddMboxStoreAt(const QString& path, const QString& name);
  // Writes the profile and logs a fresh session on.
  std::shared_ptr<LocalSession> Logon();
  const QString& Dir() const { return dir_; }

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  QString dir_;
  std::vector<std::pair<QString, QString>> stores_;  // name, root
  std::vector<int> kinds_;
  std::vector<StoreType> types_;
};

// Creates a Maildir (cur/new/tmp) at dir.
void MakeMaildir(const QString& dir);
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// A small message with the given headers and body.
QByteArray MakeMessage(const QString& subject, const QString& body = QStringLiteral("Hello"),
                       const QByteArray& extraHeaders = {});
// Writes a message into dir/cur under the file name.
QString PutMessage(const QString& maildir, const QString& fileName, const QByteArray& message);

RDOFolderPtr ChildFolder(const RDOFolderPtr& parent, const QString& name);
// Folder by a path of names below the store's root folder.
RDOFolderPtr FolderByPath(const RDOStorePtr& store, const QStringList& names);
// Every file below dir (relative paths), sorted.
QStringList FilesBelow(const QString& dir);
// Entry IDs of every item in every folder of every store of the session.
QStringList AllItemIds(const RDOSessionPtr& session);
