#pragma once
// IMAP's modified UTF-7 for mailbox names (RFC 3501, section 5.1.3): printable ASCII stands
// for itself except "&", written "&-"; other text is UTF-16 in modified base64 ("," for
// "/") between "&" and "-".
#include <QString>
#include <optional>

// The decoded name, or nothing when the text is not valid modified UTF-7.
std::optional<QString> DecodeImapUtf7(const QString& text);
QString EncodeImapUtf7(const QString& text);
// Decoded when valid, else the text as it is.
QString DecodeFolderName(const QString& onDisk);
