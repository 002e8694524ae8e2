#pragma once
// An HTML viewer for mail content that loads nothing outside the document: links are not
// followed, and the only resources it answers are the item's own "cid:" parts (through a
// resolver that the owner sets) and "data:" images. Remote URLs, "file:" links, absolute
// and relative paths and style sheets all load as nothing. Images are decoded only as PNG,
// JPEG or GIF, told by their content, of at most 10 MB and of sensible declared dimensions;
// anything else (SVG above all, whose references can reach local files) shows as nothing.
#include <QByteArray>
#include <QTextBrowser>
#include <functional>

class RestrictedViewer : public QTextBrowser {
  Q_OBJECT
 public:
  // Answers the content of a "cid:" part (the text after "cid:"), or an empty array.
  using CidResolver = std::function<QByteArray(const QString& contentId)>;

  explicit RestrictedViewer(QWidget* parent = nullptr);
  void SetCidResolver(CidResolver resolver) { cidResolver_ = std::move(resolver); }

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  CidResolver cidResolver_;
};

// The bytes of a "data:" URL with base64 or percent-encoded content; empty when the URL is
// not one.
QByteArray DecodeDataUrl(const QString& url);
