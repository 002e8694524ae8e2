// Throws from inside a shared library loaded with dlopen, built with hidden visibility
// like the provider.
#include <stdexcept>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int throwLine = 0;
}

EXPORT int QuillowTestThrowLine() {
  return throwLine;
}

EXPORT void QuillowTestThrowFromLibrary(const char* message) {
  // clang-format off
  throwLine = __LINE__; throw std::runtime_error(message);
  // clang-format on
}

EXPORT int QuillowTestCatchInsideLibrary() {
  try {
    std::vector<int> empty;
    return empty.at(7);
  } catch (const std::out_of_range&) {
    return -1;
  }
}
