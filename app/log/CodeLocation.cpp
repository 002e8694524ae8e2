#include "CodeLocation.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QHash>
#include <cstdlib>
#include <mutex>

namespace {

QString BaseName(const char* path) {
  return path ? QFileInfo(QString::fromLocal8Bit(path)).fileName() : QString();
}

QString Demangled(const char* name) {
  if (!name) return {};
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  QString result = QString::fromLocal8Bit(status == 0 && demangled ? demangled : name);
  std::free(demangled);
  return result;
}

// The process's modules as libdw sees them; the report is renewed when an address lies
// in no known module or in another object than the dynamic linker has there (a library
// loaded or unloaded since).
class ModuleMap {
 public:
  ~ModuleMap() {
    if (dwfl_) dwfl_end(dwfl_);
  }

  CodeLocation LookUp(Dwarf_Addr address, Dwarf_Addr objectBase) {
    Dwfl_Module* module = ModuleAt(address, objectBase);
    if (!module) {
      // A library loaded or unloaded since the last report: the report is renewed.
      Report();
      module = ModuleAt(address, objectBase);
      if (!module && dwfl_) module = dwfl_addrmodule(dwfl_, address);
    }
    CodeLocation location;
    if (!module) return location;
    const char* mainFile = nullptr;
    const char* name =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
    location.module = BaseName(mainFile ? mainFile : name);
    location.function = Demangled(dwfl_module_addrname(module, address));
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
      int lineNumber = 0;
      const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
      location.file = BaseName(file);
      location.line = lineNumber;
    }
    return location;
  }

 private:
  // The module that holds the address, if the report knows the object the dynamic linker
  // has there (its load address agrees; 0 when that is unknown).
  Dwfl_Module* ModuleAt(Dwarf_Addr address, Dwarf_Addr objectBase) {
    if (!dwfl_) Report();
    if (!dwfl_) return nullptr;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_, address);
    if (!module || objectBase == 0) return module;
    Dwarf_Addr start = 0;
    dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
    return start == objectBase ? module : nullptr;
  }

  void Report() {
    if (dwfl_) dwfl_end(dwfl_);
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, nullptr};
    dwfl_ = dwfl_begin(&callbacks);
    if (!dwfl_) return;
    dwfl_report_begin(dwfl_);
    const int failed = dwfl_linux_proc_report(dwfl_, getpid());
    if (dwfl_report_end(dwfl_, nullptr, nullptr) != 0 || failed != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }

  Dwfl* dwfl_ = nullptr;
};

}  // namespace

CodeLocation LookUpCodeLocation(const void* address) {
  struct Entry {
    quintptr objectBase;
    QByteArray objectFile;
    CodeLocation location;
  };
  static std::mutex mutex;
  static ModuleMap modules;
  static QHash<quintptr, Entry> cache;
  // The dynamic linker knows which object lies at the address now; an answer cached for
  // an object unloaded since does not count.
  Dl_info info{};
  const quintptr objectBase =
      dladdr(address, &info) ? reinterpret_cast<quintptr>(info.dli_fbase) : 0;
  const QByteArray objectFile(objectBase && info.dli_fname ? info.dli_fname : "");
  const auto key = reinterpret_cast<quintptr>(address);
  std::lock_guard lock(mutex);
  if (auto it = cache.constFind(key);
      it != cache.constEnd() && it->objectBase == objectBase && it->objectFile == objectFile)
    return it->location;
  CodeLocation location = modules.LookUp(static_cast<Dwarf_Addr>(key), objectBase);
  cache.insert(key, Entry{objectBase, objectFile, location});
  return location;
}
