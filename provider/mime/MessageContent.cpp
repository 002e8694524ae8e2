/*
 * Reads and writes a message file's properties by mapping each one onto headers or bodies. The
 * file's full bytes load only when a body, a MIME parse or a write needs them; until then Headers
 * parses just the header bytes. Parsed headers, MIME content and bodies are cached, and every
 * change to bytes_ clears all three, so later reads parse the new bytes. Names match exactly or
 * ignoring case through CanonicalName, and an unknown name throws on read and on write.
 */
#include "MessageContent.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "VorError.h"

namespace {

// The message properties that live in the file, and the header each is kept in.
// Non-standard ones use the headers Outlook's own internet export writes where there is
// one (Thread-Topic, Thread-Index, Importance, Sensitivity, X-Message-Class), else an
// X- header of the property's name.
struct HeaderProperty {
  const char* name;
  const char* header;
};

// Each of these is read and written as one decoded text header; Read and Write look them up before
// any other case.
constexpr HeaderProperty kTextHeaders[] = {
    {"Subject", "Subject"},
    {"BillingInformation", "X-Billing-Information"},
    {"Companies", "X-Companies"},
    {"Mileage", "X-Mileage"},
};

// Each of these has its own branch in Read; PropertyNames lists them after the text ones.
const char* const kOtherNames[] = {
    "Body",
    "HTMLBody",
    "SenderName",
    "SenderEmailAddress",
    "SentOn",
    "To",
    "CC",
    "BCC",
    "Categories",
    "Importance",
    "Sensitivity",
    "NoAging",
    "ConversationTopic",
    "ConversationIndex",
};

const char* HeaderOfTextProperty(const QString& name) {
  for (const HeaderProperty& property : kTextHeaders)
    if (name == QLatin1String(property.name)) return property.header;
  return nullptr;
}

QString NormalizedSubject(const QString& subject) {
  // Matches one reply or forward prefix, with an optional counter: "RE:", "Fwd[2]:", "AW :".
  static const QRegularExpression prefix(
      QStringLiteral("^\\s*(re|fw|fwd|aw|wg|sv|vs|antw)\\s*(\\[\\d+\\])?\\s*:\\s*"),
      QRegularExpression::CaseInsensitiveOption);
  QString topic = subject;
  // Prefixes are stripped one at a time, at most 20: "RE: Fw: Lunch" becomes "Lunch".
  for (int guard = 0; guard < 20; ++guard) {
    const auto match = prefix.match(topic);
    if (!match.hasMatch()) break;
    topic = topic.mid(match.capturedLength());
  }
  return topic.trimmed();
}

// 0 is low, 1 normal, 2 high. An Importance header decides alone, and any value other than high or
// low gives 1.
int ImportanceOf(const HeaderBlock& headers) {
  if (auto importance = headers.Raw("Importance")) {
    const QByteArray value = importance->trimmed().toLower();
    if (value == "high") return 2;
    if (value == "low") return 0;
    return 1;
  }
  if (auto priority = headers.Raw("X-Priority")) {
    const QByteArray value = priority->trimmed();
    // "X-Priority: 1 (Highest)" gives 2; a value such as "3" falls through to X-MSMail-Priority.
    if (value.startsWith('1') || value.startsWith('2')) return 2;
    if (value.startsWith('4') || value.startsWith('5')) return 0;
  }
  if (auto priority = headers.Raw("X-MSMail-Priority")) {
    const QByteArray value = priority->trimmed().toLower();
    if (value == "high") return 2;
    if (value == "low") return 0;
  }
  return 1;
}

int SensitivityOf(const HeaderBlock& headers) {
  // A missing or unknown value gives 0; the others give 1 to 3, in the order of Write's names
  // table.
  const QByteArray value = headers.Raw("Sensitivity").value_or(QByteArray()).trimmed().toLower();
  if (value == "personal") return 1;
  if (value == "private") return 2;
  if (value == "company-confidential") return 3;
  return 0;
}

std::optional<QByteArray> TextOrNothing(const QString& text, const char* header) {
  // Empty text removes the header instead of writing an empty one.
  if (text.isEmpty()) return std::nullopt;
  return EncodeTextHeader(header, text);
}

}  // namespace

MessageContent::MessageContent(QString path) : path_(std::move(path)) {}

MessageContent::MessageContent(QString path, QByteArray bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {}

const QStringList& MessageContent::PropertyNames() {
  static const QStringList names = [] {
    QStringList list;
    for (const HeaderProperty& property : kTextHeaders) list << QLatin1String(property.name);
    for (const char* name : kOtherNames) list << QLatin1String(name);
    return list;
  }();
  return names;
}

QString MessageContent::CanonicalName(const QString& name) {
  static const QHash<QString, QString> byLowerName = [] {
    QHash<QString, QString> map;
    for (const QString& proper : PropertyNames()) map.insert(proper.toLower(), proper);
    return map;
  }();
  // The proper spelling, as the search asks for it, is found without a lower-cased copy.
  for (const QString& proper : PropertyNames())
    if (proper == name) return proper;
  // Any other case is found through the lowercase map, so "subject" gives "Subject"; an unknown
  // name gives an empty string.
  return byLowerName.value(name.toLower());
}

const QByteArray& MessageContent::Bytes() {
  if (!bytes_) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
      throw EVorError(QStringLiteral("Cannot read \"%1\": %2").arg(path_, file.errorString()));
    bytes_ = file.readAll();
    // Headers parsed from the header bytes alone are dropped, so they are parsed again from the
    // full bytes.
    headers_.reset();
  }
  return *bytes_;
}

const HeaderBlock& MessageContent::Headers() {
  if (!headers_) {
    if (bytes_) {
      headers_ = HeaderBlock::Parse(*bytes_);
    } else {
      QFile file(path_);
      // A missing file is reported as gone rather than read as having no headers.
      if (!file.exists())
        throw EVorError(QStringLiteral("The item file \"%1\" is gone").arg(path_));
      headers_ = HeaderBlock::Parse(ReadHeaderBytes(path_));
    }
  }
  return *headers_;
}

const MimeContent& MessageContent::Mime() {
  if (!mime_) mime_ = ParseMimeContent(Bytes());
  return *mime_;
}

const MimeBodies& MessageContent::Bodies() {
  if (!bodies_) {
    // QuickBodies may give no answer; the full MIME parse then supplies the bodies, with no
    // attachment names.
    bodies_ = QuickBodies(Bytes());
    if (!bodies_) {
      const MimeContent& mime = Mime();
      const bool attached =
          std::any_of(mime.parts.begin(), mime.parts.end(),
                      [](const MimeAttachment& part) { return part.isAttachment; });
      bodies_ = MimeBodies{mime.text, mime.html, mime.encrypted, attached, std::nullopt};
    }
  }
  return *bodies_;
}

QString MessageContent::HeaderText(const char* name) {
  const auto raw = Headers().Raw(name);
  return raw ? DecodeHeaderText(*raw) : QString();
}

QString MessageContent::MessageClass() {
  const QString messageClass = HeaderText("X-Message-Class");
  return messageClass.isEmpty() ? QStringLiteral("IPM.Note") : messageClass;
}

ItemDate MessageContent::ReadDate(const QString& name) {
  // SentOn is parsed straight from the Date header; other dates go through Read and ItemDateOf.
  if (name == QLatin1String("SentOn"))
    return ParseDateHeader(Headers().Raw("Date").value_or(QByteArray()));
  return ItemDateOf(Read(name));
}

QVariant MessageContent::Read(const QString& name) {
  if (const char* header = HeaderOfTextProperty(name)) return HeaderText(header);
  const HeaderBlock& headers = Headers();
  if (name == QLatin1String("Body")) {
    const MimeBodies& bodies = Bodies();
    // A message with only HTML gives that HTML converted to text, and HTMLBody does the reverse.
    if (bodies.text) return *bodies.text;
    return bodies.html ? HtmlToText(*bodies.html) : QString();
  }
  if (name == QLatin1String("HTMLBody")) {
    const MimeBodies& bodies = Bodies();
    if (bodies.html) return *bodies.html;
    return bodies.text ? TextToHtml(*bodies.text) : QString();
  }
  if (name == QLatin1String("SenderName") || name == QLatin1String("SenderEmailAddress")) {
    const auto from = ParseAddressList(headers.Raw("From").value_or(QByteArray()));
    if (from.isEmpty()) return QString();
    if (name == QLatin1String("SenderEmailAddress")) return from.first().address;
    // SenderName falls back to the address when the first From mailbox has no name.
    return from.first().name.isEmpty() ? from.first().address : from.first().name;
  }
  if (name == QLatin1String("SentOn")) return ReadDate(name).OleDate();
  if (name == QLatin1String("To") || name == QLatin1String("CC") || name == QLatin1String("BCC")) {
    const QByteArray header = name == QLatin1String("To")   ? "To"
                              : name == QLatin1String("CC") ? "Cc"
                                                            : "Bcc";
    return DisplayAddressList(
        ParseAddressList(headers.Raw(header.constData()).value_or(QByteArray())));
  }
  if (name == QLatin1String("Categories")) {
    QStringList categories;
    // Keywords "a, ,b" give "a, b": empty and blank entries are dropped and the rest joined with
    // ", ".
    for (const QString& part : HeaderText("Keywords").split(QLatin1Char(','), Qt::SkipEmptyParts))
      if (!part.trimmed().isEmpty()) categories << part.trimmed();
    return categories.join(QStringLiteral(", "));
  }
  if (name == QLatin1String("Importance")) return ImportanceOf(headers);
  if (name == QLatin1String("Sensitivity")) return SensitivityOf(headers);
  if (name == QLatin1String("NoAging")) {
    const QByteArray value = headers.Raw("X-No-Aging").value_or(QByteArray()).trimmed().toLower();
    return value == "true" || value == "1" || value == "yes";
  }
  if (name == QLatin1String("ConversationTopic")) {
    const QString topic = HeaderText("Thread-Topic");
    return topic.isEmpty() ? NormalizedSubject(HeaderText("Subject")) : topic;
  }
  if (name == QLatin1String("ConversationIndex")) {
    const QByteArray index = headers.Raw("Thread-Index").value_or(QByteArray()).trimmed();
    // The base64 header value is shown as uppercase hex, which Write turns back into base64.
    return QString::fromLatin1(QByteArray::fromBase64(index).toHex().toUpper());
  }
  throw EPropertyNotFound(QStringLiteral("Unknown property: %1").arg(name));
}

void MessageContent::SetHeader(const char* name, const std::optional<QByteArray>& value) {
  // All three caches are cleared, since headers, MIME parts and bodies all came from the old
  // bytes.
  bytes_ = ReplaceHeader(Bytes(), name, value);
  headers_.reset();
  mime_.reset();
  bodies_.reset();
}

void MessageContent::SetMailbox(bool name, const QString& value) {
  const auto from = ParseAddressList(Headers().Raw("From").value_or(QByteArray()));
  // The other half of the first From mailbox is kept, so setting the name keeps the address.
  Mailbox mailbox = from.isEmpty() ? Mailbox{} : from.first();
  (name ? mailbox.name : mailbox.address) = value;
  if (mailbox.address.isEmpty() && mailbox.name.isEmpty()) {
    SetHeader("From", std::nullopt);
  } else if (mailbox.address.isEmpty()) {
    // With a name but no address, the From header holds just the encoded name.
    SetHeader("From", EncodeTextHeader("From", mailbox.name));
  } else {
    SetHeader("From", EncodeMailboxHeader("From", mailbox));
  }
}

void MessageContent::Write(const QString& name, const QVariant& value) {
  const QString text = value.toString();
  if (const char* header = HeaderOfTextProperty(name)) {
    SetHeader(header, TextOrNothing(text, header));
  } else if (name == QLatin1String("Body")) {
    // A text part added beside an encrypted payload would break the message for its reader.
    if (Bodies().encrypted)
      throw EVorError(QStringLiteral("The body of an encrypted message cannot be written"));
    bytes_ = ReplaceTextBody(Bytes(), text);
    headers_.reset();
    mime_.reset();
    bodies_.reset();
  } else if (name == QLatin1String("SenderName")) {
    SetMailbox(true, text);
  } else if (name == QLatin1String("SenderEmailAddress")) {
    SetMailbox(false, text);
  } else if (name == QLatin1String("SentOn")) {
    const double date = value.toDouble();
    // A date of 0 removes the Date header.
    SetHeader("Date", date == 0 ? std::nullopt : std::optional<QByteArray>(EncodeDateHeader(date)));
  } else if (name == QLatin1String("To") || name == QLatin1String("CC") ||
             name == QLatin1String("BCC")) {
    const char* header = name == QLatin1String("To")   ? "To"
                         : name == QLatin1String("CC") ? "Cc"
                                                       : "Bcc";
    SetHeader(header, text.isEmpty()
                          ? std::nullopt
                          : std::optional<QByteArray>(EncodeAddressHeader(header, text)));
  } else if (name == QLatin1String("Categories")) {
    SetHeader("Keywords", TextOrNothing(text, "Keywords"));
  } else if (name == QLatin1String("Importance")) {
    const int importance = value.toInt();
    // The priority headers are removed so that ImportanceOf reads only the Importance header
    // written next.
    SetHeader("X-Priority", std::nullopt);
    SetHeader("X-MSMail-Priority", std::nullopt);
    // 1 is what ImportanceOf gives with no header, so it writes none; 2 or more writes "high",
    // anything else "low".
    SetHeader("Importance", importance == 1
                                ? std::nullopt
                                : std::optional<QByteArray>(importance >= 2 ? "high" : "low"));
  } else if (name == QLatin1String("Sensitivity")) {
    static const char* const names[] = {nullptr, "Personal", "Private", "Company-Confidential"};
    const int sensitivity = value.toInt();
    // Values outside 1 to 3 remove the header, which SensitivityOf then reads as 0.
    const char* written = sensitivity >= 1 && sensitivity <= 3 ? names[sensitivity] : nullptr;
    SetHeader("Sensitivity", written ? std::optional<QByteArray>(written) : std::nullopt);
  } else if (name == QLatin1String("NoAging")) {
    SetHeader("X-No-Aging", value.toBool() ? std::optional<QByteArray>("true") : std::nullopt);
  } else if (name == QLatin1String("ConversationTopic")) {
    SetHeader("Thread-Topic", TextOrNothing(text, "Thread-Topic"));
  } else if (name == QLatin1String("ConversationIndex")) {
    // Hex text as Read gives it is turned back into bytes and stored as base64; an empty result
    // removes the header.
    const QByteArray binary = QByteArray::fromHex(text.toLatin1());
    SetHeader("Thread-Index",
              binary.isEmpty() ? std::nullopt : std::optional<QByteArray>(binary.toBase64()));
  } else if (name == QLatin1String("MessageClass")) {
    SetHeader("X-Message-Class", TextOrNothing(text, "X-Message-Class"));
  } else {
    throw EVorError(QStringLiteral("The property %1 cannot be written").arg(name));
  }
}

QByteArray MessageContent::Serialize() {
  // Loads the whole file first if it is not in memory yet, so the result includes every write so
  // far.
  return Bytes();
}

std::vector<ItemAttachment> MessageContent::Attachments() {
  std::vector<ItemAttachment> result;
  // If MIME is not parsed yet and the quick bodies report no attachments, the full parse is
  // skipped.
  if (!mime_ && !Bodies().hasAttachments) return result;
  for (const MimeAttachment& part : Mime().parts) {
    if (!part.isAttachment) continue;
    result.push_back({part.fileName, part.contentId, part.mimeType, part.data});
  }
  return result;
}

QStringList MessageContent::AttachmentNames() {
  // The quick attachment names are used only while MIME is not parsed; after that the base class
  // supplies them.
  if (!mime_ && Bodies().attachmentNames) return *Bodies().attachmentNames;
  return ItemContent::AttachmentNames();
}

QByteArray MessageContent::PartByContentId(const QString& contentId) {
  QString wanted = contentId;
  // "<abc@x>" is looked up as "abc@x".
  if (wanted.startsWith(QLatin1Char('<')) && wanted.endsWith(QLatin1Char('>')))
    wanted = wanted.mid(1, wanted.size() - 2);
  for (const MimeAttachment& part : Mime().parts)
    if (!part.contentId.isEmpty() && part.contentId == wanted) return part.data;
  return {};
}
