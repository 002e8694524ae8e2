#include "FolderPicker.h"

RDOFolderPtr PickFolderModal(const std::vector<LocalStorePtr>&) {
  return nullptr;
}
