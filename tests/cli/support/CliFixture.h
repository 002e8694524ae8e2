#pragma once
// Runs the built quillow-cli on a sample store written by quillow-sample-store into the
// test's sandbox, and reads what it printed.
#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <set>

struct TCliRun {
  int exitCode = -1;  // -1: the program did not end by itself (killed)
  QByteArray out, err;
  QJsonObject Json() const;
};

// A fresh sample (profile, stores and manifest) in the sandbox.
class TSample {
 public:
  explicit TSample(int items = 160, int seed = 1);
  QString Dir() const { return dir_->path(); }
  QString Profile() const { return Dir() + "/profile.ini"; }
  const QJsonObject& Manifest() const { return manifest_; }
  // Runs quillow-cli with the sample's profile (and the given variables besides).
  TCliRun Run(const QStringList& arguments, const QByteArray& input = {},
              const QProcessEnvironment& extra = {}) const;
  // From now on the runs keep their settings (and so the removal journal) in a folder of
  // their own, outside the stores.
  void UseOwnSettingsFolder();
  QString SettingsFolder() const;
  QString JournalPath() const { return SettingsFolder() + "/removals.jsonl"; }
  // The manifest's groups (as sets of file paths relative to Dir()), two members or more,
  // outside the deleted-items folder, split by folder when asked.
  std::set<std::set<QString>> ExpectedGroups(bool sameFolder) const;
  // Every file of the stores with its bytes and modification time, for "nothing changed".
  QMap<QString, QPair<QByteArray, qint64>> Snapshot() const;
  // Every file's bytes by path relative to the store root, ignoring Maildir flags and the
  // directory (cur/new): an item's content in its folder.
  QMap<QString, QByteArray> ItemsByFolder() const;
  // Every item's bytes by folder (relative to Dir()), whatever its file is named: a message
  // or calendar file whole, each card of a .vcf file by itself.
  std::map<QString, std::multiset<QByteArray>> ItemsInFolders() const;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QTemporaryDir> config_;
  QJsonObject manifest_;
};

// Groups of a JSON report as sets of locations relative to `base`.
std::set<std::set<QString>> ReportGroups(const QJsonObject& report, const QString& base);

QString CliProgram();
