#include "RestrictedViewer.h"

#include <QImage>
#include <QTextDocument>
#include <QUrl>

namespace {

constexpr qsizetype kMaxResourceBytes = 32 * 1024 * 1024;

QVariant ImageFrom(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxResourceBytes) return {};
  QImage image;
  if (!image.loadFromData(bytes)) return {};
  return image;
}

// An image that shows nothing, for every image the viewer refuses.
QImage BlankImage() {
  QImage image(1, 1, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// QTextDocument falls back to reading local files itself when the viewer answers nothing,
// and Qt's image handler loads an image by its name from the file system when the document
// gives it none: this document asks the viewer alone, and hands a blank image for every
// image the viewer refuses.
class RestrictedDocument : public QTextDocument {
 public:
  explicit RestrictedDocument(RestrictedViewer* viewer) : QTextDocument(viewer), viewer_(viewer) {}

 protected:
  QVariant loadResource(int type, const QUrl& name) override {
    QVariant resource = viewer_->loadResource(type, name);
    if (type == QTextDocument::ImageResource && !resource.isValid()) return BlankImage();
    return resource;
  }

 private:
  RestrictedViewer* viewer_;
};

}  // namespace

QByteArray DecodeDataUrl(const QString& url) {
  if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return {};
  const qsizetype comma = url.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  const QString header = url.mid(5, comma - 5);
  const QByteArray payload = url.mid(comma + 1).toLatin1();
  if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
    return QByteArray::fromBase64(QByteArray::fromPercentEncoding(payload));
  return QByteArray::fromPercentEncoding(payload);
}

RestrictedViewer::RestrictedViewer(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setDocument(new RestrictedDocument(this));
}

QVariant RestrictedViewer::loadResource(int type, const QUrl& name) {
  // Only images from inside the message; style sheets, documents and everything that
  // would reach the file system or the network load as nothing.
  if (type != QTextDocument::ImageResource) return {};
  const QString scheme = name.scheme().toLower();
  if (scheme == QLatin1String("data")) return ImageFrom(DecodeDataUrl(name.toString()));
  if (scheme == QLatin1String("cid") && cidResolver_) return ImageFrom(cidResolver_(name.path()));
  return {};
}
