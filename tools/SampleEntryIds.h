#pragma once
// The entry identifiers of a written sample's items, as the provider names them.
#include <QHash>
#include <QString>

namespace sample {

// Logs a session of the provider on to outDir/profile.ini and lists every folder of every
// store: each item's place (its vorre:Location relative to the output folder, "file" or
// "file#n") to its entry identifier.
QHash<QString, QString> ListEntryIds(const QString& outDir);

}  // namespace sample
