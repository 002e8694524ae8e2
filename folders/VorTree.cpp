/*
 * Supplies the sorting, cell-text and image callbacks for trees over TTreeData. Columns are
 * NoColumn or 0 for the subject, 1 for the folder, 2 for creation time, 3 for modification time
 * and 4 for size. The comparers return a negative, zero or positive int, as FVSTCompareNodes
 * passes them on. Root-level nodes show only their main column.
 */
#include "VorTree.h"

#include <algorithm>

#include "OleDate.h"

namespace VorTree {

namespace {

char16_t FoldAsciiLetter(char16_t unit) {
  // Only a to z are folded, so non-ASCII letters such as é still differ from their capitals.
  return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
}

bool IsMainColumn(int column) {
  // NoColumn, used when the tree has no sort column, counts as the subject column.
  return column == NoColumn || column == 0;
}

}  // namespace

int CompareInteger(qint32 a, qint32 b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

int CompareText(const QString& a, const QString& b) {
  const qsizetype common = std::min(a.size(), b.size());
  const auto* left = a.utf16();
  const auto* right = b.utf16();
  for (qsizetype i = 0; i < common; ++i) {
    if (left[i] == right[i]) continue;  // most units of sorted neighbours agree
    // "abc" against "ABD" folds a/A and b/B to equal and returns 'C' minus 'D', which is -1.
    const int difference = int(FoldAsciiLetter(left[i])) - int(FoldAsciiLetter(right[i]));
    if (difference != 0) return difference;
  }
  // When one string is a prefix of the other, the shorter comes first: "ab" against "abc" gives
  // -1, and "Abc" against "abc" gives 0.
  return int(a.size() - b.size());
}

int CompareDateTime(double a, double b) {
  // Ties are decided by SameOleDate, not by plain equality of the doubles.
  if (SameOleDate(a, b)) return 0;
  return a < b ? -1 : 1;
}

QString SizeInKilobytes(qint32 size) {
  // Truncating division means 2047 bytes shows as "1 kb".
  return QString::number(size / 1024) + QStringLiteral(" kb");
}

QString VSTGetText(const VirtualTree& tree, PVirtualNode node, int column) {
  const TTreeData& data = tree.Data(node);
  if (IsMainColumn(column)) return data.Subject;
  // Root-level nodes carry only a subject, so their other columns stay blank.
  if (tree.Level(node) == 0) return {};
  switch (column) {
    case 1:
      return data.Folder.ToString();
    case 2:
      return FormatOleDate(data.CreationTime);
    case 3:
      return FormatOleDate(data.LastModificationTime);
    case 4:
      return SizeInKilobytes(data.Size);
    default:
      return {};
  }
}

void FVSTGetImageIndex(const VirtualTree& tree, PVirtualNode node, TImageKind kind, int column,
                       bool& ghosted, int& index) {
  ghosted = false;
  // Other image kinds leave index as it was; other columns get -1.
  if (kind != TImageKind::Normal && kind != TImageKind::Selected) return;
  index = IsMainColumn(column) ? int(tree.Data(node).DefaultItemType) : -1;
}

int FVSTCompareNodes(const VirtualTree& tree, PVirtualNode a, PVirtualNode b, int column) {
  const TTreeData& first = tree.Data(a);
  const TTreeData& second = tree.Data(b);
  switch (column) {
    case NoColumn:
    case 0:
      return CompareText(first.Subject, second.Subject);
    case 1:
      // The items of one folder share their path's block: no texts to make for them.
      if (first.Folder == second.Folder) return 0;
      return CompareText(first.Folder.ToString(), second.Folder.ToString());
    case 2:
      return CompareDateTime(first.CreationTime, second.CreationTime);
    case 3:
      return CompareDateTime(first.LastModificationTime, second.LastModificationTime);
    case 4:
      return CompareInteger(first.Size, second.Size);
    default:
      // An unknown column ties every pair.
      return 0;
  }
}

void FVSTHeaderClick(VirtualTree& tree, int column) {
  const TSortDirection direction = tree.SortDirection();
  tree.SortTree(column, direction);
  // The tree is sorted in the current direction and then the direction flips, so each click on a
  // column reverses the previous order.
  tree.SetSortDirection(direction == TSortDirection::Ascending ? TSortDirection::Descending
                                                               : TSortDirection::Ascending);
}

void VSTFreeNode(const VirtualTree& tree, PVirtualNode node) {
  if (!node) return;
  // The node is leaving the tree: nobody may hear of a change any more, so the record is
  // cleared in place rather than through EditData, which would notify the views.
  auto& record = const_cast<TTreeData&>(tree.Data(node));
  // Every field returns to its default value, strings and identifiers included.
  record = TTreeData{};
}

}  // namespace VorTree
