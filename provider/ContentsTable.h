#pragma once
// The contents table of a folder: "SELECT <columns> from Folder".
#include <memory>

#include "Mapi.h"

class LocalFolder;
MAPITablePtr MakeContentsTable(const std::shared_ptr<LocalFolder>& folder);
