/*
 * Teaches libetpan's IMAP parser to read an EMAILID item in FETCH responses.
 * RegisterEmailIdFetchItem registers the extension once per process. While parsing fetch data,
 * libetpan calls ParseExtension, which reads "EMAILID (id)" through ParseEmailIdItem, stores a
 * heap copy of the id and advances the index. FreeExtension releases that copy, and
 * EmailIdOfExtension reads the id back from parsed data.
 */
#include "ImapObjectId.h"

#include <libetpan/libetpan.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Longest identifier accepted, in bytes.
constexpr size_t kMaxObjectIdLength = 255;

// Only ASCII letters, digits, "_" and "-" may form an identifier.
bool IsObjectIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool StartsWithNoCase(const char* text, size_t size, const char* word) {
  const size_t length = std::strlen(word);
  return size >= length && strncasecmp(text, word, length) == 0;
}

int ParseExtension(int callingParser, mailstream* /*stream*/, MMAPString* buffer,
                   struct mailimap_parser_context* /*context*/, size_t* index,
                   struct mailimap_extension_data** result, size_t /*progressRate*/,
                   progress_function* /*progress*/);
void FreeExtension(struct mailimap_extension_data* data);

char kExtensionName[] = "EMAILID";
mailimap_extension_api emailIdExtension = {kExtensionName, -1, ParseExtension, FreeExtension};

int ParseExtension(int callingParser, mailstream* /*stream*/, MMAPString* buffer,
                   struct mailimap_parser_context* /*context*/, size_t* index,
                   struct mailimap_extension_data** result, size_t /*progressRate*/,
                   progress_function* /*progress*/) {
  // Only fetch data is parsed, and an index past the buffer's end is refused.
  if (callingParser != MAILIMAP_EXTENDED_PARSER_FETCH_DATA || buffer == nullptr ||
      *index > buffer->len) {
    return MAILIMAP_ERROR_PARSE;
  }
  const auto item = ParseEmailIdItem(buffer->str + *index, buffer->len - *index);
  if (!item) return MAILIMAP_ERROR_PARSE;
  // The value is copied with strndup because FreeExtension releases it with free().
  char* value = strndup(item->emailId.constData(), static_cast<size_t>(item->emailId.size()));
  if (value == nullptr) return MAILIMAP_ERROR_MEMORY;
  *result = mailimap_extension_data_new(&emailIdExtension, 0, value);
  if (*result == nullptr) {
    std::free(value);
    return MAILIMAP_ERROR_MEMORY;
  }
  *index += item->length;
  return MAILIMAP_NO_ERROR;
}

void FreeExtension(struct mailimap_extension_data* data) {
  if (data == nullptr) return;
  std::free(data->ext_data);
  std::free(data);
}

}  // namespace

std::optional<EmailIdItem> ParseEmailIdItem(const char* text, size_t size) {
  static constexpr char kName[] = "EMAILID (";
  constexpr size_t kNameLength = sizeof(kName) - 1;
  if (text == nullptr || !StartsWithNoCase(text, size, kName)) return std::nullopt;
  // For "EMAILID (abc) ...", the prefix is 9 characters long, the id is "abc", end is 12 and the
  // length returned is 13. The prefix match ignores case.
  size_t end = kNameLength;
  while (end < size && IsObjectIdChar(text[end])) ++end;
  const size_t idLength = end - kNameLength;
  // An empty id, an id longer than 255 bytes, or one not closed by ")" is rejected.
  if (idLength == 0 || idLength > kMaxObjectIdLength || end >= size || text[end] != ')') {
    return std::nullopt;
  }
  return EmailIdItem{QByteArray(text + kNameLength, static_cast<qsizetype>(idLength)), end + 1};
}

void RegisterEmailIdFetchItem() {
  static std::once_flag once;
  // call_once keeps the extension from being registered twice, even across threads.
  std::call_once(once, [] { mailimap_extension_register(&emailIdExtension); });
}

std::optional<QByteArray> EmailIdOfExtension(const mailimap_extension_data* data) {
  // Comparing the extension pointer accepts only data made by this extension.
  if (data == nullptr || data->ext_extension != &emailIdExtension || data->ext_data == nullptr) {
    return std::nullopt;
  }
  return QByteArray(static_cast<const char*>(data->ext_data));
}
