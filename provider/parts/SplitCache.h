#pragma once
// Splits of address books and calendars kept between sessions, by file stamp: listing a
// folder of .vcf and .ics files then reads and splits only the files that changed since
// they were last split, instead of every file at every new session. The fast mode's index
// keeps them (index/SplitStore.h); a cache that cannot be used answers nothing and keeps
// nothing, and the files are read as without it.
#include <QString>
#include <optional>

#include "PartedFile.h"

class SplitCache {
 public:
  virtual ~SplitCache() = default;
  // The file's split as kept for exactly this stamp, its parts without keys.
  virtual std::optional<PartedFile> Find(const QString& relPath, const QString& fileName,
                                         const FileStamp& stamp) = 0;
  // Whether splits of the folder being listed are kept, so that its files may be found by
  // their stamp alone.
  virtual bool KeepsSplitsOf(const QString& relPath) = 0;
  // Keeps the split just made of a file of the folder being listed.
  virtual void Keep(const QString& relPath, const QString& fileName, const PartedFile& split) = 0;
  // The folder's listing is done: what was kept is written, and the splits of the folder's
  // files that the listing did not meet are dropped.
  virtual void ListingDone(const QString& relPath) = 0;
};
