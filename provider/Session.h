#pragma once
// The session: the stores of the profile, and the lookup of stores, folders and items by
// entry identifier.
#include <vector>

#include "LocalStore.h"
#include "Mapi.h"

class LocalSession : public RDOSession {
 public:
  ~LocalSession() override;
  void Logon() override;
  RDOStoresPtr Stores() override;
  QString OutlookVersion() override;
  RDOStorePtr GetStoreFromID(const QString& storeId) override;
  RDOFolderPtr GetFolderFromID(const QString& entryId, const QString& storeId = {}) override;
  RDOMailPtr GetMessageFromID(const QString& entryId, const QString& storeId = {}) override;
  RDOFolderPtr PickFolder() override;
  std::vector<std::pair<QString, QString>> CommitWrites() override;
  void SetWaitHandler(RDOWaitHandler* handler) override;

  const std::vector<LocalStorePtr>& LocalStores() const { return stores_; }

 private:
  void RequireLogon() const;
  LocalStorePtr StoreOfRoot(const QString& root) const;

  bool loggedOn_ = false;
  std::vector<LocalStorePtr> stores_;
};
