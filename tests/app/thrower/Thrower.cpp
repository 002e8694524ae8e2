// Throws from inside a shared library loaded with dlopen, built with hidden visibility
// like the provider.
#include <stdexcept>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int QuillowTestThrowLine() {
  return __LINE__ + 3;
}

EXPORT void QuillowTestThrowFromLibrary(const char* message) {
  throw std::runtime_error(message);
}

EXPORT int QuillowTestCatchInsideLibrary() {
  try {
    std::vector<int> empty;
    return empty.at(7);
  } catch (const std::out_of_range&) {
    return -1;
  }
}
