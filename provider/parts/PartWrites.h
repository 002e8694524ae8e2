#pragma once
// The file-system steps of writes to files of many items. A rewrite replaces the whole
// file atomically (a temporary file beside it, flushed, renamed over it), and only while
// the file is still as it was read: a file that another program changed meanwhile is
// never overwritten.
#include <QByteArray>
#include <QString>
#include <vector>

#include "FileOps.h"
#include "parts/PartedFile.h"

// Replaces the file at path with data when its size, modification time and inode are still
// those of `expected` just before the rename; else throws EVorError and leaves it alone.
// The new file keeps the old one's permissions. Returns the new file's stamp.
FileStamp RewriteIfUnchanged(const QString& path, const FileStamp& expected,
                             const QByteArray& data);
// The same with the new file made of pieces: ranges of the file as it is (copied in the
// kernel, never through memory) and new bytes. A file no longer as `expected` when it is
// opened is not read.
FileStamp RewriteFromPieces(const QString& path, const FileStamp& expected,
                            const std::vector<FilePiece>& pieces);

// Writes data into dir as a new file whose name is `stem` + `suffix` (or, when that is
// taken, stem + "-" + eight random hexadecimal digits + suffix), durably: a temporary dot file,
// flushed, renamed without replacing anything, the directory flushed. New files take the
// permissions of the folder's other files, else `fallbackMode`. Returns the file's name.
QString WriteNewItemFile(const QString& dir, const QString& stem, const QString& suffix,
                         const QByteArray& data, unsigned fallbackMode);
