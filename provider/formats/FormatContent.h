#pragma once
// Contacts (.vcf) and calendar items (.ics) as item content.
#include <memory>

#include "FolderListing.h"
#include "ItemContent.h"
#include "parts/PartKeys.h"

std::unique_ptr<ItemContent> MakeContactContent(const QString& path);
std::unique_ptr<ItemContent> MakeCalendarContent(const QString& path);
// The same from the file's bytes, already read.
std::unique_ptr<ItemContent> MakeContactContent(const QByteArray& bytes);
std::unique_ptr<ItemContent> MakeCalendarContent(const QByteArray& bytes);

// The largest contact or calendar file read as an item.
constexpr qint64 kMaxItemFileBytes = 16 * 1024 * 1024;

// The largest contact or calendar file split into its items.
constexpr qint64 kMaxPartedFileBytes = 1024 * 1024 * 1024;

// The items of a contact or calendar file, or the messages of an mbox file.
PartedFile SplitItemFile(const QByteArray& bytes, ItemFormat format);
// Reads and splits the file and gives its parts their keys (updating the history); null
// when it cannot be read. An mbox file small enough to be read whole gives its bytes through
// `wholeFile` (when asked for), which the parts name for as long as someone keeps them.
std::shared_ptr<const PartedFile> ReadPartedFile(
    const QString& path, ItemFormat format, PartHistory& history,
    std::shared_ptr<const QByteArray>* wholeFile = nullptr);
// The same for a contact or calendar file already read: its bytes and its stat() from the
// descriptor they were read through.
std::shared_ptr<const PartedFile> SplitReadFile(const QByteArray& bytes, const struct stat& info,
                                                ItemFormat format, PartHistory& history);
