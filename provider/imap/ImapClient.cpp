/*
 * Drives one IMAP session through libetpan: Connect opens the transport (a tunnel command, plain
 * TCP to this computer only, or TLS at once or after STARTTLS), logs in unless greeted as logged
 * in, reads the capabilities and enables QRESYNC or CONDSTORE. Each command takes mutex_, checks
 * the session and the open mailbox, builds libetpan structures under owners that free them with
 * the matching function, and sends UID sets in chunks of at most 500 ranges. Check and Fail turn
 * each libetpan error into a typed exception, closing the session on transport, parse or fatal
 * errors. Capabilities and the selected mailbox are also guarded by stateMutex_.
 */
#include "ImapClient.h"

#include <libetpan/libetpan.h>

#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ImapObjectId.h"
#include "ImapUtf7.h"

namespace {

// At most this many ranges in one command's UID set: the line stays far below the 64 KiB
// servers accept.
constexpr size_t kMaxRangesPerCommand = 500;
// At most this many messages in one FETCH of bodies.
constexpr size_t kMaxMessagesPerBodyBatch = 500;

// Owners of libetpan's results, each freed by its own function.
template <auto Free>
struct FreedBy {
  // Free is a libetpan function given as a template argument, so each alias below frees its object
  // with the function matching its type and the deleter holds no state.
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using SetPtr = std::unique_ptr<mailimap_set, FreedBy<mailimap_set_free>>;
using FetchTypePtr = std::unique_ptr<mailimap_fetch_type, FreedBy<mailimap_fetch_type_free>>;
using FetchListPtr = std::unique_ptr<clist, FreedBy<mailimap_fetch_list_free>>;
using MailboxListPtr = std::unique_ptr<clist, FreedBy<mailimap_list_result_free>>;
using SearchListPtr = std::unique_ptr<clist, FreedBy<mailimap_search_result_free>>;
using FlagListPtr = std::unique_ptr<mailimap_flag_list, FreedBy<mailimap_flag_list_free>>;
using DateTimePtr = std::unique_ptr<mailimap_date_time, FreedBy<mailimap_date_time_free>>;

// Turns a null result of a libetpan constructor into std::bad_alloc, so no caller goes on with a
// null pointer; any other pointer is returned unchanged.
template <typename T>
T* Checked(T* allocated) {
  if (allocated == nullptr) throw std::bad_alloc();
  return allocated;
}

// strndup copies at most text.size() bytes and adds the terminating NUL, giving a heap string to
// hand over to the flag constructors below.
char* CopyOf(const QByteArray& text) {
  return Checked(strndup(text.constData(), static_cast<size_t>(text.size())));
}

// libetpan's extensions the parser must know: EMAILID is ours; MODSEQ and VANISHED
// (answers once CONDSTORE or QRESYNC is enabled) are libetpan's, registered here in case
// the library does not know them by default (a second registration is never reached).
// libetpan keeps the extensions registered with it in a list of its own, one of them inside
// this library: the list is taken back when this library is unloaded (the window's provider
// library is), so that libetpan never holds it, or a pointer into unloaded code.
struct ExtensionRegistration {
  // Set only inside the call_once below, so unloading a library whose clients never connected
  // unregisters nothing.
  std::atomic<bool> registered{false};
  ~ExtensionRegistration() {
    if (registered) mailimap_extension_unregister_all();
  }
};
ExtensionRegistration extensionRegistration;

// call_once runs the two registrations a single time per loaded library, even when clients on
// several threads connect at once; RegisterEmailIdFetchItem is called outside it, on every
// connect.
void RegisterExtensions() {
  static std::once_flag once;
  std::call_once(once, [] {
    mailimap_extension_register(&mailimap_extension_condstore);
    mailimap_extension_register(&mailimap_extension_qresync);
    extensionRegistration.registered = true;
  });
  RegisterEmailIdFetchItem();
}

// An atom of IMAP (RFC 3501 ATOM-CHAR): what a keyword or flag may be made of. Anything
// else would let a flag's text become protocol.
bool IsAtom(const QByteArray& text) {
  // Control characters, space, DEL, bytes above 0x7f and the characters in the strchr set are
  // refused: "$Forwarded" passes, while "a b" or "x(y" makes NewFlag throw.
  if (text.isEmpty()) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    if (std::strchr("(){%*\"\\]", c) != nullptr) return false;
  }
  return true;
}

// Only an empty name or one holding NUL, CR or LF is refused; every other byte is passed on to
// libetpan as given.
void RequireSafeMailboxName(const QByteArray& mailbox) {
  if (mailbox.isEmpty() || mailbox.contains('\0') || mailbox.contains('\r') ||
      mailbox.contains('\n')) {
    throw EVorError(QStringLiteral("The mailbox name \"%1\" cannot be sent to the server.")
                        .arg(QString::fromUtf8(mailbox)));
  }
}

// The five system flags match in any case and become libetpan's own flag kinds; other text with a
// leading backslash becomes an extension flag, the rest a keyword, each checked as an atom after
// the backslash is taken off. Example: "\Junk" gives extension "Junk", "$Label1" a keyword.
mailimap_flag* NewFlag(const QString& flag) {
  static const std::pair<const char*, mailimap_flag* (*)()> kSystemFlags[] = {
      {"\\Seen", mailimap_flag_new_seen},
      {"\\Answered", mailimap_flag_new_answered},
      {"\\Flagged", mailimap_flag_new_flagged},
      {"\\Deleted", mailimap_flag_new_deleted},
      {"\\Draft", mailimap_flag_new_draft}};
  for (const auto& [name, make] : kSystemFlags) {
    if (flag.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return Checked(make());
  }
  const QByteArray bytes = flag.toUtf8();
  const bool extension = bytes.startsWith('\\');
  const QByteArray atom = extension ? bytes.mid(1) : bytes;
  if (!IsAtom(atom)) {
    throw EVorError(QStringLiteral("\"%1\" is no valid IMAP flag.").arg(flag));
  }
  return Checked(extension ? mailimap_flag_new_flag_extension(CopyOf(atom))
                           : mailimap_flag_new_flag_keyword(CopyOf(atom)));
}

FlagListPtr NewFlagList(const QStringList& flags) {
  // The list owns a flag only once it was added, so a flag it could not take is freed here; flags
  // already added, or the list when NewFlag throws midway, are freed by FlagListPtr on unwinding.
  FlagListPtr list(Checked(mailimap_flag_list_new_empty()));
  for (const QString& flag : flags) {
    mailimap_flag* made = NewFlag(flag);
    if (mailimap_flag_list_add(list.get(), made) != MAILIMAP_NO_ERROR) {
      mailimap_flag_free(made);
      throw std::bad_alloc();
    }
  }
  return list;
}

// Gives a parsed flag the text NewFlag accepts, backslash included for system and extension flags,
// so flags read from the server can be stored again unchanged; an unknown kind gives an empty
// string.
QString FlagText(const mailimap_flag* flag) {
  switch (flag->fl_type) {
    case MAILIMAP_FLAG_ANSWERED:
      return QStringLiteral("\\Answered");
    case MAILIMAP_FLAG_FLAGGED:
      return QStringLiteral("\\Flagged");
    case MAILIMAP_FLAG_DELETED:
      return QStringLiteral("\\Deleted");
    case MAILIMAP_FLAG_SEEN:
      return QStringLiteral("\\Seen");
    case MAILIMAP_FLAG_DRAFT:
      return QStringLiteral("\\Draft");
    case MAILIMAP_FLAG_KEYWORD:
      return QString::fromUtf8(flag->fl_data.fl_keyword);
    case MAILIMAP_FLAG_EXTENSION:
      return QLatin1Char('\\') + QString::fromUtf8(flag->fl_data.fl_extension);
  }
  return {};
}

SetPtr NewSet(const std::vector<ImapUidRange>& ranges) {
  // Each range becomes one interval; a failed add throws and SetPtr frees the partly built set. A
  // range {1, 0} is written "1:*".
  SetPtr set(Checked(mailimap_set_new_empty()));
  for (const ImapUidRange& range : ranges) {
    if (mailimap_set_add_interval(set.get(), range.first, range.last) != MAILIMAP_NO_ERROR) {
      throw std::bad_alloc();
    }
  }
  return set;
}

// A set of the server's (libetpan writes "*" as 0) as ranges.
std::vector<ImapUidRange> RangesOf(const mailimap_set* set) {
  std::vector<ImapUidRange> ranges;
  // A null set, as when an answer carried no COPYUID, gives no ranges.
  if (set == nullptr) return ranges;
  for (clistiter* it = clist_begin(set->set_list); it != nullptr; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_set_item*>(clist_content(it));
    ranges.push_back({item->set_first, item->set_last});
  }
  return ranges;
}

// Counted in size_t so that a range up to 4294967295 cannot overflow quint32; {3, 5} and {9, 9}
// give 4.
size_t UidCount(const std::vector<ImapUidRange>& ranges) {
  size_t count = 0;
  for (const ImapUidRange& range : ranges) count += size_t(range.last) - range.first + 1;
  return count;
}

// COPYUID's two sets paired by position; empty when they do not pair up.
std::vector<std::pair<quint32, quint32>> PairUids(const mailimap_set* source,
                                                  const mailimap_set* target, size_t asked) {
  // Both sides are expanded with the number of UIDs asked for passed along; when either expansion
  // fails or the counts differ, no pair is returned. Example: source 4:5,9 and target 20:22 give
  // 4→20, 5→21, 9→22.
  const auto from = ExpandUidRanges(RangesOf(source), asked);
  const auto to = ExpandUidRanges(RangesOf(target), asked);
  std::vector<std::pair<quint32, quint32>> pairs;
  if (!from || !to || from->size() != to->size()) return pairs;
  for (size_t i = 0; i < from->size(); ++i) pairs.emplace_back((*from)[i], (*to)[i]);
  return pairs;
}

QDateTime DateTimeOf(const mailimap_date_time* date) {
  if (date == nullptr) return {};
  const QDate day(date->dt_year, date->dt_month, date->dt_day);
  const QTime time(date->dt_hour, date->dt_min, date->dt_sec);
  // The zone is written +hhmm, held as the number hhmm with its sign.
  const int zone = date->dt_zone;
  const int offset = (zone / 100) * 3600 + (zone % 100) * 60;
  // An impossible date or time, or an offset beyond a day, gives an invalid QDateTime rather than
  // a wrong one.
  if (!day.isValid() || !time.isValid() || std::abs(offset) > 24 * 3600) return {};
  return QDateTime(day, time, Qt::OffsetFromUTC, offset);
}

DateTimePtr NewDateTime(const QDateTime& when) {
  // An invalid date means no internal date: the null pointer is passed as such to the append
  // calls.
  if (!when.isValid()) return nullptr;
  const int offset = when.offsetFromUtc();
  // The date and time are taken in the value's own offset, not in the local zone, so they pair
  // with the zone written beside them.
  const QDateTime local = when.toOffsetFromUtc(offset);
  const int minutes = std::abs(offset) / 60;
  // The reverse of DateTimeOf: an offset of -5400 s is 90 minutes, 1 * 100 + 30 = 130, signed to
  // -130 for "-0130".
  const int zone = (offset < 0 ? -1 : 1) * ((minutes / 60) * 100 + minutes % 60);
  const QDate day = local.date();
  const QTime time = local.time();
  return DateTimePtr(Checked(mailimap_date_time_new(day.day(), day.month(), day.year(), time.hour(),
                                                    time.minute(), time.second(), zone)));
}

// Matches case-insensitively; a flag that names no special use gives None.
ImapSpecialUse SpecialUseOf(const QString& flag) {
  static const std::pair<const char*, ImapSpecialUse> kUses[] = {
      {"\\All", ImapSpecialUse::All},       {"\\Archive", ImapSpecialUse::Archive},
      {"\\Drafts", ImapSpecialUse::Drafts}, {"\\Flagged", ImapSpecialUse::Flagged},
      {"\\Junk", ImapSpecialUse::Junk},     {"\\Sent", ImapSpecialUse::Sent},
      {"\\Trash", ImapSpecialUse::Trash}};
  for (const auto& [name, use] : kUses) {
    if (flag.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return use;
  }
  return ImapSpecialUse::None;
}

ImapMailbox MailboxOf(const mailimap_mailbox_list* entry) {
  ImapMailbox mailbox;
  // rawName keeps the server's bytes, which the commands below are given; name is only the form
  // decoded by DecodeFolderName.
  mailbox.rawName = QByteArray(entry->mb_name);
  mailbox.name = DecodeFolderName(QString::fromUtf8(mailbox.rawName));
  mailbox.delimiter = entry->mb_delimiter;
  const mailimap_mbx_list_flags* flags = entry->mb_flag;
  if (flags == nullptr) return mailbox;
  // The single flag libetpan keeps apart (Noselect, Marked or Unmarked) is turned back into text
  // so that every flag is looked at the same way below.
  if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
    switch (flags->mbf_sflag) {
      case MAILIMAP_MBX_LIST_SFLAG_NOSELECT:
        mailbox.flags << QStringLiteral("\\Noselect");
        break;
      case MAILIMAP_MBX_LIST_SFLAG_MARKED:
        mailbox.flags << QStringLiteral("\\Marked");
        break;
      case MAILIMAP_MBX_LIST_SFLAG_UNMARKED:
        mailbox.flags << QStringLiteral("\\Unmarked");
        break;
      default:
        break;
    }
  }
  for (clistiter* it = clist_begin(flags->mbf_oflags); it != nullptr; it = clist_next(it)) {
    const auto* flag = static_cast<const mailimap_mbx_list_oflag*>(clist_content(it));
    if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS) {
      mailbox.flags << QStringLiteral("\\Noinferiors");
    } else if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && flag->of_flag_ext) {
      mailbox.flags << QLatin1Char('\\') + QString::fromUtf8(flag->of_flag_ext);
    }
  }
  // \NonExistent counts as \Noselect; when several special-use flags are listed, the last one
  // wins.
  for (const QString& flag : std::as_const(mailbox.flags)) {
    if (flag.compare(QLatin1String("\\Noselect"), Qt::CaseInsensitive) == 0 ||
        flag.compare(QLatin1String("\\NonExistent"), Qt::CaseInsensitive) == 0) {
      mailbox.noSelect = true;
    } else if (flag.compare(QLatin1String("\\HasChildren"), Qt::CaseInsensitive) == 0) {
      mailbox.hasChildren = true;
    } else if (const ImapSpecialUse use = SpecialUseOf(flag); use != ImapSpecialUse::None) {
      mailbox.specialUse = use;
    }
  }
  return mailbox;
}

// Body bytes are copied only when the caller gives a buffer, and hasBody must then be given too:
// it tells an empty body apart from none sent.
void ReadStaticItem(const mailimap_msg_att_static* item, ImapMessageSummary* summary,
                    QByteArray* body, bool* hasBody) {
  switch (item->att_type) {
    case MAILIMAP_MSG_ATT_UID:
      summary->uid = item->att_data.att_uid;
      break;
    case MAILIMAP_MSG_ATT_INTERNALDATE:
      summary->internalDate = DateTimeOf(item->att_data.att_internal_date);
      break;
    case MAILIMAP_MSG_ATT_RFC822_SIZE:
      summary->size = item->att_data.att_rfc822_size;
      break;
    case MAILIMAP_MSG_ATT_BODY_SECTION: {
      const mailimap_msg_att_body_section* section = item->att_data.att_body_section;
      if (body != nullptr && section != nullptr && section->sec_body_part != nullptr) {
        *body = QByteArray(section->sec_body_part, static_cast<qsizetype>(section->sec_length));
        *hasBody = true;
      }
      break;
    }
    default:
      break;
  }
}

void ReadExtensionItem(const mailimap_extension_data* data, ImapMessageSummary* summary) {
  if (data == nullptr) return;
  // EMAILID is tried first; MODSEQ is read only from CONDSTORE fetch data and X-GM-MSGID from
  // libetpan's Gmail extension, other extension data is ignored.
  if (const auto emailId = EmailIdOfExtension(data)) {
    summary->emailId = *emailId;
  } else if (data->ext_extension == &mailimap_extension_condstore &&
             data->ext_type == MAILIMAP_CONDSTORE_TYPE_FETCH_DATA && data->ext_data) {
    summary->modSeq =
        static_cast<const mailimap_condstore_fetch_mod_resp*>(data->ext_data)->cs_modseq_value;
  } else if (data->ext_extension == &mailimap_extension_xgmmsgid && data->ext_data) {
    summary->gmailMessageId = *static_cast<const uint64_t*>(data->ext_data);
  }
}

// One FETCH response: its summary items, and its body when asked for one.
ImapMessageSummary ReadMessage(const mailimap_msg_att* message, QByteArray* body, bool* hasBody) {
  ImapMessageSummary summary;
  for (clistiter* it = clist_begin(message->att_list); it != nullptr; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(it));
    switch (item->att_type) {
      case MAILIMAP_MSG_ATT_ITEM_DYNAMIC: {
        const mailimap_msg_att_dynamic* dynamic = item->att_data.att_dyn;
        if (dynamic == nullptr || dynamic->att_list == nullptr) break;
        for (clistiter* f = clist_begin(dynamic->att_list); f != nullptr; f = clist_next(f)) {
          const auto* fetched = static_cast<const mailimap_flag_fetch*>(clist_content(f));
          // \Recent comes as its own kind and has no flag object, so its text is written here;
          // every other flag goes through FlagText.
          if (fetched->fl_type == MAILIMAP_FLAG_FETCH_RECENT) {
            summary.flags << QStringLiteral("\\Recent");
          } else if (fetched->fl_flag != nullptr) {
            summary.flags << FlagText(fetched->fl_flag);
          }
        }
        break;
      }
      case MAILIMAP_MSG_ATT_ITEM_STATIC:
        if (item->att_data.att_static) {
          ReadStaticItem(item->att_data.att_static, &summary, body, hasBody);
        }
        break;
      case MAILIMAP_MSG_ATT_ITEM_EXTENSION:
        ReadExtensionItem(item->att_data.att_extension_data, &summary);
        break;
      default:
        break;
    }
  }
  return summary;
}

void AddFetchItem(mailimap_fetch_type* type, mailimap_fetch_att* att) {
  // A null attribute throws before being added; once added the fetch type owns it, so it is freed
  // here only when adding fails.
  Checked(att);
  if (mailimap_fetch_type_new_fetch_att_list_add(type, att) != MAILIMAP_NO_ERROR) {
    mailimap_fetch_att_free(att);
    throw std::bad_alloc();
  }
}

// Works on explicit UID lists only; the "1:*" request never comes here, as its last of 0 would
// match nothing.
bool Contains(const std::vector<ImapUidRange>& ranges, quint32 uid) {
  // The ranges ascend and do not overlap.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), uid,
                                   [](quint32 u, const ImapUidRange& r) { return u < r.first; });
  return it != ranges.begin() && std::prev(it)->last >= uid;
}

}  // namespace

ImapClient::ImapClient(ImapEndpoint endpoint)
    : endpoint_(std::move(endpoint)), limits_(std::make_shared<WaitLimits>(endpoint_.timeout)) {}

ImapClient::~ImapClient() {
  // Closes without sending LOGOUT; a command still running on another thread is waited for through
  // mutex_.
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

bool ImapClient::IsConnected() const {
  return connected_;
}

void ImapClient::Cancel() {
  // Goes only to limits_, without taking mutex_, so it can be called while another thread holds
  // the lock inside a command.
  limits_->Cancel();
}

void ImapClient::SetTimeout(std::chrono::milliseconds timeout) {
  limits_->SetTimeout(timeout);
}

ImapCapabilities ImapClient::Capabilities() const {
  // Taken under stateMutex_ rather than mutex_, so it does not wait for a running command.
  std::lock_guard<std::mutex> lock(stateMutex_);
  return capabilities_;
}

std::optional<ImapMailboxState> ImapClient::SelectedMailbox() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return selected_;
}

void ImapClient::SetSelected(std::optional<ImapMailboxState> state) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  selected_ = std::move(state);
}

quint64 ImapClient::CommandCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // libetpan numbers its tags 1, 2, ...: the last tag is the count.
  return imap_ != nullptr ? static_cast<quint64>(imap_->imap_tag) : 0;
}

void ImapClient::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  // connectTried_ is set before any attempt, so a client whose connection failed cannot be
  // connected again either.
  if (connectTried_) {
    throw EVorError(QStringLiteral("An IMAP client connects once; make a new one."));
  }
  connectTried_ = true;
  try {
    // Any failure frees the half-built session before the error goes on; connected_ becomes true
    // only after every step succeeded.
    ConnectLocked();
  } catch (...) {
    CloseLocked();
    throw;
  }
  connected_ = true;
}

void ImapClient::ConnectLocked() {
  RegisterExtensions();
  imap_ = Checked(mailimap_new(0, nullptr));
  // A tunnel command's session is checked in OpenStream to be logged in already, so no security
  // mode or host check applies to it.
  if (!endpoint_.tunnel.isEmpty()) {
    transport_ = ImapTransport::StartTunnel(endpoint_.tunnel, limits_);
    OpenStream();
    return;
  }
  const ImapSecurity security = endpoint_.security;
  // Unencrypted TCP is allowed only to a loopback host; StartTls is started here for Tls, and for
  // StartTls only after the server's answer in OpenStream.
  if (security == ImapSecurity::None && !IsLoopbackHostName(endpoint_.host)) {
    throw EVorError(QStringLiteral("A connection without encryption is allowed only to a mail "
                                   "server on this computer (127.0.0.1, ::1 or localhost), not "
                                   "to %1: use TLS or STARTTLS.")
                        .arg(endpoint_.host));
  }
  transport_ = ImapTransport::ConnectTcp(endpoint_.host, endpoint_.port,
                                         security == ImapSecurity::None, limits_);
  if (security == ImapSecurity::Tls) {
    transport_->StartTls(endpoint_.host, endpoint_.certificateFile);
  }
  OpenStream();
}

void ImapClient::OpenStream() {
  // Set before the greeting is read, so the answer limit is in force from the first line the
  // server sends.
  transport_->SetAnswerLimit(endpoint_.answerLimit);
  mailstream* stream = transport_->NewMailstream();
  const int greeting = mailimap_connect(imap_, stream);
  if (greeting != MAILIMAP_NO_ERROR_AUTHENTICATED &&
      greeting != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
    // The session keeps the stream, also after a failure: freeing the session closes it.
    Fail(greeting, QStringLiteral("The greeting of the mail server"));
  }
  // A greeting that says the session is logged in skips LOGIN; a tunnel must give such a greeting.
  const bool preAuthenticated = greeting == MAILIMAP_NO_ERROR_AUTHENTICATED;
  if (!endpoint_.tunnel.isEmpty()) {
    if (!preAuthenticated) {
      throw EVorError(QStringLiteral("%1 did not log in; it must start an IMAP session that is "
                                     "logged in already.")
                          .arg(Capitalized(transport_->PeerName())));
    }
  } else if (endpoint_.security == ImapSecurity::StartTls) {
    // Read before STARTTLS only to learn whether the server offers it.
    ReadCapabilities();
    if (mailimap_has_extension(imap_, "STARTTLS") == 0) {
      throw EVorError(QStringLiteral("%1 does not offer STARTTLS; the connection was refused "
                                     "rather than sending the password unencrypted.")
                          .arg(Capitalized(transport_->PeerName())));
    }
    Check(mailimap_starttls(imap_), QStringLiteral("STARTTLS"));
    // Bytes after the server's answer would have been sent before encryption began: text a
    // third party could have slipped in. Refuse them.
    if (imap_->imap_stream->read_buffer_len != 0) {
      throw EVorError(QStringLiteral("%1 sent data before the TLS handshake; the connection was "
                                     "refused.")
                          .arg(Capitalized(transport_->PeerName())));
    }
    // TLS starts on the transport right after the server accepted STARTTLS, before anything more
    // is sent or read.
    transport_->StartTls(endpoint_.host, endpoint_.certificateFile);
  }
  if (!preAuthenticated) LogIn();
  // Read again after login: the list read before STARTTLS came unencrypted, and a server may offer
  // more once logged in.
  ReadCapabilities();
  EnableExtensions();
}

void ImapClient::LogIn() {
  // Both texts are sent as UTF-8; a refused login gives EImapRefused with the server's text, and
  // Connect then closes the session.
  const QByteArray user = endpoint_.user.toUtf8();
  const QByteArray password = endpoint_.password.toUtf8();
  const int r = mailimap_login(imap_, user.constData(), password.constData());
  if (r != MAILIMAP_NO_ERROR) {
    Fail(r, QStringLiteral("Logging in as %1").arg(endpoint_.user));
  }
}

void ImapClient::ReadCapabilities() {
  mailimap_capability_data* data = nullptr;
  Check(mailimap_capability(imap_, &data), QStringLiteral("CAPABILITY"));
  // Freed at once; the flags below are asked of the session through mailimap_has_extension.
  mailimap_capability_data_free(data);  // the session keeps its own copy
  const auto has = [this](const char* name) { return mailimap_has_extension(imap_, name) != 0; };
  ImapCapabilities read;
  read.uidPlus = has("UIDPLUS");
  read.move = has("MOVE");
  // QRESYNC includes CONDSTORE, so a server that lists only QRESYNC still gets MODSEQ fetches and
  // CHANGEDSINCE.
  read.condStore = has("CONDSTORE") || has("QRESYNC");
  read.qresync = has("QRESYNC");
  read.specialUse = has("SPECIAL-USE");
  read.listExtended = has("LIST-EXTENDED");
  read.objectId = has("OBJECTID");
  read.gmail = has("X-GM-EXT-1");
  // capabilities_ is written only while mutex_ is held during Connect, so commands read it under
  // mutex_ alone; stateMutex_ is for Capabilities().
  std::lock_guard<std::mutex> lock(stateMutex_);
  capabilities_ = read;
}

void ImapClient::EnableExtensions() {
  // Skipped when the server has neither CONDSTORE nor QRESYNC, or has no ENABLE.
  if (!capabilities_.condStore || mailimap_has_extension(imap_, "ENABLE") == 0) return;
  // QRESYNC includes CONDSTORE.
  const char* name = capabilities_.qresync ? "QRESYNC" : "CONDSTORE";
  clist* list = Checked(clist_new());
  struct mailimap_capability* capability =
      mailimap_capability_new(MAILIMAP_CAPABILITY_NAME, nullptr, strdup(name));
  if (capability == nullptr || clist_append(list, capability) != 0) {
    if (capability) mailimap_capability_free(capability);
    clist_free(list);
    throw std::bad_alloc();
  }
  mailimap_capability_data* asked = mailimap_capability_data_new(list);
  if (asked == nullptr) {
    mailimap_capability_free(capability);
    clist_free(list);
    throw std::bad_alloc();
  }
  mailimap_capability_data* enabled = nullptr;
  const int r = mailimap_enable(imap_, asked, &enabled);
  mailimap_capability_data_free(asked);
  if (enabled != nullptr) mailimap_capability_data_free(enabled);
  // A refusal is not an error: only qresync is cleared and condStore keeps its value; any other
  // failure leaves through Fail.
  if (r != MAILIMAP_NO_ERROR) {
    try {
      Fail(r, QStringLiteral("ENABLE"));
    } catch (const EImapRefused&) {
      // Without QRESYNC the client works as with a server that lacks it.
      std::lock_guard<std::mutex> lock(stateMutex_);
      capabilities_.qresync = false;
    }
  }
}

void ImapClient::Logout() {
  std::lock_guard<std::mutex> lock(mutex_);
  // LOGOUT is sent only on a connected session and its result is not looked at; the session is
  // closed either way.
  if (imap_ != nullptr && connected_) mailimap_logout(imap_);
  CloseLocked();
}

void ImapClient::CloseLocked() {
  // Safe to call again after closing: each step checks for or resets what it frees, and the
  // selected mailbox is cleared under stateMutex_.
  if (imap_ != nullptr) {
    // Closed here, not by mailimap_free, which would say LOGOUT and wait for the answer.
    if (imap_->imap_stream != nullptr) {
      mailstream_close(imap_->imap_stream);  // closes the transport too
      imap_->imap_stream = nullptr;
    }
    mailimap_free(imap_);
    imap_ = nullptr;
  }
  transport_.reset();
  connected_ = false;
  SetSelected(std::nullopt);
}

QString ImapClient::ServerText() const {
  // The text of the server's last response line, trimmed; empty with no session.
  if (imap_ == nullptr || imap_->imap_response == nullptr) return {};
  return QString::fromUtf8(imap_->imap_response).trimmed();
}

void ImapClient::Fail(int code, const QString& what) {
  // Checked first: after a timeout, cancel or lost stream, libetpan's code only says the stream
  // failed, while the transport knows why.
  if (transport_ != nullptr && transport_->Failure() != StreamFailure::None) {
    const StreamFailure failure = transport_->Failure();
    const QString text = transport_->FailureText();
    CloseLocked();
    if (failure == StreamFailure::TimedOut) throw EImapTimeout(text);
    if (failure == StreamFailure::Cancelled) throw EImapCancelled(text);
    throw EImapConnectionLost(text);
  }
  // A cancel seen by limits_ is reported as such whatever code libetpan gave.
  if (limits_->Cancelled()) {
    CloseLocked();
    throw EImapCancelled(QStringLiteral("The connection to the mail server was cancelled."));
  }
  // Taken before any CloseLocked below, which frees the session holding this text.
  const QString serverText = ServerText();
  switch (code) {
    // The one error that keeps the session open besides a refusal: the command was not sent.
    case MAILIMAP_ERROR_BAD_STATE:
      throw EVorError(QStringLiteral("%1 cannot be sent now (the connection is not in the "
                                     "state for it).")
                          .arg(what));
    case MAILIMAP_ERROR_MEMORY:
      CloseLocked();
      throw std::bad_alloc();
    case MAILIMAP_ERROR_FATAL:
    case MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION:
      CloseLocked();
      throw EImapConnectionLost(
          QStringLiteral("The mail server ended the connection: %1")
              .arg(serverText.isEmpty() ? QStringLiteral("(no reason)") : serverText));
    case MAILIMAP_ERROR_PARSE:
    case MAILIMAP_ERROR_PROTOCOL:
      CloseLocked();
      throw EImapConnectionLost(QStringLiteral("The mail server's answer to %1 could not be "
                                               "read; the connection was closed.")
                                    .arg(what));
    case MAILIMAP_ERROR_STREAM:
    case MAILIMAP_ERROR_CONNECTION_REFUSED:
    case MAILIMAP_ERROR_SSL:
      CloseLocked();
      throw EImapConnectionLost(QStringLiteral("The connection to the mail server was lost."));
    default:
      break;
  }
  // Anything else, such as a NO or BAD answer, leaves the connection open; the server's text is
  // carried both in the message and on its own.
  throw EImapRefused(
      QStringLiteral("%1 was refused by the mail server: %2")
          .arg(what, serverText.isEmpty() ? QStringLiteral("(no reason given)") : serverText),
      serverText);
}

void ImapClient::Check(int code, const QString& what) {
  if (code != MAILIMAP_NO_ERROR) Fail(code, what);
}

void ImapClient::RequireConnected() const {
  // imap_ is null after any closing failure, so a command after a lost connection throws here.
  if (imap_ == nullptr || !connected_) {
    throw EImapConnectionLost(QStringLiteral("The client is not connected to the mail server."));
  }
}

void ImapClient::RequireSelected(const char* command) const {
  RequireConnected();
  // selected_ is cleared by CloseLocked and at the start of every OpenMailbox, so a failed SELECT
  // leaves no mailbox to send commands to.
  if (!selected_) {
    throw EVorError(QStringLiteral("%1 needs an open mailbox.").arg(QLatin1String(command)));
  }
}

std::vector<ImapMailbox> ImapClient::ListMailboxes() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireConnected();
  clist* raw = nullptr;
  if (capabilities_.listExtended) {
    // Special uses and children asked for explicitly: a server may leave them out of a
    // plain LIST.
    const char* command = capabilities_.specialUse ? "LIST \"\" \"*\" RETURN (CHILDREN SPECIAL-USE)"
                                                   : "LIST \"\" \"*\" RETURN (CHILDREN)";
    Check(mailimap_custom_command(imap_, command), QStringLiteral("LIST"));
    // mailimap_custom_command returns no list: the entries are taken from the response info and an
    // empty list is put in their place, so that the session does not free them a second time.
    mailimap_response_info* info = imap_->imap_response_info;
    if (info != nullptr) {
      raw = info->rsp_mailbox_list;
      info->rsp_mailbox_list = Checked(clist_new());
    }
  } else {
    Check(mailimap_list(imap_, "", "*", &raw), QStringLiteral("LIST"));
  }
  // A missing list is read as an empty one.
  MailboxListPtr list(raw != nullptr ? raw : Checked(clist_new()));
  std::vector<ImapMailbox> mailboxes;
  for (clistiter* it = clist_begin(list.get()); it != nullptr; it = clist_next(it)) {
    const auto* entry = static_cast<const mailimap_mailbox_list*>(clist_content(it));
    // Entries without a name are skipped.
    if (entry != nullptr && entry->mb_name != nullptr) mailboxes.push_back(MailboxOf(entry));
  }
  return mailboxes;
}

ImapMailboxState ImapClient::Examine(const QByteArray& mailbox) {
  return OpenMailbox(mailbox, true);
}

ImapMailboxState ImapClient::Select(const QByteArray& mailbox) {
  return OpenMailbox(mailbox, false);
}

ImapMailboxState ImapClient::OpenMailbox(const QByteArray& mailbox, bool readOnly) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireConnected();
  RequireSafeMailboxName(mailbox);
  // Cleared before the command: a server leaves no mailbox open when SELECT or EXAMINE fails.
  SetSelected(std::nullopt);
  const QByteArray name = mailbox;
  uint64_t modSeq = 0;
  int r;
  // The CONDSTORE variants put the mailbox's HIGHESTMODSEQ into modSeq; without them it stays 0.
  if (capabilities_.condStore) {
    r = readOnly ? mailimap_examine_condstore(imap_, name.constData(), &modSeq)
                 : mailimap_select_condstore(imap_, name.constData(), &modSeq);
  } else {
    r = readOnly ? mailimap_examine(imap_, name.constData())
                 : mailimap_select(imap_, name.constData());
  }
  Check(r,
        QStringLiteral("Opening the mailbox %1").arg(DecodeFolderName(QString::fromUtf8(mailbox))));
  ImapMailboxState state;
  state.mailbox = mailbox;
  state.highestModSeq = modSeq;
  if (const mailimap_selection_info* info = imap_->imap_selection_info) {
    state.uidValidity = info->sel_uidvalidity;
    state.uidNext = info->sel_uidnext;
    state.exists = info->sel_exists;
    // Read-only when opened with EXAMINE or when the server reports the mailbox as READ-ONLY.
    state.readOnly = readOnly || info->sel_perm == MAILIMAP_MAILBOX_READONLY;
  }
  SetSelected(state);
  return state;
}

std::vector<ImapMessageSummary> ImapClient::FetchSummaries(const ImapUids& uids,
                                                           quint64 changedSinceModSeq) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The locked part is split off so that FetchBodies, which already holds the non-recursive
  // mutex_, can call it.
  return FetchSummariesLocked(uids, changedSinceModSeq);
}

std::vector<ImapMessageSummary> ImapClient::FetchSummariesLocked(const ImapUids& uids,
                                                                 quint64 changedSinceModSeq) {
  RequireSelected("FETCH");
  // An empty list asks for every message in the mailbox.
  const bool all = uids.empty();
  const std::vector<ImapUidRange> asked =
      all ? std::vector<ImapUidRange>{{1, 0}} : UidRanges(uids);  // {1, 0} is "1:*"

  FetchTypePtr type(Checked(mailimap_fetch_type_new_fetch_att_list_empty()));
  const auto add = [&type](mailimap_fetch_att* att) { AddFetchItem(type.get(), att); };
  add(mailimap_fetch_att_new_uid());
  add(mailimap_fetch_att_new_flags());
  add(mailimap_fetch_att_new_internaldate());
  add(mailimap_fetch_att_new_rfc822_size());
  // Items the server would not understand are asked for only when its capability was announced.
  if (capabilities_.condStore) add(mailimap_fetch_att_new_modseq());
  if (capabilities_.objectId) add(mailimap_fetch_att_new_extension(strdup("EMAILID")));
  if (capabilities_.gmail) add(mailimap_fetch_att_new_xgmmsgid());

  std::vector<ImapMessageSummary> summaries;
  for (const auto& chunk : ChunkedRanges(asked, kMaxRangesPerCommand)) {
    SetPtr set = NewSet(chunk);
    clist* raw = nullptr;
    // With CHANGEDSINCE the server sends only messages whose mod-sequence is above the given one;
    // 0 or no CONDSTORE asks for all.
    const int r = changedSinceModSeq > 0 && capabilities_.condStore
                      ? mailimap_uid_fetch_changedsince(imap_, set.get(), type.get(),
                                                        changedSinceModSeq, &raw)
                      : mailimap_uid_fetch(imap_, set.get(), type.get(), &raw);
    // Owned before Check, so the list is freed when Check throws.
    FetchListPtr list(raw);
    Check(r, QStringLiteral("Reading the message list"));
    for (clistiter* it = clist_begin(list.get()); it != nullptr; it = clist_next(it)) {
      ImapMessageSummary summary =
          ReadMessage(static_cast<const mailimap_msg_att*>(clist_content(it)), nullptr, nullptr);
      // Unasked FETCH responses (another session's flag change) carry no UID or one not asked.
      if (summary.uid == 0 || (!all && !Contains(chunk, summary.uid))) continue;
      summaries.push_back(std::move(summary));
    }
  }
  // One summary per UID, the last the server sent, ascending.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.uid < b.uid; });
  std::vector<ImapMessageSummary> unique;
  unique.reserve(summaries.size());
  // After the stable sort, answers for one UID stay in arrival order: two answers for UID 5 leave
  // only the second.
  for (auto& summary : summaries) {
    if (!unique.empty() && unique.back().uid == summary.uid) {
      unique.back() = std::move(summary);
    } else {
      unique.push_back(std::move(summary));
    }
  }
  return unique;
}

ImapUids ImapClient::UidList() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireSelected("SEARCH");
  // UID SEARCH ALL: every UID in the open mailbox, ascending and without repeats.
  mailimap_search_key* key = Checked(mailimap_search_key_new_all());
  clist* raw = nullptr;
  const int r = mailimap_uid_search(imap_, nullptr, key, &raw);
  mailimap_search_key_free(key);
  SearchListPtr list(raw);
  Check(r, QStringLiteral("Listing the messages"));
  ImapUids uids;
  for (clistiter* it = clist_begin(list.get()); it != nullptr; it = clist_next(it)) {
    uids.push_back(*static_cast<const uint32_t*>(clist_content(it)));
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

void ImapClient::FetchBodies(
    const ImapUids& uids, const std::function<void(quint32 uid, const QByteArray& bytes)>& onBody,
    qint64 maxBatchBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uids.empty()) return;
  // The sizes first, to cut the list into batches of bounded size.
  const std::vector<ImapMessageSummary> sizes = FetchSummariesLocked(uids, 0);
  std::vector<ImapUids> batches(1);
  std::vector<qint64> batchSizes(1);
  for (const ImapMessageSummary& message : sizes) {
    const qint64 size = static_cast<qint64>(message.size);
    // A batch is closed only when it holds something, so a message larger than the limit gets a
    // batch of its own. With a limit of 1000 and sizes 600, 300, 500 the batches are [600, 300]
    // and [500].
    if (!batches.back().empty() && (batchSizes.back() + size > maxBatchBytes ||
                                    batches.back().size() >= kMaxMessagesPerBodyBatch)) {
      batches.emplace_back();
      batchSizes.push_back(0);
    }
    batches.back().push_back(message.uid);
    batchSizes.back() += size;
  }
  // An answer may hold the messages the server said it has, and the usual limit beside them.
  // (A failed command closes the connection and drops its transport: looked up at the end.)
  struct RestoreLimit {
    // A reference to transport_, not a copy: a failed command resets it, and the destructor then
    // finds it null and sets nothing.
    const std::unique_ptr<ImapTransport>& transport;
    qint64 limit;
    ~RestoreLimit() {
      if (transport != nullptr) transport->SetAnswerLimit(limit);
    }
  } restore{transport_, endpoint_.answerLimit};

  FetchTypePtr type(Checked(mailimap_fetch_type_new_fetch_att_list_empty()));
  AddFetchItem(type.get(), mailimap_fetch_att_new_uid());
  AddFetchItem(type.get(),
               mailimap_fetch_att_new_body_peek_section(Checked(mailimap_section_new(nullptr))));
  for (size_t b = 0; b < batches.size(); ++b) {
    const ImapUids& batch = batches[b];
    // Empty only when the server reported no sizes at all.
    if (batch.empty()) continue;
    RequireSelected("FETCH");
    // Raised by the batch's reported total, so the answer may carry those bodies on top of the
    // usual limit.
    transport_->SetAnswerLimit(endpoint_.answerLimit + batchSizes[b]);
    const std::vector<ImapUidRange> ranges = UidRanges(batch);
    std::vector<std::pair<quint32, QByteArray>> bodies;
    for (const auto& chunk : ChunkedRanges(ranges, kMaxRangesPerCommand)) {
      SetPtr set = NewSet(chunk);
      clist* raw = nullptr;
      const int r = mailimap_uid_fetch(imap_, set.get(), type.get(), &raw);
      FetchListPtr list(raw);
      Check(r, QStringLiteral("Reading messages"));
      for (clistiter* it = clist_begin(list.get()); it != nullptr; it = clist_next(it)) {
        QByteArray body;
        bool hasBody = false;
        const ImapMessageSummary message =
            ReadMessage(static_cast<const mailimap_msg_att*>(clist_content(it)), &body, &hasBody);
        // Bodies only for UIDs this chunk asked for; unasked FETCH answers are dropped.
        if (hasBody && message.uid != 0 && Contains(chunk, message.uid)) {
          bodies.emplace_back(message.uid, std::move(body));
        }
      }
    }
    // Handed over after the command ended, so that a callback that throws leaves the
    // connection in step.
    std::unordered_set<quint32> delivered;
    for (const auto& [uid, body] : bodies) {
      // When the server sends one UID twice, only the first body reaches onBody.
      if (delivered.insert(uid).second) onBody(uid, body);
    }
  }
}

ImapCopyResult ImapClient::UidMove(const ImapUids& uids, const QByteArray& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireSelected("MOVE");
  RequireSafeMailboxName(target);
  if (!capabilities_.move) {
    throw EVorError(QStringLiteral("The mail server cannot move messages (it has no MOVE)."));
  }
  ImapCopyResult result;
  for (const auto& chunk : ChunkedRanges(UidRanges(uids), kMaxRangesPerCommand)) {
    SetPtr set = NewSet(chunk);
    // The chunk's UID count, which PairUids passes on when expanding the server's COPYUID sets.
    const size_t asked = UidCount(chunk);
    if (capabilities_.uidPlus) {
      uint32_t validity = 0;
      mailimap_set* source = nullptr;
      mailimap_set* moved = nullptr;
      const int r = mailimap_uidplus_uid_move(imap_, set.get(), target.constData(), &validity,
                                              &source, &moved);
      // Owned before Check, so both sets are freed when Check throws.
      SetPtr sourceOwner(source), movedOwner(moved);
      Check(r, QStringLiteral("Moving messages"));
      // A validity of 0 means the answer gave none; an earlier chunk's value stays.
      if (validity != 0) result.uidValidity = validity;
      for (const auto& pair : PairUids(source, moved, asked)) result.uids.push_back(pair);
    } else {
      // Without UIDPLUS the messages move but the result stays empty: no UIDs in the target are
      // known.
      Check(mailimap_uid_move(imap_, set.get(), target.constData()),
            QStringLiteral("Moving messages"));
    }
  }
  return result;
}

ImapCopyResult ImapClient::UidCopy(const ImapUids& uids, const QByteArray& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireSelected("COPY");
  RequireSafeMailboxName(target);
  ImapCopyResult result;
  for (const auto& chunk : ChunkedRanges(UidRanges(uids), kMaxRangesPerCommand)) {
    SetPtr set = NewSet(chunk);
    // As in UidMove: UIDPLUS gives the validity and the source-to-target UID pairs, otherwise the
    // result is empty.
    const size_t asked = UidCount(chunk);
    if (capabilities_.uidPlus) {
      uint32_t validity = 0;
      mailimap_set* source = nullptr;
      mailimap_set* copied = nullptr;
      const int r = mailimap_uidplus_uid_copy(imap_, set.get(), target.constData(), &validity,
                                              &source, &copied);
      SetPtr sourceOwner(source), copiedOwner(copied);
      Check(r, QStringLiteral("Copying messages"));
      if (validity != 0) result.uidValidity = validity;
      for (const auto& pair : PairUids(source, copied, asked)) result.uids.push_back(pair);
    } else {
      Check(mailimap_uid_copy(imap_, set.get(), target.constData()),
            QStringLiteral("Copying messages"));
    }
  }
  return result;
}

void ImapClient::UidStoreFlags(const ImapUids& uids, ImapFlagChange change,
                               const QStringList& flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireSelected("STORE");
  // Nothing is sent when no flags are given, but an open mailbox is still required.
  if (flags.isEmpty()) return;
  for (const auto& chunk : ChunkedRanges(UidRanges(uids), kMaxRangesPerCommand)) {
    SetPtr set = NewSet(chunk);
    // A new list per chunk, since each store owns and frees its own.
    FlagListPtr list = NewFlagList(flags);
    mailimap_store_att_flags* store =
        change == ImapFlagChange::Add
            ? mailimap_store_att_flags_new_add_flags_silent(list.get())
            : mailimap_store_att_flags_new_remove_flags_silent(list.get());
    Checked(store);
    list.release();  // the store owns the list now
    const int r = mailimap_uid_store(imap_, set.get(), store);
    // Freed before Check, so it does not leak when Check throws; the silent form asks the server
    // to send no FETCH answers for the change.
    mailimap_store_att_flags_free(store);
    Check(r, QStringLiteral("Changing flags"));
  }
}

void ImapClient::UidExpunge(const ImapUids& uids) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireSelected("UID EXPUNGE");
  // Only UID EXPUNGE can remove given messages alone; a plain EXPUNGE would remove every message
  // marked \Deleted.
  if (!capabilities_.uidPlus) {
    throw EVorError(
        QStringLiteral("The mail server cannot remove single messages (it has no "
                       "UIDPLUS); they stay flagged as deleted."));
  }
  // The server removes only those of the given UIDs that carry \Deleted.
  for (const auto& chunk : ChunkedRanges(UidRanges(uids), kMaxRangesPerCommand)) {
    SetPtr set = NewSet(chunk);
    Check(mailimap_uid_expunge(imap_, set.get()), QStringLiteral("Removing messages"));
  }
}

ImapAppendResult ImapClient::Append(const QByteArray& mailbox, const QByteArray& message,
                                    const QStringList& flags, const QDateTime& internalDate) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireConnected();
  RequireSafeMailboxName(mailbox);
  // No flag list is sent when no flags are given; an invalid date is sent as none.
  FlagListPtr flagList = flags.isEmpty() ? nullptr : NewFlagList(flags);
  DateTimePtr date = NewDateTime(internalDate);
  ImapAppendResult result;
  const QString what =
      QStringLiteral("Adding a message to %1").arg(DecodeFolderName(QString::fromUtf8(mailbox)));
  // With UIDPLUS the result holds the target's validity and the new message's UID; otherwise it
  // keeps its default values.
  if (capabilities_.uidPlus) {
    uint32_t validity = 0;
    uint32_t uid = 0;
    Check(mailimap_uidplus_append(imap_, mailbox.constData(), flagList.get(), date.get(),
                                  message.constData(), static_cast<size_t>(message.size()),
                                  &validity, &uid),
          what);
    result = {validity, uid};
  } else {
    Check(mailimap_append(imap_, mailbox.constData(), flagList.get(), date.get(),
                          message.constData(), static_cast<size_t>(message.size())),
          what);
  }
  return result;
}

void ImapClient::CreateMailbox(const QByteArray& mailbox) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireConnected();
  // The raw name is sent; the decoded form appears only in the error text.
  RequireSafeMailboxName(mailbox);
  Check(
      mailimap_create(imap_, mailbox.constData()),
      QStringLiteral("Creating the mailbox %1").arg(DecodeFolderName(QString::fromUtf8(mailbox))));
}

void ImapClient::DeleteMailbox(const QByteArray& mailbox) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireConnected();
  // As with CreateMailbox, the raw name is sent and the decoded one is used only in the error
  // text.
  RequireSafeMailboxName(mailbox);
  Check(
      mailimap_delete(imap_, mailbox.constData()),
      QStringLiteral("Deleting the mailbox %1").arg(DecodeFolderName(QString::fromUtf8(mailbox))));
}
