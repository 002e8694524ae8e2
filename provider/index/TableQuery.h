#pragma once
// The one query the contents table answers: "SELECT <columns> from Folder". Columns are
// names (letters, digits and "_") or texts in double quotes (the long-term identifier's
// property name), separated by commas; keywords match without regard to case.
#include <QString>
#include <QStringList>

// The column names as written (quoted names keep their quotes), in query order. Throws
// EVorError naming the fault for any other text.
QStringList ParseTableQuery(const QString& sql);
