#pragma once
// The split of a file that holds one item without a key (nearly every .vcf and .ics file of a
// folder of contacts or appointments), packed into a few dozen bytes: a session keeps the
// listing of every folder it searched, and a PartedFile with its part, digest, ranges and
// context takes several hundred bytes in allocations of their own. Numbers are written as
// variable-length integers, ranges as steps from the one before.
#include <QByteArray>
#include <vector>

#include "PartedFile.h"

// Whether PackSplit keeps every field of the split that the index's table of splits keeps:
// one part, not hidden, in a file whose only item needs no key.
bool PacksAllButKey(const PartedFile& split);
// Whether PackSplit keeps every field of the split: the above, the part without key, in a
// file split on its own (no bytes kept for it, nothing held for appending).
bool PacksWhole(const PartedFile& split);
// Appends the packed split to `out`.
void PackSplit(const PartedFile& split, std::vector<quint8>& out);

// Reads a split that PackSplit wrote at `at`.
PartedFile UnpackSplit(const quint8* at);
FileStamp UnpackedStamp(const quint8* at);
QByteArray UnpackedDigest(const quint8* at);
// How many bytes the split packed at `at` takes.
size_t PackedSize(const quint8* at);
