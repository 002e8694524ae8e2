/*
 * Builds a throwaway mail store on disk, in a temporary folder under SandboxFolder(), for tests to
 * fill and then open. The constructor lays out a root folder with maildir-style Inbox and Contacts
 * folders and writes an ini profile that names that root. Tests then write messages and vCards
 * with PutMail and PutContact, using the texts that MailMessage and ContactCard build. Logon opens
 * a session, FolderItems and FindItem read items back, and AddGroup copies items into tree nodes.
 * The profile must be written before Logon is called.
 */
#include "PreviewStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "RedemptionLoader.h"
#include "StartupRecorder.h"

namespace {

// Makes the parent folder first. A failed open or a short write throws, so a test stops at once
// instead of reading a file that is missing or cut short.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

// Each folder gets the three maildir subfolders; messages are put in "cur".
void MakeMaildir(const QString& dir) {
  for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(dir + '/' + QLatin1String(sub));
}

}  // namespace

// root_ is built from dir_.path(), so dir_ must be constructed first. The X's are the pattern that
// QTemporaryDir replaces with random characters.
TPreviewStore::TPreviewStore()
    : dir_(SandboxFolder() + QStringLiteral("/store-XXXXXX")),
      root_(dir_.path() + QStringLiteral("/Personal Folders")) {
  MakeMaildir(root_ + QStringLiteral("/Inbox"));
  MakeMaildir(root_ + QStringLiteral("/Contacts"));
  // A value already set is kept, but the file at that path is rewritten with this store's root
  // either way. The variable stays set for the rest of the process, so each later store rewrites
  // the same file.
  QString profile = qEnvironmentVariable("VORRE_PROFILE");
  if (profile.isEmpty()) {
    profile = dir_.path() + QStringLiteral("/profile.ini");
    qputenv("VORRE_PROFILE", profile.toUtf8());
  }
  WriteBytes(profile, "[Store1]\nName=Personal Folders\nPath=" + root_.toUtf8() + "\nKind=1\n");
}

QString TPreviewStore::PutMail(const QString& fileName, const QByteArray& message) {
  // The maildir suffix ":2,S" flags the message as seen.
  const QString path = root_ + QStringLiteral("/Inbox/cur/") + fileName + QStringLiteral(":2,S");
  WriteBytes(path, message);
  return path;
}

QString TPreviewStore::PutContact(const QString& fileName, const QByteArray& card) {
  // Cards go straight into Contacts, not into its "cur" subfolder.
  const QString path = root_ + QStringLiteral("/Contacts/") + fileName;
  WriteBytes(path, card);
  return path;
}

RDOSessionPtr TPreviewStore::Logon() const {
  RedemptionLoader.SetDllLocation64Bit(QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so"));
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  return session;
}

// Message-ID is the first 24 hex digits of the subject, for example "Hi" gives "4869". Subjects
// whose first 12 bytes match therefore share an ID.
QByteArray MailMessage(const QByteArray& from, const QByteArray& subject, const QByteArray& html,
                       const QByteArray& messageClass) {
  QByteArray message;
  if (!from.isEmpty()) message += "From: " + from + "\r\n";
  message += "To: Bob Reader <bob@example.org>\r\n";
  message += "Subject: " + subject + "\r\n";
  message += "Date: Tue, 05 Mar 2024 14:30:15 +0000\r\n";
  message += "Message-ID: <" + subject.toHex().left(24) + "@example.org>\r\n";
  if (!messageClass.isEmpty()) message += "X-Message-Class: " + messageClass + "\r\n";
  message += "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  return message + html + "\r\n";
}

// N takes the family and given name from the space-split full name. "Ann Lee" gives "N:Lee;Ann",
// and a single word "Ann" gives "N:;Ann".
QByteArray ContactCard(const QByteArray& fullName, const QByteArray& email) {
  const QList<QByteArray> names = fullName.split(' ');
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + names.value(1) + ";" + names.value(0) +
         ";;;\r\nFN:" + fullName + "\r\nEMAIL;TYPE=INTERNET:" + email + "\r\nEND:VCARD\r\n";
}

// Collections are indexed from 1. Only the first store's top-level folders are searched, and items
// of every folder with that name are appended in turn.
std::vector<RDOMailPtr> FolderItems(RDOSession& session, const QString& folder) {
  std::vector<RDOMailPtr> found;
  const RDOFoldersPtr folders = session.Stores()->Item(1)->RootFolder()->Folders();
  for (int f = 1; f <= folders->Count(); ++f) {
    const RDOFolderPtr candidate = folders->Item(f);
    if (candidate->Name() != folder) continue;
    const RDOItemsPtr items = candidate->Items();
    for (int i = 1; i <= items->Count(); ++i) found.push_back(items->Item(i));
  }
  return found;
}

RDOMailPtr FindItem(RDOSession& session, const QString& folder, const QString& subject) {
  for (const RDOMailPtr& item : FolderItems(session, folder))
    if (item->Subject() == subject) return item;
  return nullptr;
}

// items must not be empty. The group node takes the subject, EntryID and item type of the first
// item.
PVirtualNode AddGroup(VirtualTree& tree, const std::vector<RDOMailPtr>& items) {
  const PVirtualNode group = tree.AddChild(nullptr);
  tree.EditData(group).Subject = items.front()->Subject();
  tree.EditData(group).EntryID = items.front()->EntryID();
  tree.EditData(group).DefaultItemType = quint8(items.front()->Parent()->DefaultItemType());
  for (const RDOMailPtr& item : items) {
    const PVirtualNode node = tree.AddChild(group);
    TTreeData& data = tree.EditData(node);
    const RDOFolderPtr folder = item->Parent();
    data.DefaultItemType = quint8(folder->DefaultItemType());
    data.Subject = item->Subject();
    data.Folder = folder->FolderPath();
    data.EntryID = item->EntryID();
    data.StoreID = item->StoreID();
    data.CreationTime = item->CreationTime();
    data.LastModificationTime = item->LastModificationTime();
    data.Size = item->Size();
  }
  return group;
}
