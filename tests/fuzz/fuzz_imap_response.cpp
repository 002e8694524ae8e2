// What the IMAP client reads of a server's answers beyond libetpan: the EMAILID fetch item
// (OBJECTID) and the UID sets it writes and reads back (COPYUID pairs by position).
// Invariants: a parsed item lies within the input, ends at its ")" and holds an object id
// of 1 to 255 letters, digits, "_" and "-"; UID ranges name exactly the UIDs they were made
// of, sorted and once each, and the command-sized chunks hold every range in order.
#include <algorithm>
#include <cstring>

#include "FuzzSupport.h"
#include "imap/ImapObjectId.h"
#include "imap/ImapUidSet.h"

namespace {

bool IsObjectIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void CheckEmailId(const char* data, size_t size) {
  const std::optional<EmailIdItem> item = ParseEmailIdItem(data, size);
  if (!item) return;
  FUZZ_CHECK(item->length <= size);
  FUZZ_CHECK(item->length > 0 && data[item->length - 1] == ')');
  FUZZ_CHECK(!item->emailId.isEmpty() && item->emailId.size() <= 255);
  FUZZ_CHECK(std::all_of(item->emailId.begin(), item->emailId.end(), IsObjectIdChar));
}

void CheckUidSets(const uint8_t* data, size_t size) {
  ImapUids uids;
  for (size_t i = 0; i + 1 < size; i += 2) uids.push_back(quint32(data[i]) << 8 | data[i + 1]);
  const std::vector<ImapUidRange> ranges = UidRanges(uids);
  ImapUids expected;
  for (quint32 uid : uids)
    if (uid != 0) expected.push_back(uid);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  const std::optional<ImapUids> named = ExpandUidRanges(ranges, 1u << 20);
  FUZZ_CHECK(named && *named == expected);
  std::vector<ImapUidRange> joined;
  for (const std::vector<ImapUidRange>& chunk : ChunkedRanges(ranges, 7)) {
    FUZZ_CHECK(!chunk.empty() && chunk.size() <= 7);
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  FUZZ_CHECK(joined == ranges);
  FUZZ_CHECK(!UidSetText(ranges).contains(' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckEmailId(reinterpret_cast<const char*>(data), size);
  CheckUidSets(data, size);
  return 0;
}
