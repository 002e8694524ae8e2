#pragma once
// SearchStrings and EntryIDs: the cleaned search strings seen in the current matching
// scope, each with the entry identifier of the first item that brought it.
//
// Two strings are the same when the default locale's case-insensitive collation finds
// them equal (what QCollator::compare with Qt::CaseInsensitive on QLocale() answers).
// Each string is kept as a BLAKE2b digest of its collation sort key (its first 16 bytes),
// never as the string itself: equal sort keys are exactly equal strings under the collation, so
// the digest answers the same question in O(1) while the memory of a scope no longer
// grows with the length of bodies (a bounded few of the strings met last are kept, with their
// digests, so that one met again soon is not collated again). Entry identifiers are kept in
// blocks of bytes (hexadecimal texts as their bytes), so a distinct string costs about 120
// bytes; a first item the caller names by a reference of its own costs 9 bytes instead of
// the identifier.
#include <QCryptographicHash>
#include <QLocale>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Chunks.h"

class TCollationKey;

class TSearchStrings {
 public:
  TSearchStrings();
  ~TSearchStrings();
  TSearchStrings(const TSearchStrings&) = delete;
  TSearchStrings& operator=(const TSearchStrings&) = delete;

  // Looks the string up. Known: returns the EntryID stored with it. New: remembers it
  // with `entryId` and returns nothing. `number`, when given, receives the string's number
  // in the current scope (0, 1, 2, … in the order they were added).
  std::optional<QString> FindOrAdd(const QString& searchString, const QString& entryId,
                                   quint32* number = nullptr);
  // The EntryID stored with an equal string, if any.
  std::optional<QString> Find(const QString& searchString) const;
  // Empties SearchStrings and EntryIDs together; the next scope compares by the default
  // locale in force now.
  void Clear();
  qsizetype Count() const { return qsizetype(digests_.size()); }

  using TDigest = std::array<quint64, 4>;
  // The digest a string is kept under: equal for exactly the strings found equal.
  TDigest KeyDigest(const QString& searchString) const { return DigestOf(searchString); }
  // FindOrAdd for the string of that digest.
  std::optional<QString> FindOrAdd(const TDigest& digest, const QString& entryId,
                                   quint32* number = nullptr);

  // FindOrAdd for the identifier of an item of the caller's folder number `folder`, whose
  // own identifier is `folderEntryId` (both the same all scope long): an identifier that
  // begins with the folder's is kept as the number and the rest.
  std::optional<QString> FindOrAdd(const TDigest& digest, const QString& entryId, quint32 folder,
                                   const QString& folderEntryId, quint32* number = nullptr);
  // The same, telling only whether the string was known: its first item's identifier is
  // then asked for by FirstEntryID when needed (mostly it is not: the string's group is made).
  bool FindOrAddInFolder(const TDigest& digest, const QString& entryId, quint32 folder,
                         const QString& folderEntryId, quint32* number);
  // The identifier of the first item of the string of that number (empty for one added by
  // a reference).
  QString FirstEntryID(quint32 number) const { return FirstAt(number).entryId; }

  // Who brought a string first: its entry identifier, or the reference it was added with
  // (then the identifier is empty).
  struct TFirst {
    QString entryId;
    std::optional<quint64> reference;
  };
  // FindOrAdd for a first item that the caller names by a reference of its own (the search:
  // a folder's number and the item's place in that folder's collection) and turns into its
  // identifier only when needed. A known string answers the form it was added with.
  std::optional<TFirst> FindOrAddReference(const TDigest& digest, quint64 reference,
                                           quint32* number = nullptr);
  // What the digests depend on beside the strings: the collation's locale, rules and
  // version. Digests made under another name are not this scope's.
  QByteArray CollationName() const;

 private:
  // What is kept of each string's digest, its first half: 128 bits tell hundreds of millions
  // of strings apart with a chance of a collision far below that of a fault of the memory
  // holding them.
  using TKeptDigest = std::array<quint64, 2>;
  static TKeptDigest Kept(const TDigest& digest) { return {digest[0], digest[1]}; }
  TDigest DigestOf(const QString& searchString) const;
  // The digest made anew: the collation key of the string, hashed.
  TDigest KeyDigestOf(const QString& searchString) const;
  // The number of the string of `digest` when it is known; else adds it, `store` keeping its
  // first item in the arena.
  template <typename Store>
  std::optional<quint32> FindOrInsert(const TDigest& digest, quint32* number, Store&& store);
  void StoreEntryID(const QString& entryId);
  // Keeps the folder's number and the rest when the identifier begins with the folder's.
  bool StoreInFolder(const QString& entryId, quint32 folder, const QString& folderEntryId);
  void StoreReference(quint64 reference);
  TFirst FirstAt(quint32 number) const;
  // The slot of `digest` in slots_: the one holding its number, else the empty one where it
  // would go.
  size_t SlotOf(const TKeptDigest& digest) const;
  void Grow();

  // The digests of the strings met last, by their exact text: a duplicate's string is most
  // often its first item's very text, met again soon after, and its collation key, the
  // dearest part of a digest, need not be made again. Bounded: a fixed number of slots, a
  // slot by the text's hash, each one string of at most kMaxChars characters (a longer one is
  // not kept); a string met replaces the one in its slot.
  class TRecentDigests {
   public:
    static constexpr size_t kSlots = 1024;  // a power of two
    static constexpr qsizetype kMaxChars = 2048;
    static size_t SlotOf(const QString& text);
    // The digest kept for `text` in its slot, if any.
    const TDigest* Find(size_t slot, const QString& text) const;
    void Keep(size_t slot, const QString& text, const TDigest& digest);
    void Clear();

   private:
    struct TEntry {
      QString text;
      TDigest digest{};
      bool used = false;
    };
    std::vector<TEntry> slots_;
  };

  std::unique_ptr<TCollationKey> key_;
  mutable TRecentDigests recent_;  // made under key_, forgotten when key_ is made anew
  mutable QCryptographicHash hasher_{QCryptographicHash::Blake2b_256};
  // An open-addressing table of string numbers + 1 (0: empty slot), its size a power of two
  // at most half full, keyed by the digests kept by number in digests_: about 40 bytes a
  // string where a node-based map took 72.
  std::vector<quint32> slots_;
  TChunkedVector<TKeptDigest, 4096> digests_;
  TByteChunks ids_;  // the first item of each string, by number: a tag, then its form's bytes
  // The identifiers of the caller's folders by number, as given (empty: not given yet, or
  // not hexadecimal).
  std::vector<QString> folderIds_;
};
