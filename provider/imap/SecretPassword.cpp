/*
 * Fetches a store's password from the desktop's Secret Service without blocking the caller's wait
 * loop. SecretServicePassword opens an eventfd, then starts a detached thread that runs the
 * blocking libsecret lookup. That thread stores the result or error text under the Lookup's mutex
 * and then signals the eventfd. The caller waits for the eventfd within the time limit. Afterwards
 * it returns the password or throws; if it gives up, it cancels the lookup and leaves the thread
 * to finish alone.
 */
#include "SecretPassword.h"

#include <libsecret/secret.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "FileOps.h"
#include "ImapTransport.h"
#include "VorError.h"

namespace {

// GNOME's schema of network passwords; items of any schema with these attributes match
// (secret-tool stores its own under a generic one).
const SecretSchema* NetworkPasswordSchema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME makes the lookup match on attributes alone, whatever schema
  // stored the item; the entry with a null name ends the attribute list.
  static const SecretSchema schema = {"org.gnome.keyring.NetworkPassword",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The answer of one lookup, shared with its thread: a caller that stops waiting (time-out,
// Cancel) cancels the lookup and leaves the thread to finish on its own.
struct Lookup {
  std::mutex mutex;
  std::optional<QString> password;
  QString error;
  // Opened by the caller before the thread starts, so RunLookup always writes to a valid
  // descriptor.
  int doneFd = -1;
  GCancellable* cancellable = g_cancellable_new();
  // Runs when the last of the caller and the thread drops its shared_ptr, so a thread outliving a
  // caller that gave up still has its descriptor and cancellable.
  ~Lookup() {
    g_object_unref(cancellable);
    if (doneFd >= 0) close(doneFd);
  }
};

void RunLookup(const std::shared_ptr<Lookup>& lookup, const std::string& host,
               const std::string& user) {
  GError* error = nullptr;
  // Blocks until the keyring answers, which may include an unlock prompt, or until the cancellable
  // is cancelled; null with no error means no item matched.
  gchar* password =
      secret_password_lookup_sync(NetworkPasswordSchema(), lookup->cancellable, &error, "protocol",
                                  "imap", "server", host.c_str(), "user", user.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> lock(lookup->mutex);
    if (password != nullptr) lookup->password = QString::fromUtf8(password);
    if (error != nullptr) lookup->error = QString::fromUtf8(error->message);
  }
  if (password != nullptr) secret_password_free(password);
  if (error != nullptr) g_error_free(error);
  const uint64_t one = 1;
  // The counter is raised only after the lock is released, so once the caller sees doneFd
  // readable, both fields are final.
  [[maybe_unused]] const ssize_t written = write(lookup->doneFd, &one, sizeof one);
}

}  // namespace

QString SecretServicePassword(const QString& host, const QString& user,
                              std::chrono::milliseconds timeout) {
  auto lookup = std::make_shared<Lookup>();
  lookup->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->doneFd < 0)
    throw EVorError(
        QStringLiteral("Cannot ask the desktop's Secret Service: %1").arg(ErrnoText(errno)));
  // std::thread copies its arguments, so the thread holds its own shared_ptr and strings after
  // this function returns.
  std::thread(RunLookup, lookup, host.toStdString(), user.toStdString()).detach();

  WaitLimits limits(timeout);
  try {
    WaitUntilReadable(lookup->doneFd, limits,
                      QStringLiteral("Asking the desktop's Secret Service for the password"));
  } catch (...) {
    // Lets the blocked lookup return early; the caller does not wait for the thread.
    g_cancellable_cancel(lookup->cancellable);
    throw;
  }
  std::lock_guard<std::mutex> lock(lookup->mutex);
  // An empty password counts as none and falls through to the errors below.
  if (lookup->password && !lookup->password->isEmpty()) return *lookup->password;
  if (!lookup->error.isEmpty())
    throw EVorError(QStringLiteral("The desktop's Secret Service could not give the password of "
                                   "%1 on %2: %3")
                        .arg(user, host, lookup->error));
  // Reached when the lookup found no item and reported no error.
  throw EVorError(QStringLiteral("The desktop's Secret Service holds no password of %1 on %2. "
                                 "Store one with: secret-tool store --label=\"Quillow\" "
                                 "protocol imap server %2 user %1 (or give PassCmd in the "
                                 "profile).")
                      .arg(user, host));
}
