/*
 * Checks at compile time that the record's trailing item type stays one byte wide.
 */
#include "TreeData.h"

// A wider type would take the tail padding that the node's check and expansion fields fill.
static_assert(sizeof(TTreeData::DefaultItemType) == 1);
