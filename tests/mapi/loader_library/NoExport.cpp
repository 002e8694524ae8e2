// A library for the loader's tests that lacks the DllGetClassObject export.
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
  return 1;
}
