#pragma once
// The password of an IMAP store from the desktop's Secret Service (GNOME Keyring, KeePassXC,
// KWallet's Secret Service), for a store without PassCmd: the item with the attributes
// protocol "imap", server HOST and user USER, as GNOME keeps network passwords and as
//   secret-tool store --label="Quillow: USER on HOST" protocol imap server HOST user USER
// stores one. The item is looked up on a thread of its own: the keyring may ask the user to
// unlock it, and the window goes on painting meanwhile (WaitHandler.h).
#include <QString>
#include <chrono>

// Throws EVorError when no Secret Service answers, it holds no such password, or the wait
// runs past the time limit or is cancelled. No message ever holds the password.
QString SecretServicePassword(const QString& host, const QString& user,
                              std::chrono::milliseconds timeout = std::chrono::minutes(2));
