/*
 * Keeps the settings as a tree of Nodes that mirrors the XML file. Every read and write first
 * calls EnsureCurrent, which reloads through Load and Parse when the file's stat stamp differs
 * from the one taken at the last load, set-aside or save. Write finds or creates the node for a
 * key path, stores the filtered text and calls Save. Save serializes the whole tree and commits it
 * through QSaveFile, or only marks dirty_ while an update bracket is open. A file that cannot be
 * opened, read or parsed goes to SetAside; if it can be neither read nor moved, blocked_ makes
 * Save throw instead of overwriting it.
 */
#include "XmlStorage.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <vector>

#include "VorError.h"

// One element of the file. A name can occur twice among siblings when a file is parsed: Child then
// returns the first, and the later ones are kept only so that they are written back.
struct XmlStorage::Node {
  QString name;
  QString value;
  bool hasValue = false;
  std::vector<std::unique_ptr<Node>> children;
  QHash<QString, Node*> index;  // first child of each name

  Node* Child(const QString& childName) const { return index.value(childName, nullptr); }
  Node* AddChild(const QString& childName) {
    children.push_back(std::make_unique<Node>());
    Node* child = children.back().get();
    child->name = childName;
    // A later duplicate is stored in children but never entered in the index, so no key reaches
    // it.
    if (!index.contains(childName)) index.insert(childName, child);
    return child;
  }
};

namespace {

// "MainForm\Left" gives ["MainForm", "Left"]. Empty parts from a doubled or trailing "\" are
// skipped, so "MainForm\" and "MainForm" name the same element.
QStringList PathSegments(const QString& path) {
  QStringList segments = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  for (QString& segment : segments) segment = XmlStorage::ElementName(segment);
  return segments;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters that XML 1.0 cannot carry at all are dropped: written raw they would make
// the whole file unreadable at the next start.
QString XmlSafeText(const QString& text) {
  QString result;
  result.reserve(text.size());
  // The text is walked by code point, so a surrogate pair is tested and kept as one character.
  for (char32_t c : text.toUcs4()) {
    if (IsXmlChar(c)) result += QString::fromUcs4(&c, 1);
  }
  return result;
}

bool IsWhiteSpaceOnly(const QString& text) {
  for (QChar c : text)
    if (!c.isSpace()) return false;
  return true;
}

}  // namespace

// root_ stands for the root element itself; the first key segment is one of its children.
XmlStorage::XmlStorage() : root_(std::make_unique<Node>()) {}
XmlStorage::~XmlStorage() = default;

const QStringList& XmlStorage::TrueValues() {
  static const QStringList values{"TRUE", "YES", "Y"};
  return values;
}

const QStringList& XmlStorage::FalseValues() {
  static const QStringList values{"FALSE", "NO", "N"};
  return values;
}

// "2nd key" becomes "_nd_key": a digit, "." or "-" is allowed only after the first character, and
// the space is not allowed anywhere. Each UTF-16 half of a surrogate pair becomes its own "_".
QString XmlStorage::ElementName(const QString& segment) {
  if (segment.isEmpty()) return QStringLiteral("_");
  QString name = segment;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    const bool valid = c == QLatin1Char('_') || (c.isLetter() && !c.isSurrogate()) ||
                       (i > 0 && (c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-')));
    if (!valid) name[i] = QLatin1Char('_');
  }
  return name;
}

// loaded_ is cleared, so the new file is read on the next access rather than here.
void XmlStorage::SetFileName(const QString& fileName) {
  fileName_ = fileName;
  root_ = std::make_unique<Node>();
  loaded_ = false;
  blocked_ = false;
  stamp_ = {};
}

// A failed stat gives a stamp with exists false. Inode, size and nanosecond mtime together still
// change when another copy renames its saved file into place within the same second.
XmlStorage::FileStamp XmlStorage::StampOf() const {
  FileStamp stamp;
  struct stat info {};
  if (::stat(QFile::encodeName(fileName_).constData(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.size = info.st_size;
  stamp.inode = static_cast<qint64>(info.st_ino);
  stamp.mtimeSec = info.st_mtim.tv_sec;
  stamp.mtimeNsec = info.st_mtim.tv_nsec;
  return stamp;
}

void XmlStorage::EnsureCurrent() {
  if (fileName_.isEmpty() || dirty_) return;  // unsaved writes of an update bracket stay
  // The first access loads; later ones reload only when the stamp changed. With no file name, the
  // tree lives in memory only.
  if (!loaded_ || StampOf() != stamp_) Load();
}

void XmlStorage::Load() {
  root_ = std::make_unique<Node>();
  blocked_ = false;
  loaded_ = true;
  // The stamp is taken before reading. A change that lands between stat and read only causes one
  // more reload at the next access.
  stamp_ = StampOf();
  if (!stamp_.exists) return;
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly)) {
    SetAside();
    return;
  }
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    SetAside();
    return;
  }
  if (data.trimmed().isEmpty()) return;  // nothing to lose: start afresh
  // On failure root_ stays the empty tree created above, so the program runs on defaults.
  if (!Parse(data)) SetAside();
}

// The tree is built into a local root and moved into root_ only on success. open holds the chain
// of open elements, and texts holds the character data gathered for each of them.
bool XmlStorage::Parse(const QByteArray& data) {
  auto root = std::make_unique<Node>();
  std::vector<Node*> open;
  std::vector<QString> texts;
  QXmlStreamReader reader(data);
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        if (open.empty()) {
          // A document element with another name counts as unreadable, and the file is set aside.
          if (reader.name() != rootName_) return false;
          open.push_back(root.get());
        } else {
          open.push_back(open.back()->AddChild(reader.name().toString()));
        }
        texts.emplace_back();
        break;
      case QXmlStreamReader::Characters:
        if (!texts.empty()) texts.back() += reader.text();
        break;
      case QXmlStreamReader::EndElement: {
        Node* node = open.back();
        const QString text = texts.back();
        // A leaf keeps its text untrimmed, so spaces at either end of a stored string survive; an
        // empty <A/> reads as "". The root never gets a value.
        if (node->children.empty()) {
          node->value = text;
          node->hasValue = node != root.get();
        } else if (!IsWhiteSpaceOnly(text)) {
          node->value = text.trimmed();
          node->hasValue = true;
        }
        open.pop_back();
        texts.pop_back();
        break;
      }
      default:
        break;
    }
  }
  // A truncated file ends with a reader error or with elements still open.
  if (reader.hasError() || !open.empty()) return false;
  root_ = std::move(root);
  return true;
}

void XmlStorage::SetAside() {
  // A read-only reader leaves the file where it is and goes on with an empty tree.
  if (readOnly_) {
    root_ = std::make_unique<Node>();
    return;
  }
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = fileName_ + QStringLiteral(".broken-") + stamp;
  // A second set-aside within the same second gets "-2", then "-3", and so on.
  for (int n = 2; QFile::exists(aside); ++n)
    aside = fileName_ + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
  if (QFile::rename(fileName_, aside)) {
    brokenFileName_ = aside;
    qWarning("Settings file %s could not be read; kept as %s", qUtf8Printable(fileName_),
             qUtf8Printable(aside));
  } else {
    // Another copy may have moved it already; only a file still in place blocks writes.
    blocked_ = QFile::exists(fileName_);
    if (blocked_)
      qWarning("Settings file %s cannot be read nor set aside; it is left untouched",
               qUtf8Printable(fileName_));
  }
  // The stamp is taken again, so the moved or blocked file does not trigger a reload, and with it
  // another set-aside attempt, on every access.
  stamp_ = StampOf();
}

QByteArray XmlStorage::Serialize() const {
  QByteArray data;
  QXmlStreamWriter writer(&data);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  struct Writer {
    QXmlStreamWriter& w;
    // A reader turns a raw CR into a line feed; as a character reference it comes back.
    void Text(const QString& value) {
      const QStringList parts = value.split(QLatin1Char('\r'));
      for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) w.writeEntityReference(QStringLiteral("#13"));
        w.writeCharacters(parts[i]);
      }
    }
    void Element(const Node& node) {
      w.writeStartElement(node.name);
      if (node.hasValue) Text(node.value);
      for (const auto& child : node.children) Element(*child);
      w.writeEndElement();
    }
  } write{writer};
  writer.writeStartElement(rootName_);
  // Only the root's children are written under rootName_; the root node's own value is never
  // written.
  for (const auto& child : root_->children) write.Element(*child);
  writer.writeEndElement();
  writer.writeEndDocument();
  return data;
}

void XmlStorage::Save() {
  if (fileName_.isEmpty()) return;
  // Inside an update bracket the write is only marked; EndUpdate saves it.
  if (updateDepth_ > 0) {
    dirty_ = true;
    return;
  }
  // dirty_ is cleared before the checks, so after a throw EnsureCurrent no longer holds back a
  // reload.
  dirty_ = false;
  if (blocked_)
    throw EVorError(QStringLiteral("The settings file %1 cannot be read and is not overwritten.")
                        .arg(fileName_));
  // QSaveFile writes a temporary file and renames it on commit, so a reader never sees a
  // half-written file.
  QSaveFile file(fileName_);
  if (!file.open(QIODevice::WriteOnly) || file.write(Serialize()) < 0 || !file.commit())
    throw EVorError(
        QStringLiteral("Cannot save the settings file %1: %2").arg(fileName_, file.errorString()));
  // The stamp of our own save is kept, so our own write does not trigger a reload.
  stamp_ = StampOf();
}

void XmlStorage::BeginUpdate() {
  // Only the outermost BeginUpdate reloads, so the bracket starts from the file's current state.
  if (updateDepth_++ == 0) EnsureCurrent();
}

void XmlStorage::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored. A bracket with no writes saves
  // nothing. Save may throw from here.
  if (updateDepth_ > 0 && --updateDepth_ == 0 && dirty_) Save();
}

void XmlStorage::Batch(const std::function<void()>& writes) {
  BeginUpdate();
  try {
    writes();
  } catch (...) {
    // The writes that succeeded are still saved. If that save throws too, its exception replaces
    // the original one.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

const XmlStorage::Node* XmlStorage::Find(const QString& path) const {
  const Node* node = root_.get();
  for (const QString& segment : PathSegments(path)) {
    node = node->Child(segment);
    if (!node) return nullptr;
  }
  // A path with no segments, such as "" or "\", finds nothing, so the root cannot be read as a
  // value.
  return node == root_.get() ? nullptr : node;
}

XmlStorage::Node* XmlStorage::FindOrCreate(const QString& path) {
  Node* node = root_.get();
  for (const QString& segment : PathSegments(path)) {
    Node* child = node->Child(segment);
    // Missing elements along the path are created: "A\B" on an empty tree adds A, then B below it.
    node = child ? child : node->AddChild(segment);
  }
  return node == root_.get() ? nullptr : node;
}

void XmlStorage::Write(const QString& path, const QString& value) {
  if (readOnly_)
    throw EVorError(QStringLiteral("The settings file %1 is open read-only").arg(fileName_));
  // Reload first so that a write of another running copy is kept.
  EnsureCurrent();
  Node* node = FindOrCreate(path);
  if (!node) throw EVorError(QStringLiteral("Invalid settings key \"%1\"").arg(path));
  // A later read returns the text without the characters that XmlSafeText dropped.
  node->value = XmlSafeText(value);
  node->hasValue = true;
  Save();
}

// An element that exists only as a parent, with no text of its own, counts as absent.
bool XmlStorage::ValueExists(const QString& path) {
  EnsureCurrent();
  const Node* node = Find(path);
  return node && node->hasValue;
}

QString XmlStorage::ReadString(const QString& path, const QString& defaultValue) {
  EnsureCurrent();
  const Node* node = Find(path);
  return node && node->hasValue ? node->value : defaultValue;
}

int XmlStorage::ReadInteger(const QString& path, int defaultValue) {
  bool ok = false;
  // " 42 " reads as 42; "4x", "" or a missing key give defaultValue.
  const int value = ReadString(path, QString()).trimmed().toInt(&ok);
  return ok ? value : defaultValue;
}

bool XmlStorage::ReadBoolean(const QString& path, bool defaultValue) {
  // "yes" or " Y " read as true; "1", "" or a missing key give defaultValue.
  const QString value = ReadString(path, QString()).trimmed();
  if (TrueValues().contains(value, Qt::CaseInsensitive)) return true;
  if (FalseValues().contains(value, Qt::CaseInsensitive)) return false;
  return defaultValue;
}

void XmlStorage::WriteString(const QString& path, const QString& value) {
  Write(path, value);
}

void XmlStorage::WriteInteger(const QString& path, int value) {
  Write(path, QString::number(value));
}

void XmlStorage::WriteBoolean(const QString& path, bool value) {
  Write(path, value ? TrueValues().first() : FalseValues().first());
}
