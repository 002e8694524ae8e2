#pragma once
// The OBJECTID extension's EMAILID fetch item (RFC 8474), which libetpan does not know:
//
//   "EMAILID" SP "(" objectid ")"      objectid = 1*255(ALPHA / DIGIT / "_" / "-")
//
// The parsing is this small function over the text of the server's response, kept apart
// from the libetpan glue so that a fuzz harness can drive it alone.
#include <QByteArray>
#include <cstddef>
#include <optional>

struct EmailIdItem {
  QByteArray emailId;
  size_t length = 0;  // the bytes of the item, from "EMAILID" to ")"
};

// The item at the start of text (case ignored in the name), or nullopt when text does not
// start with a well-formed one.
std::optional<EmailIdItem> ParseEmailIdItem(const char* text, size_t size);

// Teaches libetpan's FETCH parser the item (once per process; safe from any thread). The
// parsed value is read back with EmailIdOfExtension.
void RegisterEmailIdFetchItem();
struct mailimap_extension_data;
// The EMAILID of a FETCH item libetpan parsed, or nullopt when the item is another one.
std::optional<QByteArray> EmailIdOfExtension(const mailimap_extension_data* data);
