#pragma once
// Failure injection over the real provider. The local provider reads a store's hierarchy
// without failing (an unreadable or dangling directory simply lists as no folder, and the
// tests run as root, where permissions block nothing), so the failures a mail library can
// raise part-way through a listing are injected here: every call goes to the real session
// and its real objects, and the plan below makes chosen calls throw EVorError instead.
#include <QSet>
#include <QString>
#include <memory>

#include "Mapi.h"

struct TFaultPlan {
  QSet<QString> folderNameFails;    // Name() of a folder of this name throws
  QSet<QString> getNextFailsAfter;  // GetNext() throws after handing out this folder
  QSet<QString> storeKindFails;     // StoreKind() of a store of this name throws
  bool rootFolderFails = false;     // RootFolder() of every store throws
  bool getStoreFails = false;       // the session's GetStoreFromID throws
  int getStoreCalls = 0;            // GetStoreFromID calls that reached the real session
};

// The session `inner` seen through `plan`.
RDOSessionPtr MakeFaultySession(RDOSessionPtr inner, std::shared_ptr<TFaultPlan> plan);
