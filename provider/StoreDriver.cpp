/*
 * Builds the driver for a profile store's type and gives each driver the store's root.
 */
#include "StoreDriver.h"

#include "imap/ImapDriver.h"
#include "maildir/MaildirDriver.h"
#include "mbox/MboxDriver.h"

std::unique_ptr<StoreDriver> MakeStoreDriver(const ProfileStore& entry, const QString& root) {
  switch (entry.type) {
    case StoreType::Mbox:
      return std::make_unique<MboxDriver>(root);
    case StoreType::Imap:
      return std::make_unique<ImapDriver>(entry, root);
    case StoreType::Maildir:
      break;
  }
  // Maildir, and any value outside the switch's cases, gets the Maildir driver.
  return std::make_unique<MaildirDriver>(root);
}
