#pragma once
// Turns a code address into the module (executable or shared library file name), the
// function and the source file and line, from the symbol tables and DWARF debug
// information of the running process (elfutils libdw). Answers are cached by address.
#include <QString>

struct CodeLocation {
  QString module;    // file name of the executable or library, without its folder
  QString function;  // demangled
  QString file;      // source file name, without its folder
  int line = 0;
};

// Empty texts and line 0 where nothing is known. Thread-safe.
CodeLocation LookUpCodeLocation(const void* address);
