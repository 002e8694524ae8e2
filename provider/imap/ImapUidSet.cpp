/*
 * Converts between lists of UIDs and IMAP set ranges. UidRanges sorts, dedups and merges
 * consecutive UIDs; ChunkedRanges splits the ranges into groups, one per command; UidSetText
 * prints a group; ExpandUidRanges turns a server's ranges back into UIDs under a cap.
 */
#include "ImapUidSet.h"

#include <algorithm>

std::vector<ImapUidRange> UidRanges(ImapUids uids) {
  // Example: {7,1,3,2,0,3} is sorted and deduplicated to 0,1,2,3,7. The 0 is skipped, which gives
  // the ranges 1:3 and 7:7.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<ImapUidRange> ranges;
  for (quint32 uid : uids) {
    if (uid == 0) continue;
    if (!ranges.empty() && ranges.back().last + 1 == uid) {
      ranges.back().last = uid;
    } else {
      ranges.push_back({uid, uid});
    }
  }
  return ranges;
}

std::vector<std::vector<ImapUidRange>> ChunkedRanges(const std::vector<ImapUidRange>& ranges,
                                                     size_t maxRanges) {
  std::vector<std::vector<ImapUidRange>> chunks;
  // A maxRanges of 0 counts as 1, so the loop always advances. Five ranges with a maximum of 2
  // give groups of 2, 2 and 1.
  const size_t step = std::max<size_t>(maxRanges, 1);
  for (size_t i = 0; i < ranges.size(); i += step) {
    const size_t end = std::min(ranges.size(), i + step);
    chunks.emplace_back(ranges.begin() + static_cast<ptrdiff_t>(i),
                        ranges.begin() + static_cast<ptrdiff_t>(end));
  }
  return chunks;
}

QByteArray UidSetText(const std::vector<ImapUidRange>& ranges) {
  QByteArray text;
  for (const ImapUidRange& range : ranges) {
    if (!text.isEmpty()) text += ',';
    text += QByteArray::number(range.first);
    // A single UID prints as "7", not "7:7".
    if (range.last != range.first) text += ':' + QByteArray::number(range.last);
  }
  return text;
}

std::optional<ImapUids> ExpandUidRanges(const std::vector<ImapUidRange>& ranges, size_t maxUids) {
  ImapUids uids;
  for (const ImapUidRange& range : ranges) {
    if (range.first == 0 || range.last == 0) return std::nullopt;
    // A server may write a range high to low ("5:3" is 3, 4, 5).
    const quint32 low = std::min(range.first, range.last);
    const quint32 high = std::max(range.first, range.last);
    // Checked before expanding, with size_t arithmetic that cannot wrap, so a set like
    // 1:4294967295 fails without allocating anything.
    if (uids.size() + (static_cast<size_t>(high) - low + 1) > maxUids) return std::nullopt;
    // The 64-bit counter lets the loop end when high is 4294967295.
    for (quint64 uid = low; uid <= high; ++uid) uids.push_back(static_cast<quint32>(uid));
  }
  return uids;
}
