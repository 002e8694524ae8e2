#pragma once
// UID sets as IMAP writes them ("1:3,7,9:12"): a list of UIDs becomes ranges, and a server's
// set (COPYUID, VANISHED) becomes the UIDs it names.
#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <vector>

using ImapUids = std::vector<quint32>;

struct ImapUidRange {
  quint32 first = 0;
  quint32 last = 0;  // inclusive
  bool operator==(const ImapUidRange&) const = default;
};

// The UIDs as ascending ranges, duplicates and zeros dropped (0 is no UID).
std::vector<ImapUidRange> UidRanges(ImapUids uids);

// The ranges in groups of at most maxRanges each: one command per group keeps every command
// line short, whatever the set (servers cap the line length, Dovecot at 64 KiB).
std::vector<std::vector<ImapUidRange>> ChunkedRanges(const std::vector<ImapUidRange>& ranges,
                                                     size_t maxRanges);

// The set's text, "1:3,7".
QByteArray UidSetText(const std::vector<ImapUidRange>& ranges);

// The UIDs a set names, in its order (COPYUID pairs the source and target sets by position).
// nullopt when it names more than maxUids UIDs or a range open to "*": a server's answer never
// makes the client allocate without bound.
std::optional<ImapUids> ExpandUidRanges(const std::vector<ImapUidRange>& ranges, size_t maxUids);
