#pragma once
// The splits of a store's address books and calendars, kept in the store's index (table
// `splits`: folder, file, the file's stamp, the split) so that a new session lists such a
// folder without reading the files that did not change. Writes never wait for another
// program's lock, and any failure of the index leaves the cache answering nothing.
#include <QString>
#include <memory>

#include "parts/SplitCache.h"

std::unique_ptr<SplitCache> MakeIndexSplitCache(const QString& storeRoot);

// A split as kept, and back; nullopt for bytes that hold no split.
QByteArray EncodeSplit(const PartedFile& split);
std::optional<PartedFile> DecodeSplit(const QByteArray& bytes, const FileStamp& stamp);
