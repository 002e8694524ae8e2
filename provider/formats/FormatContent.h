#pragma once
// Contacts (.vcf) and calendar items (.ics) as item content.
#include <memory>

#include "ItemContent.h"

std::unique_ptr<ItemContent> MakeContactContent(const QString& path);
std::unique_ptr<ItemContent> MakeCalendarContent(const QString& path);
