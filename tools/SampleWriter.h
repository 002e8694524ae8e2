#pragma once
// The two sample stores on disk and the manifest that says what was written where.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <cstdio>
#include <vector>

#include "SampleContent.h"

namespace sample {

struct Folder {
  int store = 0;      // 0: "Personal Folders" (nested), 1: "Archive" (Maildir++)
  QString path;       // "Inbox/Projects"
  QString directory;  // absolute
  Kind kind = Kind::Mail;
  bool deletedItems = false;
};

class Stores {
 public:
  // Creates both stores with their folders and writes profile.ini.
  explicit Stores(const QString& outDir);
  static QString StoreName(int store);
  const std::vector<Folder>& folders() const { return folders_; }
  // Folders of the kind in the store; the deleted-items folder only when asked for.
  std::vector<int> FoldersOf(int store, Kind kind, bool withDeletedItems) const;

  // Writes a message file into cur/ (with flags) or new/; returns the path relative to the
  // output folder. The file's time is the message's date.
  QString WriteMessage(const Folder& folder, const QByteArray& bytes, const QDateTime& date,
                       bool inNew, int serial, const char* flags);
  // Writes a .vcf or .ics file into the folder's directory.
  QString WriteLoose(const Folder& folder, const QString& fileName, const QByteArray& bytes,
                     const QDateTime& date);

 private:
  void AddFolder(int store, const QString& path, const QString& relativeDir, Kind kind,
                 bool deletedItems = false);
  QString WriteFile(const QString& relative, const QByteArray& bytes, const QDateTime& date);

  QString outDir_;
  std::vector<Folder> folders_;
};

struct ManifestEntry {
  const Folder* folder = nullptr;
  QString file;
  Kind kind = Kind::Mail;
  QString messageClass;
  QString group;  // empty: in no group
  QString family;
  Copy copy = Copy::Unique;
  QString nearMissOf;
};

// manifest.json, written as the items are made so that a million items need no memory.
class Manifest {
 public:
  Manifest(const QString& path, uint64_t seed, int items);
  ~Manifest();
  void Add(const ManifestEntry& entry);
  // Closes the item list and writes the group list.
  void Finish();

 private:
  struct Group {
    QString id;
    Kind kind;
    int store;
    int members;
  };
  void Put(const QByteArray& text);

  FILE* file_ = nullptr;
  bool first_ = true;
  std::vector<Group> groups_;
  QHash<QString, size_t> groupIndex_;
};

}  // namespace sample
