#include "CodeLocation.h"

#include <cxxabi.h>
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
// in no known module (a library loaded since).
class ModuleMap {
 public:
  ~ModuleMap() {
    if (dwfl_) dwfl_end(dwfl_);
  }

  CodeLocation LookUp(Dwarf_Addr address) {
    if (!dwfl_) Report();
    Dwfl_Module* module = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
    if (!module && dwfl_) {
      Report();
      module = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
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
  static std::mutex mutex;
  static ModuleMap modules;
  static QHash<quintptr, CodeLocation> cache;
  const auto key = reinterpret_cast<quintptr>(address);
  std::lock_guard lock(mutex);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  CodeLocation location = modules.LookUp(static_cast<Dwarf_Addr>(key));
  cache.insert(key, location);
  return location;
}
