#pragma once
// The tree routines both trees of the main window share: cell text, image index, node
// comparison, the header click and releasing a node's record. They live in the VorTree
// namespace, the unit that owns them; the window's handlers VSTGetText, VSTGetImageIndex,
// VSTCompareNodes and VSTFreeNode forward to them for FoldersVST and ItemsVST alike.
//
// Columns: -1 (no column, a tree without header) and 0 are the main column; 1 to 4 are the
// results tree's Folder, CreationTime, LastModificationTime and Size.
#include <QString>
#include <QtGlobal>

#include "VirtualTree.h"

namespace VorTree {

// The kinds of image a tree asks for per cell.
enum class TImageKind : quint8 { Normal, Selected, State, Overlay };

// The images of OutlookImages, indexed by an Outlook item-type number.
inline constexpr int OutlookImageCount = 8;

// 0 when equal, -1 when `a` is less, 1 otherwise.
int CompareInteger(qint32 a, qint32 b);
// UTF-16 code units compared one by one with only the ASCII letters a-z folded onto A-Z
// (accented letters are not folded): the first differing pair decides by the difference of
// the two units, else the shorter text sorts first by the difference of the lengths.
int CompareText(const QString& a, const QString& b);
// Equal when the two OLE dates agree to the millisecond, else -1 or 1.
int CompareDateTime(double a, double b);

// "2 kb": the size in whole kilobytes, the remainder dropped.
QString SizeInKilobytes(qint32 size);

// The cell text of a node: the main column shows Subject; a root-level node shows nothing
// in other columns; a deeper node shows Folder, both times and the size in columns 1 to 4.
QString VSTGetText(const VirtualTree& tree, PVirtualNode node, int column);

// For the normal and selected kinds, the main column gets the node's DefaultItemType and
// other columns -1 (no image); the state and overlay kinds leave `index` untouched.
// `ghosted` is always cleared.
void FVSTGetImageIndex(const VirtualTree& tree, PVirtualNode node, TImageKind kind, int column,
                       bool& ghosted, int& index);

// The node order of both trees by column; any column other than -1 to 4 compares equal.
int FVSTCompareNodes(const VirtualTree& tree, PVirtualNode a, PVirtualNode b, int column);

// A click on a header section: sorts the whole tree once by `column` in the tree's current
// direction, then flips the direction for the next click (without sorting again). The
// automatic sort column is left alone, so later automatic sorts go by the main column in
// the flipped direction.
void FVSTHeaderClick(VirtualTree& tree, int column);

// Releases the texts of a node's record as the node is freed.
void VSTFreeNode(const VirtualTree& tree, PVirtualNode node);

}  // namespace VorTree
