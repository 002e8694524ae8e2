// An mbox file as a folder listing reads it: split into its messages (SplitMboxFile), each
// message read out of its entry (MboxMessageOf). Invariants:
// - the split: every part is one range inside the file, beginning with "From "; the parts
//   follow one another without gap or overlap up to the end of the file; before the first
//   stand only line ends, or the file is not writable (see also PartChecks.h);
// - taking any one part out (WithPartRemoved) keeps every byte outside it, and the rest
//   splits into exactly the other parts, each with its bytes and its expunged mark;
// - quoting: with the input's first line as the tail of a "From " line and the rest as a
//   message m, MboxMessageOf(MboxEntryOf(from, m)) == m whenever m is empty or ends with
//   the entry's line end: any m ending in '\n' under a From line ending in LF, any m ending
//   in CR LF under one ending in CR LF. (Under a CR LF From line, an m ending in a bare LF
//   does not come back: the closing empty line is then not told apart from its last line.)
//   The entry is one message: it splits into one part covering all of it.
#include "FuzzSupport.h"
#include "PartChecks.h"
#include "mbox/MboxFormat.h"

namespace {

// Large files are split in full; only the first parts (and the last) are taken out.
constexpr size_t kPartsRemoved = 16;

PartedFile SplitFile(const QByteArray& file) {
  return SplitMboxFile(file);
}

QByteArray PartBytes(const QByteArray& file, const FilePart& part) {
  return JoinRanges(file, part.ranges);
}

void CheckSplit(const QByteArray& file, const PartedFile& parted) {
  CheckPartLayout(parted, file.size());
  for (size_t i = 0; i < parted.parts.size(); ++i) {
    const FilePart& part = parted.parts[i];
    FUZZ_CHECK(part.ranges.size() == 1 && part.context.empty());
    const ByteRange& range = part.ranges.front();
    FUZZ_CHECK(file.mid(range.begin, 5) == "From ");
    const qint64 next =
        i + 1 < parted.parts.size() ? parted.parts[i + 1].ranges.front().begin : file.size();
    FUZZ_CHECK(range.end == next);
  }
  const qint64 first = parted.parts.empty() ? file.size() : parted.parts.front().ranges[0].begin;
  if (parted.writable)
    for (const char c : file.left(first)) FUZZ_CHECK(c == '\n' || c == '\r');
}

void CheckRemovalKeepsMarks(const QByteArray& file, const PartedFile& parted, size_t index) {
  CheckRemoval(SplitFile, file, parted, index);
  if (!parted.writable) return;
  const PartedFile again = SplitFile(WithPartRemoved(file, parted.parts[index]));
  for (size_t i = 0, j = 0; i < parted.parts.size(); ++i) {
    if (i == index) continue;
    FUZZ_CHECK(again.parts[j++].hidden == parted.parts[i].hidden);
  }
}

// Every read of a message holds up on any bytes.
void ReadMessages(const QByteArray& file, const PartedFile& parted) {
  for (size_t i = 0; i < parted.parts.size() && i < kPartsRemoved; ++i) {
    const QByteArray entry = PartBytes(file, parted.parts[i]);
    const QByteArray message = MboxMessageOf(entry);
    FUZZ_CHECK(message.size() < entry.size());
    MboxFromLineTime(MboxFromLineOf(entry));
  }
}

void CheckRoundTrip(const QByteArray& fromLine, const QByteArray& message) {
  const QByteArray entry = MboxEntryOf(fromLine, message);
  FUZZ_CHECK(entry.startsWith(fromLine));
  FUZZ_CHECK(MboxMessageOf(entry) == message);
  const PartedFile parted = SplitMboxFile(entry);
  FUZZ_CHECK(parted.writable && parted.parts.size() == 1);
  const ByteRange& range = parted.parts.front().ranges.front();
  FUZZ_CHECK(range.begin == 0 && range.end == entry.size());
}

void CheckQuoting(const QByteArray& input) {
  auto [first, rest] = SplitFirstLine(input);
  first.replace('\r', ' ');  // a From line is one line with its own line end
  const QByteArray tail = first.left(200);
  QByteArray lf = rest;
  if (!lf.isEmpty() && !lf.endsWith('\n')) lf += '\n';
  CheckRoundTrip("From " + tail + '\n', lf);
  QByteArray crlf = rest;
  if (!crlf.isEmpty() && !crlf.endsWith("\r\n")) crlf += "\r\n";
  CheckRoundTrip("From " + tail + "\r\n", crlf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray file = FuzzBytes(data, size);
  const PartedFile parted = SplitMboxFile(file);
  CheckSplit(file, parted);
  ReadMessages(file, parted);
  for (size_t i = 0; i < parted.parts.size() && i < kPartsRemoved; ++i)
    CheckRemovalKeepsMarks(file, parted, i);
  if (parted.parts.size() > kPartsRemoved)
    CheckRemovalKeepsMarks(file, parted, parted.parts.size() - 1);
  CheckQuoting(file);
  return 0;
}
