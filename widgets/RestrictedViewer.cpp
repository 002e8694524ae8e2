#include "RestrictedViewer.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTextDocument>
#include <QUrl>

namespace {

// Limits on an image of a message, checked before it is decoded: a small file can declare
// a picture that takes gigabytes once decoded.
constexpr qsizetype kMaxImageBytes = 10 * 1024 * 1024;
constexpr int kMaxImageSide = 10000;
constexpr qint64 kMaxImagePixels = 50'000'000;

// The plain raster formats, told by their first bytes and never by the declared type: an
// SVG image, whatever it claims to be, can name local files in its references.
const char* RasterFormatOf(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.startsWith("\xff\xd8\xff")) return "jpeg";
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return "gif";
  return nullptr;
}

bool IsSensibleSize(const QSize& size) {
  return size.isValid() && !size.isEmpty() && size.width() <= kMaxImageSide &&
         size.height() <= kMaxImageSide && qint64(size.width()) * size.height() <= kMaxImagePixels;
}

QVariant ImageFrom(const QByteArray& bytes) {
  if (bytes.size() > kMaxImageBytes) return {};
  const char* format = RasterFormatOf(bytes);
  if (!format) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);  // that format's decoder, or nothing
  if (!IsSensibleSize(reader.size())) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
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
