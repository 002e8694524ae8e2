/*
 * Sends diagnostics of GLib, GMime and libical into Qt's logging under their own categories. GLib
 * messages arrive through a replaced default log handler. libical's writes to stderr are caught by
 * rewriting the loaded libical's relocated references to fprintf, __fprintf_chk, fputs and fwrite
 * so they point at routing functions, which pass writes to any other stream through unchanged.
 * LibraryWarningsRoute does both on construction and undoes them on destruction, so its lifetime
 * bounds the rerouting. The reference rewriting exists only on x86-64 and AArch64; elsewhere only
 * GLib is rerouted.
 */
#include "LibraryWarnings.h"

#include <elf.h>
#include <glib.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

Q_LOGGING_CATEGORY(lcGLib, "glib")
Q_LOGGING_CATEGORY(lcGMime, "gmime")
Q_LOGGING_CATEGORY(lcLibical, "libical")

// ---- GLib and GMime ------------------------------------------------------------------------

bool IsGMimeDomain(const gchar* domain) {
  // Matches any domain beginning with gmime in any letter case; a null domain is not GMime.
  return domain && g_ascii_strncasecmp(domain, "gmime", 5) == 0;
}

void ForwardGLibMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) return;
  const bool gmime = IsGMimeDomain(domain);
  // GLib's log domains are many (GLib-GObject, Gtk, dconf...): name them.
  const QByteArray text = gmime || !domain ? QByteArray(message ? message : "")
                                           : QByteArray(domain) + ": " + (message ? message : "");
  const QLoggingCategory& category = gmime ? lcGMime() : lcGLib();
  // Errors and criticals log as critical; every other message that remains logs as a warning.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    qCCritical(category, "%s", text.constData());
  else
    qCWarning(category, "%s", text.constData());
  if (level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR))
    g_log_default_handler(domain, level, message, nullptr);  // the reason, before the abort
}

// ---- libical -------------------------------------------------------------------------------

void ForwardLibicalText(const char* text, size_t length) {
  // Trimming drops surrounding whitespace such as a final newline, and writes left empty are not
  // logged.
  const QByteArray line = QByteArray(text, static_cast<qsizetype>(length)).trimmed();
  if (!line.isEmpty()) qCWarning(lcLibical, "%s", line.constData());
}

int PrintToQtOrStream(FILE* stream, const char* format, va_list args) {
  // Only stderr is routed; any other stream gets the real formatted write.
  if (stream != stderr) return std::vfprintf(stream, format, args);
  va_list again;
  // A va_list can be consumed once, so a copy is kept for the second formatting pass that a long
  // message needs.
  va_copy(again, args);
  char buffer[1024];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  // vsnprintf returns the full length needed, so a message of 1024 characters or more is formatted
  // again into a string one byte longer, for example 1500 characters into 1501 bytes.
  if (length >= static_cast<int>(sizeof buffer)) {
    std::string longer(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(longer.data(), longer.size(), format, again);
    ForwardLibicalText(longer.data(), static_cast<size_t>(length));
  } else if (length > 0) {
    ForwardLibicalText(buffer, static_cast<size_t>(length));
  }
  va_end(again);
  // Returns the length as fprintf would, negative on a formatting error, in which case nothing is
  // logged.
  return length;
}

int RoutedFprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = PrintToQtOrStream(stream, format, args);
  va_end(args);
  return result;
}

// The fortified variant's flag argument is ignored; formatting goes the same way as for fprintf.
int RoutedFprintfChk(FILE* stream, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = PrintToQtOrStream(stream, format, args);
  va_end(args);
  return result;
}

int RoutedFputs(const char* text, FILE* stream) {
  if (stream != stderr) return std::fputs(text, stream);
  ForwardLibicalText(text, std::strlen(text));
  // Any non-negative value signals success for fputs.
  return 1;
}

size_t RoutedFwrite(const void* data, size_t size, size_t count, FILE* stream) {
  if (stream != stderr) return std::fwrite(data, size, count, stream);
  ForwardLibicalText(static_cast<const char*>(data), size * count);
  // Reports every item as written, as a full fwrite does.
  return count;
}

struct Redirect {
  const char* symbol;
  void* replacement;
};

// Symbols whose references in libical are redirected, each to the routing function above with the
// same signature.
const Redirect kLibicalRedirects[] = {
    {"fprintf", reinterpret_cast<void*>(&RoutedFprintf)},
    {"__fprintf_chk", reinterpret_cast<void*>(&RoutedFprintfChk)},
    {"fputs", reinterpret_cast<void*>(&RoutedFputs)},
    {"fwrite", reinterpret_cast<void*>(&RoutedFwrite)},
};

// ---- pointing a loaded library's references elsewhere --------------------------------------

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#define VORRE_CAN_REDIRECT 1
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT;
#define VORRE_CAN_REDIRECT 1
#endif

#ifdef VORRE_CAN_REDIRECT
static_assert(sizeof(void*) == 8, "the relocations read below are those of 64-bit objects");

struct LoadedObject {
  const char* baseName;  // of the file sought
  ElfW(Addr) base = 0;
  const ElfW(Phdr) * headers = nullptr;
  ElfW(Half) headerCount = 0;
};

int FindObject(dl_phdr_info* info, size_t, void* data) {
  auto* sought = static_cast<LoadedObject*>(data);
  // Compares only the file's base name, and only as a prefix, so libical.so matches a versioned
  // file name such as libical.so.3.
  const char* name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
  name = name ? name + 1 : info->dlpi_name;
  if (!name || std::strncmp(name, sought->baseName, std::strlen(sought->baseName)) != 0) return 0;
  sought->base = info->dlpi_addr;
  sought->headers = info->dlpi_phdr;
  sought->headerCount = info->dlpi_phnum;
  // A non-zero return stops the walk and becomes dl_iterate_phdr's result.
  return 1;
}

// The values of the dynamic section: the loader has made most addresses absolute already.
struct DynamicTables {
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela) * relocations[2] = {nullptr, nullptr};  // .rela.plt and .rela.dyn
  size_t sizes[2] = {0, 0};
};

bool ReadDynamic(const LoadedObject& object, DynamicTables& tables) {
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < object.headerCount; ++i)
    if (object.headers[i].p_type == PT_DYNAMIC)
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(object.base + object.headers[i].p_vaddr);
  if (!dynamic) return false;
  // Values below the load base are taken as offsets and have the base added; for a base of
  // 0x7f0000000000 an entry of 0x4000 becomes 0x7f0000004000.
  const auto absolute = [&](ElfW(Addr) address) {
    return address < object.base ? object.base + address : address;
  };
  // Without DT_PLTREL, the PLT relocations are taken to be RELA entries.
  bool relaPlt = true;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    const ElfW(Addr) value = entry->d_un.d_ptr;
    switch (entry->d_tag) {
      case DT_SYMTAB:
        tables.symbols = reinterpret_cast<const ElfW(Sym)*>(absolute(value));
        break;
      case DT_STRTAB:
        tables.names = reinterpret_cast<const char*>(absolute(value));
        break;
      case DT_JMPREL:
        tables.relocations[0] = reinterpret_cast<const ElfW(Rela)*>(absolute(value));
        break;
      case DT_PLTRELSZ:
        tables.sizes[0] = entry->d_un.d_val;
        break;
      case DT_PLTREL:
        relaPlt = entry->d_un.d_val == DT_RELA;
        break;
      case DT_RELA:
        tables.relocations[1] = reinterpret_cast<const ElfW(Rela)*>(absolute(value));
        break;
      case DT_RELASZ:
        tables.sizes[1] = entry->d_un.d_val;
        break;
      default:
        break;
    }
  }
  // Symbols and names are required; a missing relocation table is skipped later through its null
  // pointer.
  return tables.symbols && tables.names && relaPlt;
}

bool InReadOnlyAfterRelocation(const LoadedObject& object, ElfW(Addr) address) {
  for (ElfW(Half) i = 0; i < object.headerCount; ++i) {
    const ElfW(Phdr)& header = object.headers[i];
    const ElfW(Addr) start = object.base + header.p_vaddr;
    // PT_GNU_RELRO is the range the loader makes read-only after relocation, so slots in it need
    // their page unprotected to be written.
    if (header.p_type == PT_GNU_RELRO && address >= start && address < start + header.p_memsz)
      return true;
  }
  return false;
}

bool WriteSlot(void** address, void* value, bool readOnly) {
  if (!readOnly) {
    *address = value;
    return true;
  }
  const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds down to the start of the page holding the slot, the unit mprotect works on.
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(pageSize - 1));
  if (mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0) return false;
  *address = value;
  mprotect(page, pageSize, PROT_READ);
  return true;
}

std::vector<LibraryWarningsRoute::Slot> RedirectReferences(const char* baseName,
                                                           const Redirect* redirects,
                                                           size_t redirectCount) {
  std::vector<LibraryWarningsRoute::Slot> done;
  LoadedObject object{baseName};
  DynamicTables tables;
  if (!dl_iterate_phdr(FindObject, &object) || !ReadDynamic(object, tables)) return done;
  for (int table = 0; table < 2; ++table) {
    // Entry counts come from the byte sizes; table 0 holds the PLT relocations and table 1 the
    // other dynamic ones.
    const size_t count = tables.relocations[table] ? tables.sizes[table] / sizeof(ElfW(Rela)) : 0;
    for (size_t i = 0; i < count; ++i) {
      const ElfW(Rela)& relocation = tables.relocations[table][i];
      const auto type = ELF64_R_TYPE(relocation.r_info);
      // Only jump-slot and GOT data relocations are considered; they hold a symbol's address.
      if (type != kJumpSlot && type != kGlobDat) continue;
      const char* name = tables.names + tables.symbols[ELF64_R_SYM(relocation.r_info)].st_name;
      for (size_t r = 0; r < redirectCount; ++r) {
        if (std::strcmp(name, redirects[r].symbol) != 0) continue;
        const ElfW(Addr) where = object.base + relocation.r_offset;
        auto** address = reinterpret_cast<void**>(where);
        // Keeps the address found there before the write, so the destructor can put it back.
        LibraryWarningsRoute::Slot slot{address, *address, redirects[r].replacement,
                                        InReadOnlyAfterRelocation(object, where)};
        if (WriteSlot(address, slot.replacement, slot.readOnly)) done.push_back(slot);
      }
    }
  }
  return done;
}

#else

std::vector<LibraryWarningsRoute::Slot> RedirectReferences(const char*, const Redirect*, size_t) {
  return {};
}

#endif

}  // namespace

LibraryWarningsRoute::LibraryWarningsRoute() {
  // GLib does not tell the data of the handler it had; its own default needs none.
  previousGLibHandler_ =
      reinterpret_cast<void (*)()>(g_log_set_default_handler(ForwardGLibMessage, nullptr));
  slots_ = RedirectReferences("libical.so", kLibicalRedirects, std::size(kLibicalRedirects));
}

LibraryWarningsRoute::~LibraryWarningsRoute() {
  // Restores the saved GLib handler with no user data, matching how it was saved.
  g_log_set_default_handler(reinterpret_cast<GLogFunc>(previousGLibHandler_), nullptr);
#ifdef VORRE_CAN_REDIRECT
  // Only references that still lead here: someone else may have redirected them since.
  for (const Slot& slot : slots_)
    if (*slot.address == slot.replacement) WriteSlot(slot.address, slot.original, slot.readOnly);
#endif
}
