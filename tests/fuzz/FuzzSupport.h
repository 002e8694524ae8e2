#pragma once
// Shared by the fuzz harnesses: the libFuzzer entry point every harness defines, and the
// check that turns a broken invariant into a crash the fuzzer (and the replay) reports.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

[[noreturn]] inline void FuzzFail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

// Not an assert: it stays on in release builds, where the campaign and the replay run.
#define FUZZ_CHECK(condition) ((condition) ? void() : FuzzFail(#condition, __FILE__, __LINE__))

inline QByteArray FuzzBytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input's first line (up to '\n') and the rest: two texts from one input.
inline std::pair<QByteArray, QByteArray> SplitFirstLine(const QByteArray& bytes) {
  const qsizetype end = bytes.indexOf('\n');
  if (end < 0) return {bytes, {}};
  return {bytes.left(end), bytes.mid(end + 1)};
}
