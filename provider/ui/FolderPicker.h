#pragma once
// The modal folder picker over every store of the session.
#include <vector>

#include "LocalStore.h"

// The chosen folder, or nullptr when the user cancels.
RDOFolderPtr PickFolderModal(const std::vector<LocalStorePtr>& stores);
