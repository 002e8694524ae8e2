#pragma once
// File-system paths behind entry identifiers, for tests and developer tools.
#include <QString>

// The current file of the item that the identifier names, or an empty text when there is
// none. The identifier is decoded without a profile: internal use only.
QString ItemFilePathOfEntryId(const QString& entryId);
