// A vCard file as a folder listing reads it: split into its cards, every card read as a
// contact with every property. Invariants: the split (see PartChecks.h); a card written out
// unchanged keeps its bytes; the round trip of a write (see ItemChecks.h); the card's
// rewrite into its file keeps every other byte of the file.
#include "FuzzSupport.h"
#include "ItemChecks.h"
#include "PartChecks.h"
#include "vcard/ContactCard.h"
#include "vcard/VCardSplit.h"

namespace {

// Large address books are split in full; only the first cards are read as items.
constexpr size_t kCardsRead = 8;

const QStringList& ContactProperties() {
  static const QStringList names = [] {
    QStringList found;
    for (const QString& name : CatalogueProperties(TItemKind::Contact))
      if (ContactCard::HasProperty(name)) found << name;
    return found;
  }();
  return names;
}

// The card with its note written: the new note reads back, nothing else changes.
QByteArray CheckWriteRoundTrip(const ContactCard& card, const std::vector<QVariant>& before) {
  ContactCard changed = card;
  const QString note = AwkwardText();
  changed.Write(QStringLiteral("Body"), note);
  const QByteArray written = changed.Serialize();
  const ContactCard reread = ContactCard::Parse(written);
  const QStringList& names = ContactProperties();
  const std::vector<QVariant> after = ReadAll(reread, names);
  CheckOnlyBodyChanged(names, before, after, note);
  return written;
}

void CheckCard(const QByteArray& file, const PartedFile& parted, size_t index) {
  const QByteArray own = StandaloneBytes(file, parted.parts[index]);
  try {
    const ContactCard card = ContactCard::Parse(own);
    card.MessageClass();
    FUZZ_CHECK(card.Serialize() == own);
    const std::vector<QVariant> values = ReadAll(card, ContactProperties());
    FUZZ_CHECK(ReadAll(ContactCard::Parse(own), ContactProperties()) == values);
    const QByteArray written = CheckWriteRoundTrip(card, values);
    CheckRewrite(SplitVCardFile, file, parted, index, written);
  } catch (const EVorError&) {
    // A card the reader refuses is read as no contact; its bytes stay in the file.
  }
  CheckRemoval(SplitVCardFile, file, parted, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray file = FuzzBytes(data, size);
  const PartedFile parted = SplitVCardFile(file);
  CheckPartLayout(parted, file.size());
  for (size_t i = 0; i < parted.parts.size() && i < kCardsRead; ++i) CheckCard(file, parted, i);
  return 0;
}
