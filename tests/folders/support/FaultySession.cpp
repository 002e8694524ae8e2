/*
 * Wraps a real session so that chosen calls throw EVorError, as a shared TFaultPlan directs. Every
 * wrapper forwards to its inner object. The session, store lists, stores and folder lists hand out
 * wrapped stores and folders, so a folder reached by the root, a child list, an ID lookup or the
 * picker stays under the same plan. The plan is shared by pointer, so a test can change it after
 * the session is built and read getStoreCalls afterwards. Items, messages and a folder's own store
 * come back unwrapped, so no failure is injected through them.
 */
#include "FaultySession.h"

namespace {

using PlanPtr = std::shared_ptr<TFaultPlan>;

// Throws the exception type the real library raises, with a prefix that marks the message as
// injected; it never returns.
[[noreturn]] void Fail(const QString& what) {
  throw EVorError(QStringLiteral("Injected failure: ") + what);
}

// Declared ahead because folder lists wrap the folders they hand out and folders wrap their child
// lists.
RDOFolderPtr Wrap(RDOFolderPtr folder, const PlanPtr& plan);

class FaultyFolders : public RDOFolders {
 public:
  FaultyFolders(RDOFoldersPtr inner, PlanPtr plan) : inner_(std::move(inner)), plan_(plan) {}
  int Count() override { return inner_->Count(); }
  RDOFolderPtr Item(int index) override { return Wrap(inner_->Item(index), plan_); }
  RDOFolderPtr GetFirst() override { return Hand(inner_->GetFirst()); }
  RDOFolderPtr GetNext() override {
    // last_ names the folder handed out by the previous GetFirst or GetNext, so the failure comes
    // on the call after that folder, before the inner list is advanced. Item(index) does not set
    // last_, so index access never triggers this fault.
    if (plan_->getNextFailsAfter.contains(last_)) Fail(QStringLiteral("next folder"));
    return Hand(inner_->GetNext());
  }

 private:
  // The name is read from the inner folder before wrapping, so folderNameFails cannot fire here;
  // the null at the end of the list clears last_.
  RDOFolderPtr Hand(RDOFolderPtr folder) {
    last_ = folder ? folder->Name() : QString();
    return Wrap(std::move(folder), plan_);
  }
  RDOFoldersPtr inner_;
  PlanPtr plan_;
  QString last_;
};

class FaultyFolder : public RDOFolder {
 public:
  FaultyFolder(RDOFolderPtr inner, PlanPtr plan) : inner_(std::move(inner)), plan_(plan) {}
  QString EntryID() override { return inner_->EntryID(); }
  QString StoreID() override { return inner_->StoreID(); }
  QString Name() override {
    const QString name = inner_->Name();
    // The real name is read first, so only a folder whose actual name is in the set throws.
    if (plan_->folderNameFails.contains(name)) Fail(QStringLiteral("folder name"));
    return name;
  }
  int DefaultItemType() override { return inner_->DefaultItemType(); }
  RDOFoldersPtr Folders() override {
    // Child lists are wrapped too, so subfolders at every depth fall under the plan.
    return std::make_shared<FaultyFolders>(inner_->Folders(), plan_);
  }
  RDOItemsPtr Items() override { return inner_->Items(); }
  RDOStorePtr Store() override { return inner_->Store(); }
  QString FolderPath() override { return inner_->FolderPath(); }

 private:
  RDOFolderPtr inner_;
  PlanPtr plan_;
};

RDOFolderPtr Wrap(RDOFolderPtr folder, const PlanPtr& plan) {
  // Null stays null, so callers' end-of-list and not-found checks still work.
  if (!folder) return nullptr;
  return std::make_shared<FaultyFolder>(std::move(folder), plan);
}

class FaultyStore : public RDOStore {
 public:
  FaultyStore(RDOStorePtr inner, PlanPtr plan) : inner_(std::move(inner)), plan_(plan) {}
  QString Name() override { return inner_->Name(); }
  QString EntryID() override { return inner_->EntryID(); }
  int StoreKind() override {
    // Matched by the inner store's name.
    if (plan_->storeKindFails.contains(inner_->Name())) Fail(QStringLiteral("store kind"));
    return inner_->StoreKind();
  }
  RDOFolderPtr RootFolder() override {
    // Unlike the name-keyed faults, this one hits every store.
    if (plan_->rootFolderFails) Fail(QStringLiteral("root folder"));
    return Wrap(inner_->RootFolder(), plan_);
  }
  RDOFolderPtr GetDefaultFolder(int type) override {
    return Wrap(inner_->GetDefaultFolder(type), plan_);
  }

 private:
  RDOStorePtr inner_;
  PlanPtr plan_;
};

class FaultyStores : public RDOStores {
 public:
  FaultyStores(RDOStoresPtr inner, PlanPtr plan) : inner_(std::move(inner)), plan_(plan) {}
  int Count() override { return inner_->Count(); }
  RDOStorePtr Item(int index) override {
    return std::make_shared<FaultyStore>(inner_->Item(index), plan_);
  }

 private:
  RDOStoresPtr inner_;
  PlanPtr plan_;
};

class FaultySession : public RDOSession {
 public:
  FaultySession(RDOSessionPtr inner, PlanPtr plan) : inner_(std::move(inner)), plan_(plan) {}
  void Logon() override { inner_->Logon(); }
  RDOStoresPtr Stores() override { return std::make_shared<FaultyStores>(inner_->Stores(), plan_); }
  QString OutlookVersion() override { return inner_->OutlookVersion(); }
  RDOStorePtr GetStoreFromID(const QString& storeId) override {
    // The check comes before the counter, so a call that fails leaves getStoreCalls unchanged.
    if (plan_->getStoreFails) Fail(QStringLiteral("open store"));
    ++plan_->getStoreCalls;
    return std::make_shared<FaultyStore>(inner_->GetStoreFromID(storeId), plan_);
  }
  RDOFolderPtr GetFolderFromID(const QString& entryId, const QString& storeId) override {
    return Wrap(inner_->GetFolderFromID(entryId, storeId), plan_);
  }
  RDOMailPtr GetMessageFromID(const QString& entryId, const QString& storeId) override {
    return inner_->GetMessageFromID(entryId, storeId);
  }
  RDOFolderPtr PickFolder() override { return Wrap(inner_->PickFolder(), plan_); }

 private:
  RDOSessionPtr inner_;
  PlanPtr plan_;
};

}  // namespace

// The returned session shares plan with the caller's pointer, so edits to the plan take effect on
// the next call.
RDOSessionPtr MakeFaultySession(RDOSessionPtr inner, std::shared_ptr<TFaultPlan> plan) {
  return std::make_shared<FaultySession>(std::move(inner), std::move(plan));
}
