/*
 * Maps each item of the written sample to its entry identifier by pointing VORRE_PROFILE at the
 * sample's profile.ini, logging a session on, and walking every folder of every store depth first.
 * The session lives in its own block, so it ends before the variable is put back.
 */
#include "SampleEntryIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Session.h"

namespace sample {
namespace {

void ListFolder(RDOFolder& folder, const QDir& out, QHash<QString, QString>& ids) {
  const RDOItemsPtr items = folder.Items();
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr item = items->Item(i);
    const QString location = item->Property(QStringLiteral("vorre:Location")).toString();
    ids.insert(out.relativeFilePath(location), item->EntryID());
  }
  const RDOFoldersPtr children = folder.Folders();
  for (int i = 1; i <= children->Count(); ++i) ListFolder(*children->Item(i), out, ids);
}

}  // namespace

QHash<QString, QString> ListEntryIds(const QString& outDir) {
  // The store roots are named with symbolic links resolved, and so are the locations.
  const QDir out(QFileInfo(outDir).canonicalFilePath());
  const QByteArray profileBefore = qgetenv("VORRE_PROFILE");
  qputenv("VORRE_PROFILE", QFile::encodeName(out.filePath(QStringLiteral("profile.ini"))));
  QHash<QString, QString> ids;
  {
    LocalSession session;
    session.Logon();
    const RDOStoresPtr stores = session.Stores();
    for (int i = 1; i <= stores->Count(); ++i) ListFolder(*stores->Item(i)->RootFolder(), out, ids);
  }
  // A null value means the variable was unset before, so it is unset again rather than set to an
  // empty value.
  if (profileBefore.isNull()) {
    qunsetenv("VORRE_PROFILE");
  } else {
    qputenv("VORRE_PROFILE", profileBefore);
  }
  return ids;
}

}  // namespace sample
