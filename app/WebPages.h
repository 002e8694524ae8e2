#pragma once
// The maker's web pages that the window opens in the browser.
#include <QUrl>

// The page at the path (and query) below the maker's host; an empty path gives the root.
QUrl WebPageUrl(const QString& pathAndQuery);

// Hands the page to the desktop's browser.
void OpenWebPage(const QString& pathAndQuery);
