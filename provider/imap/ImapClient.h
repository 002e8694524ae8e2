#pragma once
// One connection to an IMAP server, over libetpan. The store driver builds on it; it knows
// nothing of stores or items.
//
// - One command at a time: every command holds the connection's mutex, so a second thread
//   waits until the first one's command is answered.
// - Every network wait has the time limit of the endpoint (SetTimeout changes it), and
//   Cancel(), from any thread, ends the wait in flight at once. A time-out, a cancel and a
//   broken or closed connection close the client for good: EImapTimeout, EImapCancelled,
//   EImapConnectionLost. A command the server refuses throws EImapRefused with the server's
//   text; the connection stays usable.
// - Mailboxes are named by the bytes the server uses (modified UTF-7, see ImapUtf7.h).
// - Reading never sets \Seen: summaries and bodies are fetched with BODY.PEEK, and Examine
//   opens a mailbox read only.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ImapTransport.h"
#include "ImapUidSet.h"
#include "Profile.h"  // ImapSecurity

typedef struct mailimap mailimap;

struct ImapEndpoint {
  QString host;
  quint16 port = 993;
  ImapSecurity security = ImapSecurity::Tls;
  QString user;
  QString password;
  // One more trusted certificate (PEM), for a server whose certificate no authority signed.
  QString certificateFile;
  // A command (program and arguments, run without a shell) whose standard input and output
  // speak IMAP, logged in already (e.g. "ssh host /usr/lib/dovecot/imap"). When set, host,
  // port, security and the password are not used.
  QStringList tunnel;
  std::chrono::milliseconds timeout{30000};
  // The most bytes one answer may hold beyond the messages a fetch of bodies asked for.
  qint64 answerLimit = qint64(256) << 20;
};

// The server refused a command (NO or BAD); the message carries its text.
class EImapRefused : public EVorError {
 public:
  EImapRefused(const QString& message, QString serverText)
      : EVorError(message), serverText_(std::move(serverText)) {}
  const QString& ServerText() const { return serverText_; }

 private:
  QString serverText_;
};

// What the server offers beyond IMAP4rev1, as far as this client uses it.
struct ImapCapabilities {
  bool uidPlus = false;     // UIDPLUS: UID EXPUNGE, APPENDUID, COPYUID
  bool move = false;        // MOVE
  bool condStore = false;   // CONDSTORE: MODSEQ, CHANGEDSINCE (enabled when offered)
  bool qresync = false;     // QRESYNC (enabled when offered)
  bool specialUse = false;  // SPECIAL-USE
  bool listExtended = false;
  bool objectId = false;  // OBJECTID: EMAILID
  bool gmail = false;     // X-GM-EXT-1: X-GM-MSGID
};

enum class ImapSpecialUse { None, All, Archive, Drafts, Flagged, Junk, Sent, Trash };

struct ImapMailbox {
  QByteArray rawName;     // as the server sends it: give it back to the commands
  QString name;           // decoded from modified UTF-7 (the raw name when it is not valid)
  char delimiter = 0;     // of the hierarchy; 0 when the server has none
  bool noSelect = false;  // \Noselect or \NonExistent: a place in the tree, no messages
  bool hasChildren = false;
  ImapSpecialUse specialUse = ImapSpecialUse::None;
  QStringList flags;  // every flag as sent, e.g. "\\HasNoChildren", "\\Trash"
};

struct ImapMailboxState {
  QByteArray mailbox;
  bool readOnly = true;
  quint32 uidValidity = 0;
  quint32 uidNext = 0;
  quint64 highestModSeq = 0;  // 0 when the server keeps none for the mailbox
  quint32 exists = 0;
};

struct ImapMessageSummary {
  quint32 uid = 0;
  QStringList flags;           // "\\Seen", "$Forwarded", ...
  QDateTime internalDate;      // with the server's offset
  quint64 size = 0;            // RFC822.SIZE
  quint64 modSeq = 0;          // with CONDSTORE
  QByteArray emailId;          // with OBJECTID
  quint64 gmailMessageId = 0;  // with X-GM-EXT-1
};

// COPYUID or the MOVE answer's: which new UID each source UID got. Empty (uidValidity 0)
// when the server does not tell (no UIDPLUS).
struct ImapCopyResult {
  quint32 uidValidity = 0;
  std::vector<std::pair<quint32, quint32>> uids;  // source, target
};

// APPENDUID; zeros when the server does not tell (no UIDPLUS).
struct ImapAppendResult {
  quint32 uidValidity = 0;
  quint32 uid = 0;
};

enum class ImapFlagChange { Add, Remove };

class ImapClient {
 public:
  explicit ImapClient(ImapEndpoint endpoint);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Connects, starts TLS, logs in (a tunnel is logged in already), reads the capabilities
  // and enables CONDSTORE/QRESYNC where offered. One client connects once.
  void Connect();
  bool IsConnected() const;
  // Ends the wait in flight (or the next one) from any thread; the client is then closed.
  void Cancel();
  void SetTimeout(std::chrono::milliseconds timeout);
  ImapCapabilities Capabilities() const;
  // Says LOGOUT and closes; never throws. The destructor closes without a word.
  void Logout();
  // The commands sent on this connection so far: its round trips, for tests and benchmarks
  // (it waits for the command in flight).
  quint64 CommandCount() const;

  std::vector<ImapMailbox> ListMailboxes();
  // Opens a mailbox read only; nothing read then changes a flag.
  ImapMailboxState Examine(const QByteArray& mailbox);
  // Opens a mailbox for writes.
  ImapMailboxState Select(const QByteArray& mailbox);
  // The open mailbox, if any.
  std::optional<ImapMailboxState> SelectedMailbox() const;

  // The summaries of the open mailbox's messages: of uids, or of all when uids is empty;
  // with changedSinceModSeq (and CONDSTORE), only of those changed after that value.
  std::vector<ImapMessageSummary> FetchSummaries(const ImapUids& uids,
                                                 quint64 changedSinceModSeq = 0);
  // Every UID of the open mailbox, ascending.
  ImapUids UidList();
  // The full bytes of each message of uids (BODY.PEEK[], so \Seen stays as it is), handed
  // to onBody in the server's order. Many messages go in one FETCH, in batches of at most
  // about maxBatchBytes (a larger message alone), so memory stays bounded. UIDs that do
  // not exist (any more) are left out.
  void FetchBodies(const ImapUids& uids,
                   const std::function<void(quint32 uid, const QByteArray& bytes)>& onBody,
                   qint64 maxBatchBytes = 8 * 1024 * 1024);

  // Writes to the mailbox opened with Select.
  // UID MOVE; throws EVorError when the server has no MOVE.
  ImapCopyResult UidMove(const ImapUids& uids, const QByteArray& target);
  ImapCopyResult UidCopy(const ImapUids& uids, const QByteArray& target);
  void UidStoreFlags(const ImapUids& uids, ImapFlagChange change, const QStringList& flags);
  // UID EXPUNGE of exactly these messages (those flagged \Deleted among them); throws
  // EVorError without UIDPLUS. A plain EXPUNGE, which removes every message flagged
  // \Deleted by anyone, is never sent.
  void UidExpunge(const ImapUids& uids);
  ImapAppendResult Append(const QByteArray& mailbox, const QByteArray& message,
                          const QStringList& flags, const QDateTime& internalDate);
  void CreateMailbox(const QByteArray& mailbox);
  // Deletes a mailbox (not the one open); the tests make a mailbox anew with it.
  void DeleteMailbox(const QByteArray& mailbox);

 private:
  void ConnectLocked();
  void OpenStream();
  void LogIn();
  void ReadCapabilities();
  void EnableExtensions();
  ImapMailboxState OpenMailbox(const QByteArray& mailbox, bool readOnly);
  std::vector<ImapMessageSummary> FetchSummariesLocked(const ImapUids& uids,
                                                       quint64 changedSinceModSeq);
  void RequireConnected() const;
  void RequireSelected(const char* command) const;
  [[noreturn]] void Fail(int code, const QString& what);
  void Check(int code, const QString& what);
  void CloseLocked();
  QString ServerText() const;

  void SetSelected(std::optional<ImapMailboxState> state);

  ImapEndpoint endpoint_;
  std::shared_ptr<WaitLimits> limits_;
  // Held by every command: one command in flight.
  mutable std::mutex mutex_;
  // Guards what other threads may read during a command: the capabilities and the open
  // mailbox (written only by the thread that holds mutex_).
  mutable std::mutex stateMutex_;
  std::unique_ptr<ImapTransport> transport_;
  mailimap* imap_ = nullptr;
  std::atomic<bool> connected_{false};
  bool connectTried_ = false;
  ImapCapabilities capabilities_;
  std::optional<ImapMailboxState> selected_;
};
