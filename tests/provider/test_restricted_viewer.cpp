// The restricted viewer loads nothing from outside the item: no network, no files by
// absolute, relative or file: paths, no style sheets; only the item's cid: parts and
// data: images.
#include <gtest/gtest.h>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include "RestrictedViewer.h"

namespace {

QByteArray PngBytes() {
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Checks loadResource directly, once per resource kind, without laying out or showing any
// document.
TEST(RestrictedViewer, LoadsOnlyCidPartsAndDataImages) {
  QTemporaryDir dir;
  // A real, readable picture on disk, so a refusal below shows the viewer declined the path rather
  // than failed to find a file.
  const QString local = dir.path() + "/secret.png";
  {
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PngBytes());
  }
  RestrictedViewer viewer;
  // The search path and a source inside the temporary directory give "secret.png" and
  // "../secret.png" something to resolve against, so refusing them is meaningful.
  viewer.setSearchPaths({dir.path()});
  viewer.setSource(QUrl::fromLocalFile(dir.path() + "/index.html"), QTextDocument::HtmlResource);
  QStringList asked;
  // Records every id the resolver is asked for; it returns the PNG only for logo@x and an empty
  // array for any other id, such as unknown@x.
  viewer.SetCidResolver([&](const QString& id) {
    asked << id;
    return id == QLatin1String("logo@x") ? PngBytes() : QByteArray();
  });
  // Remote schemes, the local file both as a file: URL and as a bare absolute path, two relative
  // names, an unknown cid: part and one more scheme.
  const QUrl refused[] = {
      QUrl(QStringLiteral("http://example.org/a.png")),
      QUrl(QStringLiteral("https://example.org/a.png")),
      QUrl::fromLocalFile(local),
      QUrl(local),
      QUrl(QStringLiteral("secret.png")),
      QUrl(QStringLiteral("../secret.png")),
      QUrl(QStringLiteral("cid:unknown@x")),
      QUrl(QStringLiteral("ftp://example.org/x")),
  };
  // Each URL must be refused as an image, a style sheet and an HTML page alike; only the image
  // check prints the URL on failure.
  for (const QUrl& url : refused) {
    EXPECT_FALSE(viewer.loadResource(QTextDocument::ImageResource, url).isValid())
        << url.toString().toStdString();
    EXPECT_FALSE(viewer.loadResource(QTextDocument::StyleSheetResource, url).isValid());
    EXPECT_FALSE(viewer.loadResource(QTextDocument::HtmlResource, url).isValid());
  }
  // The known part decodes to a valid image; it is asked after the refused loop, so by now asked
  // also holds unknown@x.
  EXPECT_TRUE(viewer.loadResource(QTextDocument::ImageResource, QUrl("cid:logo@x")).isValid());
  // The same PNG bytes, base64-encoded into the URL itself, so they decode without any resolver
  // call.
  const QString dataUrl = "data:image/png;base64," + QString::fromLatin1(PngBytes().toBase64());
  EXPECT_TRUE(viewer.loadResource(QTextDocument::ImageResource, QUrl(dataUrl)).isValid());
  // Shows the cid: image really came through the resolver.
  EXPECT_TRUE(asked.contains(QStringLiteral("logo@x")));
}

// Goes through the widget's own loading rather than calling loadResource: setHtml, show and an
// event pass let the document fetch what the HTML names, then its resource cache is inspected.
TEST(RestrictedViewer, ShownDocumentReachesNothingOutside) {
  QTemporaryDir dir;
  const QString local = dir.path() + "/secret.png";
  {
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PngBytes());
  }
  RestrictedViewer viewer;
  // A clicked link must be followed neither inside the viewer nor handed on outside it.
  EXPECT_FALSE(viewer.openLinks());
  EXPECT_FALSE(viewer.openExternalLinks());
  viewer.setSearchPaths({dir.path()});
  // %1 is the temporary directory: the HTML names the local file by absolute path, by file: URL
  // and by relative name, a style sheet beside it, and a link to a system file.
  viewer.setHtml(QStringLiteral("<link rel=stylesheet href=\"%1/s.css\"><img src=\"%1/secret.png\">"
                                "<img src=\"file://%1/secret.png\"><img src=\"secret.png\">"
                                "<a href=\"file:///etc/passwd\">x</a>")
                     .arg(dir.path()));
  viewer.resize(400, 300);
  viewer.show();
  // Lets layout and painting run, so the document requests the images it references.
  QApplication::processEvents();
  // The same three spellings the HTML uses, looked up as keys of the document's resource cache.
  for (const QString& name : {local, "file://" + local, QStringLiteral("secret.png")}) {
    const QVariant resource = viewer.document()->resource(QTextDocument::ImageResource, QUrl(name));
    // Nothing, or the blank stand-in: never the file's picture.
    const QImage image = resource.value<QImage>();
    // The file's PNG is opaque red, so a null image or a transparent top-left pixel both show the
    // file was never read.
    EXPECT_TRUE(image.isNull() || image.pixelColor(0, 0).alpha() == 0) << name.toStdString();
  }
}

// Like PngBytes, but in any format Qt can write, at any size, filled blue; 2x2 unless given.
QByteArray ImageBytes(const char* format, QSize size = QSize(2, 2)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Qt writes no GIF: the smallest one, a single white pixel, by hand.
QByteArray GifBytes() {
  static const unsigned char kGif[] = {
      'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
      0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  // sizeof counts every byte of the array, which has no terminating zero; the length-taking
  // QByteArray constructor copies them.
  return QByteArray(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

// CRC-32 as PNG chunks carry it, computed bit by bit with the reflected polynomial: starts from
// all ones and is inverted at the end.
quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= quint8(byte);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Overwrites four bytes at at..at+3, most significant first as PNG stores numbers; 60000 =
// 0x0000EA60 becomes 00 00 EA 60. It never grows the array, so at+3 must already be inside it.
void PutBigEndian(QByteArray& bytes, qsizetype at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
}

// A small PNG whose header declares a picture of the given size (with a valid checksum).
QByteArray PngDeclaring(quint32 width, quint32 height) {
  // Starts from a real 2x2 PNG, so everything after the header stays a decodable image; only the
  // declared size changes.
  QByteArray bytes = ImageBytes("PNG");
  // Offsets after the 8-byte signature: the IHDR length sits at 8, its type at 12, its 13 data
  // bytes at 16 (width at 16, height at 20), and its CRC at 29 = 16 + 13.
  constexpr qsizetype kIhdrType = 12, kIhdrData = 16, kIhdrCrc = 29;
  PutBigEndian(bytes, kIhdrData, width);
  PutBigEndian(bytes, kIhdrData + 4, height);
  // The CRC covers the 4 type bytes and the 13 data bytes, 17 in all, so the header stays
  // consistent and a refusal can only come from the declared size.
  PutBigEndian(bytes, kIhdrCrc, Crc32(bytes.mid(kIhdrType, 4 + 13)));
  return bytes;
}

// Images of a message are decoded only as PNG, JPEG or GIF, told by their bytes, within
// the size limits; everything else shows as nothing, from a data: URL and a cid: part alike.
TEST(RestrictedViewer, DecodesOnlyPlainRasterImagesOfSensibleSize) {
  QTemporaryDir dir;
  const QString local = dir.path() + "/secret.png";
  {
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PngBytes());
  }
  // The SVG embeds the local PNG by a file: URL, so showing it at all could read the file; it must
  // be refused under both declared types and behind an XML declaration.
  const QByteArray svg = QStringLiteral(
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                             "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"8\" "
                             "height=\"8\"><image xlink:href=\"file://%1\" width=\"8\" "
                             "height=\"8\"/></svg>")
                             .arg(local)
                             .toUtf8();
  // A valid PNG followed by 10 MiB of zeros: 10 485 760 bytes plus the PNG, over the byte limit
  // though the picture itself would decode.
  QByteArray padded = ImageBytes("PNG");
  padded.append(QByteArray(10 * 1024 * 1024, '\0'));
  // "png declared as gif" shows the declared type is ignored; 24 bytes keep the signature, IHDR
  // length, type, width and height but nothing more; widths 10 000 and 10 001 bracket the per-side
  // limit; 9000 x 9000 = 81 000 000 pixels is refused though each side is under 10 000, so the
  // pixel count is limited as well.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* declaredType;
    bool shown;
  } cases[] = {
      {"png", ImageBytes("PNG"), "image/png", true},
      {"jpeg", ImageBytes("JPEG"), "image/jpeg", true},
      {"gif", GifBytes(), "image/gif", true},
      {"png declared as gif", ImageBytes("PNG"), "image/gif", true},
      {"svg", svg, "image/svg+xml", false},
      {"svg declared as png", svg, "image/png", false},
      {"svg behind an xml declaration", "<?xml version=\"1.0\"?>" + svg, "image/png", false},
      {"bmp", ImageBytes("BMP"), "image/bmp", false},
      {"png cut short", ImageBytes("PNG").left(24), "image/png", false},
      {"png of 10 001 pixels' width", ImageBytes("PNG", QSize(10001, 1)), "image/png", false},
      {"png of 10 000 pixels' width", ImageBytes("PNG", QSize(10000, 1)), "image/png", true},
      {"header of 60 000 x 60 000", PngDeclaring(60000, 60000), "image/png", false},
      {"header of 81 megapixels", PngDeclaring(9000, 9000), "image/png", false},
      {"png over 10 MB", padded, "image/png", false},
  };
  // Captured by reference: the resolver returns whatever the current case last stored here, for
  // any id.
  QByteArray cidPart;
  RestrictedViewer viewer;
  viewer.SetCidResolver([&](const QString&) { return cidPart; });
  for (const auto& c : cases) {
    const QUrl dataUrl(QStringLiteral("data:%1;base64,%2")
                           .arg(QLatin1String(c.declaredType), QLatin1String(c.bytes.toBase64())));
    // Set before the inner loop, so the cid: lookup sees this case's bytes.
    cidPart = c.bytes;
    // The same bytes through either scheme must get the same verdict.
    for (const QUrl& url : {dataUrl, QUrl(QStringLiteral("cid:part@x"))}) {
      const QVariant image = viewer.loadResource(QTextDocument::ImageResource, url);
      EXPECT_EQ(image.isValid(), c.shown) << c.name << " from " << url.scheme().toStdString();
      if (c.shown) {
        // A valid QVariant alone is not enough: it must hold a decoded, non-null image.
        EXPECT_FALSE(image.value<QImage>().isNull()) << c.name;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication is built before any test runs, since the viewer is a widget and the second test
  // shows it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
