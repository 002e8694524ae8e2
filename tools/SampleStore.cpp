// quillow-sample-store --out DIR --items N [--seed S] [--format maildir|mbox]
//
// Writes DIR/profile.ini with two stores ("Personal Folders" in nested directories,
// "Archive" in Maildir++), about N items of all six kinds with known duplicate groups and
// near-misses, and DIR/manifest.json describing every file. The same seed gives the same
// tree, byte for byte. With --format mbox the same e-mails go into mbox stores instead.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <stdexcept>

#include "SampleContent.h"
#include "SampleEntryIds.h"
#include "SampleWriter.h"

using namespace sample;

namespace {

const char kUsage[] =
    "usage: quillow-sample-store --out DIR --items N [--seed S] [--format maildir|mbox]\n";

const char kHelp[] =
    "Writes a sample profile, its two stores and manifest.json into DIR: about N items of\n"
    "every kind (e-mails, contacts, appointments, tasks, journal entries, notes) with known\n"
    "duplicate groups and near-misses. The same seed gives the same files, byte for byte.\n"
    "\n"
    "  --out DIR       the output folder: new, empty, or an earlier sample (replaced)\n"
    "  --items N       items to make (default 300)\n"
    "  --seed S        the random seed (default 1)\n"
    "  --format F      maildir (default): \"Personal Folders\" as nested Maildirs and\n"
    "                  \"Archive\" as Maildir++, contacts and calendar items as .vcf and\n"
    "                  .ics files in their folders;\n"
    "                  mbox: both stores in Thunderbird's layout (Type=mbox), each mail\n"
    "                  folder one mbox file, subfolders in NAME.sbd/. The e-mails are those\n"
    "                  of the Maildir sample of the same seed; contacts, calendar items and\n"
    "                  notes have no place in an mbox store and are left out, so fewer items\n"
    "                  than N are written (the manifest lists what was).\n";

struct Options {
  QString out;
  int items = 300;
  uint64_t seed = 1;
  Format format = Format::Maildir;
  bool help = false;
};

// ok is true only for the two known names; any other value falls back to Maildir but is then
// refused by the caller through ok.
Format ParseFormat(const QString& value, bool* ok) {
  *ok = value == QLatin1String("maildir") || value == QLatin1String("mbox");
  return value == QLatin1String("mbox") ? Format::Mbox : Format::Maildir;
}

// Each option takes the next argument as its value, and the ++i at the end skips it. A missing
// value reads as an empty string, so a trailing --items or --seed fails to convert and a trailing
// --out leaves haveOut false. --help returns at once, so arguments after it are never checked, and
// the last of repeated options wins.
Options ParseOptions(const QStringList& args) {
  Options options;
  bool haveOut = false;
  for (int i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    const QString value = i + 1 < args.size() ? args[i + 1] : QString();
    bool ok = true;
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      options.help = true;
      return options;
    }
    if (arg == QLatin1String("--format")) {
      options.format = ParseFormat(value, &ok);
    } else if (arg == QLatin1String("--out")) {
      options.out = value;
      haveOut = !value.isEmpty();
    } else if (arg == QLatin1String("--items")) {
      options.items = value.toInt(&ok);
      // Zero and negative counts are refused as well as non-numbers.
      ok = ok && options.items > 0;
    } else if (arg == QLatin1String("--seed")) {
      options.seed = value.toULongLong(&ok);
    } else {
      throw std::invalid_argument("unknown argument " + arg.toStdString());
    }
    if (!ok) throw std::invalid_argument("bad value for " + arg.toStdString());
    ++i;
  }
  if (!haveOut) throw std::invalid_argument("--out DIR is required");
  return options;
}

// An output folder that holds anything but an earlier sample is refused, so that a wrong
// --out never removes someone's files.
void PrepareOutput(const QString& out) {
  QDir dir(out);
  // Only the two store folders, profile.ini and manifest.json are removed from an earlier sample;
  // any other file in the folder stays.
  if (dir.exists() && !dir.isEmpty()) {
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("manifest.json"))))
      throw std::runtime_error(out.toStdString() + " is not empty and holds no earlier sample");
    for (const QString& store : {Stores::StoreName(0), Stores::StoreName(1)})
      QDir(dir.filePath(store)).removeRecursively();
    for (const char* file : {"profile.ini", "manifest.json"}) dir.remove(QLatin1String(file));
  }
  // mkpath also succeeds when the folder already exists, as it does after the cleanup above.
  if (!QDir().mkpath(out)) throw std::runtime_error("cannot create " + out.toStdString());
}

QString MessageClassOf(Kind kind) {
  switch (kind) {
    case Kind::Mail:
      return QStringLiteral("IPM.Note");
    case Kind::Appointment:
      return QStringLiteral("IPM.Appointment");
    case Kind::Contact:
      return QStringLiteral("IPM.Contact");
    case Kind::Task:
      return QStringLiteral("IPM.Task");
    case Kind::Journal:
      return QStringLiteral("IPM.Activity");
    case Kind::Note:
      return QStringLiteral("IPM.StickyNote");
  }
  return {};
}

// Shares per hundred rolls: 52 mail, 12 contacts, 12 appointments, 9 tasks, 6 journal entries and
// 9 notes.
Kind PickKind(Random& random) {
  const int roll = random.Below(100);
  if (roll < 52) return Kind::Mail;
  if (roll < 64) return Kind::Contact;
  if (roll < 76) return Kind::Appointment;
  if (roll < 85) return Kind::Task;
  if (roll < 91) return Kind::Journal;
  return Kind::Note;
}

// One family: an item and the copies made from it, written and entered in the manifest.
class Generator {
 public:
  Generator(Stores& stores, Manifest& manifest, uint64_t seed)
      : stores_(stores), manifest_(manifest), random_(seed) {}

  // Returns how many items the family made: at least 1 while remaining is at least 1, and never
  // more than remaining, so the loop in main ends at exactly the requested count. The order of
  // draws on random_ fixes the output for a seed; adding or reordering a draw changes every later
  // item.
  int WriteFamily(int remaining) {
    const Kind kind = PickKind(random_);
    const QString family = QStringLiteral("%1-%2")
                               .arg(QLatin1String(KindName(kind)))
                               .arg(++families_, 6, 10, QLatin1Char('0'));
    latin1Only_ = random_.Chance(40);
    MakeContent(kind);
    const int roll = random_.Below(100);
    // 55 in 100 families are a single item, and with one item left no group can fit.
    if (roll < 55 || remaining < 2) {
      const std::vector<int> folders = stores_.FoldersOf(random_.Chance(75) ? 0 : 1, kind, true);
      Emit(kind, folders[size_t(random_.Below(int(folders.size())))], Copy::Unique, {}, family, {});
      return 1;
    }
    // A near-miss needs one of the top 12 rolls and room for at least two members plus itself.
    const bool nearMiss = roll >= 88 && remaining >= 3;
    // Between 2 and 4 members, less the slot kept for the near-miss. With remaining 3 and a
    // near-miss, min(2..4, 2) gives 2 members, and the near-miss makes 3.
    int size = std::min(2 + random_.Below(3), remaining - (nearMiss ? 1 : 0));
    const int store = random_.Chance(70) ? 0 : 1;
    const int placement = random_.Below(100);
    // A split needs 4 members: members 2 and 3 go to the other store, and because the group name
    // carries the store number they form a second group, family@2 beside family@1.
    const bool split = placement >= 80 && size >= 4;
    // With sameFolder every member in the family's store lands in home; otherwise only the
    // original does, and the rest each pick a folder of their store.
    const bool sameFolder = placement < 40;
    const std::vector<int> kindFolders = stores_.FoldersOf(store, kind, false);
    const int home = kindFolders[size_t(random_.Below(int(kindFolders.size())))];
    const std::vector<Copy> copies = CopyKinds(kind, latin1Possible_);
    for (int member = 0; member < size; ++member) {
      const int memberStore = split && member >= size / 2 ? 1 - store : store;
      const QString group = family + QStringLiteral("@%1").arg(memberStore + 1);
      const std::vector<int> folders = stores_.FoldersOf(memberStore, kind, false);
      const int folder = (memberStore == store && (member == 0 || sameFolder))
                             ? home
                             : folders[size_t(random_.Below(int(folders.size())))];
      // The original is written as made; each later member draws one of the variations allowed for
      // this kind and content.
      const Copy copy = member == 0 ? Copy::Original : random_.Pick(copies);
      Emit(kind, folder, copy, group, family, {});
    }
    if (nearMiss) {
      // The near-miss sits in the original's folder with no group of its own, and it names the
      // group it must not join: the one in the family's first store.
      Emit(kind, home, Copy::NearMiss, {}, family, family + QStringLiteral("@%1").arg(store + 1));
      ++size;
    }
    return size;
  }

 private:
  // serial_ counts families, so every copy of a family shares one content and one date. Dates step
  // 797 seconds per family plus up to 599 seconds of jitter: the third family falls between
  // 08:39:51 and 08:49:50 UTC on the first day of 2023.
  void MakeContent(Kind kind) {
    ++serial_;
    date_ = QDateTime(QDate(2023, 1, 1), QTime(8, 0), Qt::UTC)
                .addSecs(qint64(serial_) * 797 + random_.Below(600));
    switch (kind) {
      case Kind::Mail:
      case Kind::Note:
        mail_ = MakeMail(random_, date_, kind == Kind::Note, latin1Only_, serial_);
        latin1Possible_ = FitsLatin1(mail_);
        break;
      case Kind::Contact:
        contact_ = MakeContact(random_, latin1Only_, serial_);
        latin1Possible_ = FitsLatin1(contact_);
        break;
      default:
        calendar_ = MakeCalendar(random_, kind, serial_);
        // Calendar content is always marked as not fitting ISO-8859-1.
        latin1Possible_ = false;
        break;
    }
  }

  // Every item is made, also one its folder does not take (mbox has no contacts), so that
  // the same seed gives the same items in every format.
  void Emit(Kind kind, int folderIndex, Copy copy, const QString& group, const QString& family,
            const QString& nearMissOf) {
    const Folder& folder = stores_.folders()[size_t(folderIndex)];
    // files_ counts before the written check, so file numbers stay the same in every format even
    // when items are left out.
    ++files_;
    WrittenItem written;
    switch (kind) {
      case Kind::Mail:
      case Kind::Note: {
        // Vary runs once per copy, so each copy gets its own random variation of the family's
        // shared content.
        const QByteArray bytes = WriteMessage(Vary(mail_, copy, random_), copy);
        const bool inNew = kind == Kind::Mail && random_.Chance(10);
        // 15 in 100 are replied and seen, then 10 in 100 of the rest are flagged and seen, and the
        // remainder are only seen; the second Chance is drawn only when the first fails.
        const char* flags = random_.Chance(15) ? "RS" : random_.Chance(10) ? "FS" : "S";
        // An item whose folder is not written gets no file and no manifest entry, but the draws
        // above have already been taken.
        if (!folder.written) return;
        written = stores_.WriteMessage(folder, bytes, date_, inNew, files_, flags);
        break;
      }
      case Kind::Contact: {
        const QByteArray bytes = WriteVCard(Vary(contact_, copy, random_), copy);
        if (!folder.written) return;
        written = stores_.WriteLoose(
            folder, QStringLiteral("contact-%1.vcf").arg(files_, 7, 10, QLatin1Char('0')), bytes,
            date_);
        break;
      }
      default: {
        const QByteArray bytes = WriteICalendar(Vary(calendar_, copy, random_), copy);
        if (!folder.written) return;
        written = stores_.WriteLoose(folder,
                                     QStringLiteral("%1-%2.ics")
                                         .arg(QLatin1String(KindName(kind)))
                                         .arg(files_, 7, 10, QLatin1Char('0')),
                                     bytes, date_);
        break;
      }
    }
    manifest_.Add({&folder, written, kind, MessageClassOf(kind), group, family, copy, nearMissOf});
  }

  Stores& stores_;
  Manifest& manifest_;
  Random random_;
  int families_ = 0;
  int serial_ = 0;
  int files_ = 0;
  bool latin1Only_ = false;
  bool latin1Possible_ = false;
  QDateTime date_;
  MailContent mail_;
  ContactContent contact_;
  CalendarContent calendar_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    // arguments() starts with the program name, which ParseOptions skips by starting at index 1.
    const Options options = ParseOptions(app.arguments());
    if (options.help) {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
    // Made absolute before anything is written, so the stores, profile and manifest all name one
    // folder.
    const QString out = QDir(options.out).absolutePath();
    PrepareOutput(out);
    Stores stores(out, options.format);
    Manifest manifest(out + QStringLiteral("/manifest.json"), options.seed, options.items,
                      options.format);
    Generator generator(stores, manifest, options.seed);
    // made grows by what each family emitted, including items an mbox store leaves out, so
    // manifest.Written() can be lower than --items.
    for (int made = 0; made < options.items;) made += generator.WriteFamily(options.items - made);
    if (options.format == Format::Mbox) {
      // A message in an mbox file is named by the provider, not by a file name of its own.
      const QHash<QString, QString> ids = ListEntryIds(out);
      // A place the provider did not list maps to an empty string, because QHash::value returns a
      // default-constructed value.
      manifest.Finish([&ids](const QString& place) { return ids.value(place); });
    } else {
      manifest.Finish();
    }
    std::printf("%d items written to %s\n", manifest.Written(), qPrintable(out));
    return 0;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quillow-sample-store: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillow-sample-store: %s\n", e.what());
    return 1;
  }
}
