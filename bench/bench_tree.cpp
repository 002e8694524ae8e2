// Fills a results tree the way a search does - one update bracket per duplicate found, the
// window pumping events, a full expansion after every "folder" - with the window's
// VirtualTreeView attached through VirtualTreeModel, and prints the times.
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_tree [groups] [items-per-group] [pump-every]
//                                                  [folder-size]
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"

namespace {

// Reads the positional argument at `at` with atoi, so "bench_tree 1000" sets the groups to 1000
// and leaves the later arguments at their fallbacks; a missing argument gives the fallback, and
// text that is not a number gives 0.
int Argument(int argc, char** argv, int at, int fallback) {
  return argc > at ? std::atoi(argv[at]) : fallback;
}

// CPU time of this process in milliseconds (the machine may be shared).
qint64 CpuMs() {
  // Adds user and system time. The microsecond parts are summed before the division, so 600000 µs
  // and 700000 µs give 1300 ms rather than losing the carry.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

QString RandomSubject(QRandomGenerator& random) {
  // Twelve words, matching the bound of 12 below; adding a word without changing both bounds
  // leaves it unused.
  static const char* const words[] = {"Meeting", "Invoice", "Re:",  "Report", "Lunch", "Project",
                                      "Update",  "Offer",   "Fwd:", "Notes",  "Plan",  "Budget"};
  // Gives subjects such as "Invoice Lunch 4711". The number up to 100000 makes it unlikely that
  // two groups share a subject.
  return QString("%1 %2 %3")
      .arg(words[random.bounded(12)], words[random.bounded(12)])
      .arg(random.bounded(100000));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int groups = Argument(argc, argv, 1, 50000);
  const int itemsPerGroup = Argument(argc, argv, 2, 2);
  const int pumpEvery = Argument(argc, argv, 3, 1);
  const int folderSize = Argument(argc, argv, 4, 5000);

  VirtualTree tree;
  // Sorts by subject and ignores case. The column argument is unused.
  tree.OnCompareNodes = [&tree](PVirtualNode a, PVirtualNode b, int) {
    return QString::compare(tree.Data(a).Subject, tree.Data(b).Subject, Qt::CaseInsensitive);
  };
  // Only item nodes (level 1, below a group) get a checkbox. Each new item ticks its previous
  // sibling, so when items are initialised in order, every item of a group but the latest ends up
  // checked.
  tree.OnInitNode = [&tree](PVirtualNode node) {
    if (tree.Level(node) != 1) return;
    tree.SetCheckType(node, TCheckType::CheckBox);
    if (PVirtualNode earlier = tree.GetPreviousSibling(node))
      tree.SetCheckState(earlier, TCheckState::Checked);
  };
  VirtualTreeModel model(tree);
  model.SetColumns({"Subject", "Folder", "Creation Time", "Last Modification Time", "Size"});
  // Column 0 or below shows the subject. Column 4 shows the size in whole kilobytes by integer
  // division, so 1536 bytes shows "1 kb". Columns 1 to 3 all show the folder text.
  model.OnGetText = [&tree](PVirtualNode node, int column) {
    const TTreeData& data = tree.Data(node);
    return column <= 0   ? data.Subject
           : column == 4 ? QString::number(data.Size / 1024) + " kb"
                         : data.Folder.ToString();
  };
  VirtualTreeView view;
  view.SetTreeModel(&model);
  view.resize(1000, 700);
  view.show();
  // Lets the view lay out and paint once before the timer starts, so that first paint is not
  // counted in the fill.
  QCoreApplication::processEvents();

  // A fixed seed gives the same subjects and sizes in every run, so the times can be compared.
  QRandomGenerator random(42);
  const TCompactText folder(
      QStringLiteral("\\\\Personal Folders\\Inbox"));  // shared, as a search shares it
  auto addItem = [&](PVirtualNode group, const QString& subject) {
    PVirtualNode item = tree.AddChild(group);
    TTreeData& data = tree.EditData(item);
    data.Subject = subject;
    data.Folder = folder;
    // Sizes stay below 1 MiB.
    data.Size = random.bounded(1 << 20);
    tree.ValidateNode(item);
  };

  QElapsedTimer timer;
  timer.start();
  const qint64 cpuStart = CpuMs();
  qint64 expandMs = 0;
  for (int g = 0; g < groups; ++g) {
    const QString subject = RandomSubject(random);
    PVirtualNode group = nullptr;
    // A group of itemsPerGroup items takes itemsPerGroup - 1 brackets. The first bracket creates
    // the group with two items, and each later bracket adds one. With the default of 2, this means
    // one bracket holding the group and both its items.
    for (int i = 1; i < itemsPerGroup; ++i) {
      TTreeUpdateGuard bracket(tree);  // one duplicate found: one bracket
      if (!group) {
        group = tree.AddChild(nullptr);
        tree.EditData(group).Subject = subject;
        tree.ValidateNode(group);
        addItem(group, subject);
      }
      addItem(group, subject);
    }
    // Group 0 always pumps because 0 % pumpEvery is 0. A value of 0 turns pumping off.
    if (pumpEvery > 0 && g % pumpEvery == 0) QCoreApplication::processEvents();
    // With folderSize 5000, an expansion runs after groups 5000, 10000 and so on. Its time is
    // gathered in expandMs and is also part of the total.
    if (folderSize > 0 && (g + 1) % folderSize == 0) {
      QElapsedTimer expand;
      expand.start();
      tree.FullExpand();
      QCoreApplication::processEvents();
      expandMs += expand.elapsed();
    }
  }
  // The last expansion and Flush pass any changes still pending to the view before the final
  // paint.
  tree.FullExpand();
  model.Flush();
  QCoreApplication::processEvents();  // the view lays out and paints what it was told
  const qint64 totalMs = timer.elapsed();
  const qint64 cpuMs = CpuMs() - cpuStart;

  // The item count is computed from the arguments, while the node count is read from the tree.
  std::printf("groups %d, item nodes %d, all nodes %d\n", groups, groups * (itemsPerGroup),
              tree.TotalCount());
  std::printf("pump every %d groups, full expansion every %d groups\n", pumpEvery, folderSize);
  std::printf("fill with view attached: %lld ms wall, %lld ms CPU (full expansions %lld ms wall)\n",
              static_cast<long long>(totalMs), static_cast<long long>(cpuMs),
              static_cast<long long>(expandMs));
  std::printf("view rows at top level: %d\n", model.rowCount());
  return 0;
}
