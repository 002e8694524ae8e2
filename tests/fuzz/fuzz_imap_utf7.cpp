// Folder names on disk in IMAP modified UTF-7. Invariants: a name that decodes encodes
// back to the same text; any name encodes to a text that decodes back to it.
#include "FuzzSupport.h"
#include "ImapUtf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(FuzzBytes(data, size));
  if (const std::optional<QString> decoded = DecodeImapUtf7(text)) {
    FUZZ_CHECK(EncodeImapUtf7(*decoded) == text);
    FUZZ_CHECK(DecodeFolderName(text) == *decoded);
  } else {
    FUZZ_CHECK(DecodeFolderName(text) == text);
  }
  const QString encoded = EncodeImapUtf7(text);
  const std::optional<QString> back = DecodeImapUtf7(encoded);
  // A text with a lone surrogate has no UTF-16 form to decode to: it may not come back.
  if (text.isValidUtf16()) FUZZ_CHECK(back && *back == text);
  return 0;
}
