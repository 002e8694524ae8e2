/*
 * Builds a sample store by running the external generator in a temporary sandbox, logs a provider
 * session on to it, and groups its items as duplicates the way the program's default comparison
 * does. TGeneratedStore runs the generator, points the provider at the generated profile and logs
 * on in its constructor, so a store must exist before FindGroups or AddGroups use it. FindGroups
 * walks TGeneratedStore::Folders store by store and keys each item by the text of its kind's
 * ticked fields. AddGroups then writes each group into a VirtualTree in the order the search
 * would.
 */
#include "ResultsFixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <functional>

#include "Catalogue.h"
#include "RedemptionLoader.h"
#include "SearchSettings.h"

namespace {
QString SandboxBase() {
  // When QUILLOW_TEST_SANDBOX is set and not empty, the temporary directories go there; otherwise
  // they go under the system temp path.
  const QString sandbox = qEnvironmentVariable("QUILLOW_TEST_SANDBOX");
  return sandbox.isEmpty() ? QDir::tempPath() : sandbox;
}

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

void RunGenerator(const QString& out, int items) {
  QProcess generator;
  // Merged channels let a failed run's whole output be printed with its exit code.
  generator.setProcessChannelMode(QProcess::MergedChannels);
  generator.start(
      QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store"),
      {QStringLiteral("--out"), out, QStringLiteral("--items"), QString::number(items)});
  // Generation is given 120000 ms, two minutes, before the test fails.
  ASSERT_TRUE(generator.waitForFinished(120000)) << "sample generator did not finish";
  ASSERT_EQ(generator.exitCode(), 0) << generator.readAll().toStdString();
}

// The comparison text of an item by its kind's first-start ticks.
QString DefaultFieldsText(RDOMail& item, const TSearchSettings& settings) {
  // The item's kind comes from its message class; only the entries ticked for that kind add text,
  // joined in catalogue order, so two items match when these texts are equal.
  const TItemKind kind = ItemKindOfMessageClass(item.MessageClass());
  QString text;
  const auto entries = CheckListOf(kind).Entries;
  for (int i = 0; i < int(entries.size()); ++i)
    if (settings.EntryTicked(kind, i)) text += EntryText(item, kind, entries[i], settings);
  return text;
}

// The item type and store ID come from the searched folder and the rest from the item; the folder
// text is passed in because AddGroups gives the first item its parent's path.
void WriteItemRecord(TTreeData& data, RDOMail& item, RDOFolder& searched, const QString& folder) {
  data.DefaultItemType = quint8(searched.DefaultItemType());
  data.Subject = item.Subject();
  data.Folder = folder;
  data.EntryID = item.EntryID();
  data.StoreID = searched.StoreID();
  data.CreationTime = item.CreationTime();
  data.LastModificationTime = item.LastModificationTime();
  data.Size = item.Size();
}
}  // namespace

bool SampleGeneratorBuilt() {
  // True only when the generator binary exists and is executable; otherwise the tests skip.
  return QFileInfo(kGenerator).isExecutable();
}

TGeneratedStore::TGeneratedStore(int items)
    : dir_(std::make_unique<QTemporaryDir>(SandboxBase() + QStringLiteral("/store-XXXXXX"))) {
  root_ = dir_->path() + QStringLiteral("/sample");
  RunGenerator(root_, items);
  // The generator writes the profile naming its stores.
  const QString profile = root_ + QStringLiteral("/profile.ini");
  // The profile path is set before the session is created, so the logon finds the generated
  // stores.
  qputenv("VORRE_PROFILE", profile.toUtf8());
  RedemptionLoader.SetDllLocation64Bit(QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so"));
  session_ = RedemptionLoader.new_RDOSession();
  session_->Logon();
}

std::vector<RDOFolderPtr> TGeneratedStore::Folders() const {
  std::vector<RDOFolderPtr> folders;
  // Each folder is added before its children, which gives pre-order.
  std::function<void(const RDOFolderPtr&)> walk = [&](const RDOFolderPtr& folder) {
    folders.push_back(folder);
    const RDOFoldersPtr children = folder->Folders();
    for (RDOFolderPtr child = children->GetFirst(); child; child = children->GetNext()) walk(child);
  };
  const RDOStoresPtr stores = session_->Stores();
  // The stores collection is numbered from 1 to Count.
  for (int i = 1; i <= stores->Count(); ++i) walk(stores->Item(i)->RootFolder());
  return folders;
}

std::vector<std::vector<TFoundItem>> FindGroups(const TGeneratedStore& store) {
  const TPlainSearchSettings settings;
  std::vector<std::vector<TFoundItem>> found;
  QHash<QString, size_t> byText;
  QString storeId;
  for (const RDOFolderPtr& folder : store.Folders()) {
    // Items match within one store, never across stores.
    if (folder->StoreID() != storeId) byText.clear();
    storeId = folder->StoreID();
    const RDOItemsPtr items = folder->Items();
    for (int i = 1; i <= items->Count(); ++i) {
      RDOMailPtr item = items->Item(i);
      QString text;
      try {
        text = DefaultFieldsText(*item, settings);
      } catch (const EVorError&) {
        continue;
      }
      auto at = byText.find(text);
      if (at == byText.end()) {
        byText.insert(text, found.size());
        found.push_back({{item, folder}});
      } else {
        found[*at].push_back({item, folder});
      }
    }
  }
  std::vector<std::vector<TFoundItem>> groups;
  for (auto& candidates : found)
    if (candidates.size() > 1) groups.push_back(std::move(candidates));
  return groups;
}

void AddGroups(VirtualTree& tree, const std::vector<std::vector<TFoundItem>>& groups) {
  for (const auto& members : groups) {
    PVirtualNode group = nullptr;
    // Starting at the second member: the group node and the first item's node are only made once a
    // second item arrives.
    for (size_t i = 1; i < members.size(); ++i) {
      // One update bracket for each item, released at the end of each pass.
      TTreeUpdateGuard update(tree);
      RDOFolder& searched = *members[i].folder;
      if (!group) {
        RDOMail& first = *members[0].item;
        group = tree.AddChild(nullptr);
        TTreeData& g = tree.EditData(group);
        g.DefaultItemType = quint8(searched.DefaultItemType());
        g.Subject = first.Subject();
        g.EntryID = first.EntryID();
        tree.ValidateNode(group);
        PVirtualNode firstNode = tree.AddChild(group);
        // The first item's folder text is its own parent's path.
        WriteItemRecord(tree.EditData(firstNode), first, searched, first.Parent()->FolderPath());
        tree.ValidateNode(firstNode);
      }
      PVirtualNode node = tree.AddChild(group);
      WriteItemRecord(tree.EditData(node), *members[i].item, searched, searched.FolderPath());
      tree.ValidateNode(node);
    }
  }
}
