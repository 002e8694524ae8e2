#pragma once
// Key-value settings kept in one XML file. A key is a path of segments separated by "\";
// each segment is an element nested in the one before it, below the root element, and the
// element of the last segment holds the value as text. Every write is saved at once
// (atomically: a temporary file renamed into place), and before every access the file is
// read again when its time stamp changed, so two running copies see each other's writes.
//
// A file that cannot be read as settings is never overwritten: it is renamed aside
// (config.xml.broken-<time>) and the program goes on with defaults. Reads never fail; a
// write that cannot be saved throws EVorError after the value is kept in memory.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class XmlStorage {
 public:
  XmlStorage();
  ~XmlStorage();
  XmlStorage(const XmlStorage&) = delete;
  XmlStorage& operator=(const XmlStorage&) = delete;

  QString RootName() const { return rootName_; }
  void SetRootName(const QString& name) { rootName_ = name; }
  // Binding the file name drops what was read before; the file is read on first access.
  QString FileName() const { return fileName_; }
  void SetFileName(const QString& fileName);

  // A reader that must never change the file (another program reading the window's
  // settings): an unreadable file is left in place and read as empty, and writes throw.
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // Words accepted for booleans; the first of each list is the one written.
  static const QStringList& TrueValues();
  static const QStringList& FalseValues();

  bool ValueExists(const QString& path);
  QString ReadString(const QString& path, const QString& defaultValue);
  int ReadInteger(const QString& path, int defaultValue);
  bool ReadBoolean(const QString& path, bool defaultValue);
  void WriteString(const QString& path, const QString& value);
  void WriteInteger(const QString& path, int value);
  void WriteBoolean(const QString& path, bool value);

  // Writes between BeginUpdate and the matching EndUpdate are saved once, at EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  // Runs `writes` inside an update bracket: the file is saved once, also when one fails.
  void Batch(const std::function<void()>& writes);

  // The element name a key segment is stored under: white space and characters that are
  // not allowed in XML names become "_".
  static QString ElementName(const QString& segment);
  // Path of the last file set aside as unreadable, empty if none.
  QString BrokenFileName() const { return brokenFileName_; }

 private:
  struct Node;
  struct FileStamp {
    bool exists = false;
    qint64 size = 0, inode = 0, mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
  };

  void EnsureCurrent();
  void Load();
  bool Parse(const QByteArray& data);
  void SetAside();
  void Save();
  QByteArray Serialize() const;
  FileStamp StampOf() const;
  const Node* Find(const QString& path) const;
  Node* FindOrCreate(const QString& path);
  void Write(const QString& path, const QString& value);

  QString rootName_ = QStringLiteral("Configuration");
  QString fileName_;
  QString brokenFileName_;
  std::unique_ptr<Node> root_;
  bool loaded_ = false;
  bool readOnly_ = false;
  bool blocked_ = false;  // the file exists but could not be read nor set aside
  FileStamp stamp_;
  int updateDepth_ = 0;
  bool dirty_ = false;
};
