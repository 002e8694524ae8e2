#pragma once
// OutlookImages: the item-kind icons of both trees, indexed by the Outlook item-type number
// (0 mail, 1 appointment, 2 contact, 3 task, 4 journal entry, 5 note, 6 post,
// 7 distribution list). Drawn by the program itself at 16 by 16 pixels (and twice that
// for high-density screens).
#include <QIcon>
#include <QList>
#include <QPixmap>

inline constexpr int OutlookImageSize = 16;

// One picture at `size` pixels square; an index outside 0 to 7 gives an empty pixmap.
QPixmap OutlookImage(int index, int size = OutlookImageSize);
// All eight, in index order.
QList<QIcon> MakeOutlookImages();
