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

TEST(RestrictedViewer, LoadsOnlyCidPartsAndDataImages) {
  QTemporaryDir dir;
  const QString local = dir.path() + "/secret.png";
  {
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PngBytes());
  }
  RestrictedViewer viewer;
  viewer.setSearchPaths({dir.path()});
  viewer.setSource(QUrl::fromLocalFile(dir.path() + "/index.html"), QTextDocument::HtmlResource);
  QStringList asked;
  viewer.SetCidResolver([&](const QString& id) {
    asked << id;
    return id == QLatin1String("logo@x") ? PngBytes() : QByteArray();
  });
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
  for (const QUrl& url : refused) {
    EXPECT_FALSE(viewer.loadResource(QTextDocument::ImageResource, url).isValid())
        << url.toString().toStdString();
    EXPECT_FALSE(viewer.loadResource(QTextDocument::StyleSheetResource, url).isValid());
    EXPECT_FALSE(viewer.loadResource(QTextDocument::HtmlResource, url).isValid());
  }
  EXPECT_TRUE(viewer.loadResource(QTextDocument::ImageResource, QUrl("cid:logo@x")).isValid());
  const QString dataUrl = "data:image/png;base64," + QString::fromLatin1(PngBytes().toBase64());
  EXPECT_TRUE(viewer.loadResource(QTextDocument::ImageResource, QUrl(dataUrl)).isValid());
  EXPECT_TRUE(asked.contains(QStringLiteral("logo@x")));
}

TEST(RestrictedViewer, ShownDocumentReachesNothingOutside) {
  QTemporaryDir dir;
  const QString local = dir.path() + "/secret.png";
  {
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PngBytes());
  }
  RestrictedViewer viewer;
  EXPECT_FALSE(viewer.openLinks());
  EXPECT_FALSE(viewer.openExternalLinks());
  viewer.setSearchPaths({dir.path()});
  viewer.setHtml(QStringLiteral("<link rel=stylesheet href=\"%1/s.css\"><img src=\"%1/secret.png\">"
                                "<img src=\"file://%1/secret.png\"><img src=\"secret.png\">"
                                "<a href=\"file:///etc/passwd\">x</a>")
                     .arg(dir.path()));
  viewer.resize(400, 300);
  viewer.show();
  QApplication::processEvents();
  for (const QString& name : {local, "file://" + local, QStringLiteral("secret.png")}) {
    const QVariant resource = viewer.document()->resource(QTextDocument::ImageResource, QUrl(name));
    // Nothing, or the blank stand-in: never the file's picture.
    const QImage image = resource.value<QImage>();
    EXPECT_TRUE(image.isNull() || image.pixelColor(0, 0).alpha() == 0) << name.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
