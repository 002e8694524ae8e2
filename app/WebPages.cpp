/*
 * Joins QUILLOW_WEB_HOST, a slash and the path into a URL, and opens it.
 */
#include "WebPages.h"

#include <QDesktopServices>

QUrl WebPageUrl(const QString& pathAndQuery) {
  return QUrl(QStringLiteral(QUILLOW_WEB_HOST "/") + pathAndQuery);
}

void OpenWebPage(const QString& pathAndQuery) {
  QDesktopServices::openUrl(WebPageUrl(pathAndQuery));
}
