#pragma once
// The two sample stores on disk and the manifest that says what was written where.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <vector>

#include "SampleContent.h"

namespace sample {

// How the stores are laid out on disk. Maildir: one Maildir per folder, messages as files,
// contacts and calendar items as .vcf and .ics files beside them. Mbox: Thunderbird's
// layout, one mbox file per mail folder (subfolders in "Name.sbd/"); an mbox file holds
// only e-mails, so the folders of contacts, calendar items and notes are not written.
enum class Format { Maildir, Mbox };

struct Folder {
  int store = 0;  // 0: "Personal Folders", 1: "Archive"
  QString path;   // "Inbox/Projects"
  // Absolute: the folder's Maildir, or its mbox file.
  QString location;
  Kind kind = Kind::Mail;
  bool deletedItems = false;
  // False when the format has no place for the folder's items: they are made (so the
  // same seed gives the same mail in every format) but not written.
  bool written = true;
};

// Where an item went, relative to the output folder: its own file, or the place of a
// message in an mbox file (1 for the first).
struct WrittenItem {
  QString file;
  int message = 0;
};

class Stores {
 public:
  // Creates both stores with their folders and writes profile.ini.
  Stores(const QString& outDir, Format format);
  static QString StoreName(int store);
  Format format() const { return format_; }
  const std::vector<Folder>& folders() const { return folders_; }
  // Folders of the kind in the store; the deleted-items folder only when asked for.
  std::vector<int> FoldersOf(int store, Kind kind, bool withDeletedItems) const;

  // Maildir: writes a message file into cur/ (with flags) or new/, the file's time the
  // message's date. Mbox: appends the message to the folder's file, its "From " line
  // carrying the date (the flags are Maildir's and have no place there).
  WrittenItem WriteMessage(const Folder& folder, const QByteArray& bytes, const QDateTime& date,
                           bool inNew, int serial, const char* flags);
  // Writes a .vcf or .ics file into the folder's directory.
  WrittenItem WriteLoose(const Folder& folder, const QString& fileName, const QByteArray& bytes,
                         const QDateTime& date);

 private:
  void AddMaildirFolders();
  void AddMboxFolders();
  void AddFolder(int store, const QString& path, const QString& relativeLocation, Kind kind,
                 bool deletedItems = false);
  void WriteProfile();
  QString WriteFile(const QString& relative, const QByteArray& bytes, const QDateTime& date);
  WrittenItem AppendToMbox(const Folder& folder, const QByteArray& bytes, const QDateTime& date);

  QString outDir_;
  Format format_;
  std::vector<Folder> folders_;
  QHash<QString, int> messagesInFile_;  // mbox: messages written so far, by file
};

struct ManifestEntry {
  const Folder* folder = nullptr;
  WrittenItem written;
  Kind kind = Kind::Mail;
  QString messageClass;
  QString group;  // empty: in no group
  QString family;
  Copy copy = Copy::Unique;
  QString nearMissOf;
};

// The entry identifier of the item at a place ("Archive/Inbox#3", as WrittenItem names it);
// empty when there is none.
using EntryIdOf = std::function<QString(const QString& place)>;

// manifest.json, written as the items are made so that a million items need no memory
// (mbox: the places of the grouped messages are kept for their entry identifiers).
class Manifest {
 public:
  Manifest(const QString& path, uint64_t seed, int items, Format format);
  ~Manifest();
  void Add(const ManifestEntry& entry);
  // Closes the item list and writes the group list; with mbox stores each group lists its
  // members' entry identifiers, as the provider names them.
  void Finish(const EntryIdOf& entryIdOf = {});
  int Written() const { return written_; }

 private:
  struct Group {
    QString id;
    Kind kind;
    int store;
    int members;
    QStringList places;  // mbox only
  };
  void Put(const QByteArray& text);
  QByteArray EntryIdsOf(const Group& group, const EntryIdOf& entryIdOf) const;

  FILE* file_ = nullptr;
  Format format_;
  int written_ = 0;
  std::vector<Group> groups_;
  QHash<QString, size_t> groupIndex_;
};

// The place of a written item as the manifest and EntryIdOf name it: its file, and for a
// message of an mbox file "#" and its place there.
QString PlaceOf(const WrittenItem& item);

}  // namespace sample
