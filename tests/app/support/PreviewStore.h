#pragma once
// A small mail store on disk for the preview and opening tests: a nested-layout store
// with the folders "Inbox" (messages) and "Contacts" (vCards), named by the profile that
// $VORRE_PROFILE points at, so that the window's own logon and a session made through the
// loader both open it through the provider library.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <vector>

#include "Mapi.h"
#include "VirtualTree.h"

class TPreviewStore {
 public:
  TPreviewStore();

  // Writes a message into Inbox/cur and returns its file path.
  QString PutMail(const QString& fileName, const QByteArray& message);
  QString PutContact(const QString& fileName, const QByteArray& card);
  // A session logged on through the provider library, as the program makes it.
  RDOSessionPtr Logon() const;
  const QString& Root() const { return root_; }

 private:
  QTemporaryDir dir_;
  QString root_;
};

// A message of the given class (none: no X-Message-Class header) with an HTML body.
QByteArray MailMessage(const QByteArray& from, const QByteArray& subject, const QByteArray& html,
                       const QByteArray& messageClass = {});
QByteArray ContactCard(const QByteArray& fullName, const QByteArray& email);

// The items of the store's folder of that name, in the folder's order.
std::vector<RDOMailPtr> FolderItems(RDOSession& session, const QString& folder);
// The item of that subject in the store's folder, or nullptr.
RDOMailPtr FindItem(RDOSession& session, const QString& folder, const QString& subject);

// Adds a group node and one item node per item under it, with the records that the search
// writes; returns the group node.
PVirtualNode AddGroup(VirtualTree& tree, const std::vector<RDOMailPtr>& items);
