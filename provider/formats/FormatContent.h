#pragma once
// Contacts (.vcf) and calendar items (.ics) as item content.
#include <memory>

#include "ItemContent.h"

std::unique_ptr<ItemContent> MakeContactContent(const QString& path);
std::unique_ptr<ItemContent> MakeCalendarContent(const QString& path);
// The same from the file's bytes, already read.
std::unique_ptr<ItemContent> MakeContactContent(const QByteArray& bytes);
std::unique_ptr<ItemContent> MakeCalendarContent(const QByteArray& bytes);

// The largest contact or calendar file read as an item.
constexpr qint64 kMaxItemFileBytes = 16 * 1024 * 1024;
