#pragma once
// While an object of this class lives, the warnings that GLib, GMime and libical would print
// on the terminal become Qt warnings of the logging categories "glib", "gmime" and
// "libical", so the program's Qt message handler decides where they go (the program writes
// them to warnings.log). The loaded library keeps one for as long as it is loaded.
//
// GLib and GMime: a default log handler (GLib's own is put back afterwards). Info and
// debug messages are dropped, as GLib's default handler does unless asked for them; a
// fatal one also reaches GLib's handler before GLib aborts.
// libical prints its warnings with fprintf to stderr and offers no hook: libical's own
// references to fprintf, __fprintf_chk, fputs and fwrite are pointed at functions that send
// text meant for stderr to Qt and pass everything else on (x86-64 and AArch64; elsewhere
// libical keeps printing).
// Routes nest: the one made last must be the first to go.
#include <vector>

class LibraryWarningsRoute {
 public:
  LibraryWarningsRoute();
  ~LibraryWarningsRoute();
  LibraryWarningsRoute(const LibraryWarningsRoute&) = delete;
  LibraryWarningsRoute& operator=(const LibraryWarningsRoute&) = delete;

  // Whether libical's printing reaches Qt (false where its references could not be found).
  bool RoutesLibical() const { return !slots_.empty(); }

  struct Slot {
    void** address;
    void* original;
    void* replacement;
    bool readOnly;  // in the part that the loader makes read-only after relocation
  };

 private:
  void (*previousGLibHandler_)();  // GLib's handler type, which this header does not include
  std::vector<Slot> slots_;
};
