/*
 * Builds the settings of a command run. Each option given on the command line wins; otherwise the
 * value comes from the window's XML settings file, which TWindowSettings opens read-only and reads
 * under the window's section, and otherwise from the default passed with the read. Field ticks are
 * read from the file first, and each --field selection then replaces the ticks of its own kind.
 * The move folder IDs always come from the file here and may be replaced later by the caller.
 */
#include "CliSettings.h"

#include <QStandardPaths>

#include "Removal.h"
#include "config/ConfigKeys.h"
#include "config/XmlStorage.h"

namespace {

// The window keeps its values below its own section of the file.
QString FormKey(const QString& name) {
  // Example: "SearchMode.ItemIndex" becomes the key kFormName + "\SearchMode.ItemIndex".
  return ConfigKeys::kFormName + QLatin1Char('\\') + name;
}

class TWindowSettings {
 public:
  TWindowSettings() {
    // Read-only, so reading the window's file never writes to it.
    storage_.SetReadOnly(true);
    storage_.SetRootName(ConfigKeys::kRootName);
    storage_.SetFileName(WindowSettingsFile());
  }
  int Integer(const QString& name, int defaultValue) {
    return storage_.ReadInteger(FormKey(name), defaultValue);
  }
  bool Boolean(const QString& name, bool defaultValue) {
    return storage_.ReadBoolean(FormKey(name), defaultValue);
  }
  QString String(const QString& name, const QString& defaultValue) {
    return storage_.ReadString(FormKey(name), defaultValue);
  }

 private:
  XmlStorage storage_;
};

void ReadFieldTicks(TWindowSettings& window, TFieldTicks& ticks) {
  for (const TCheckList& list : Catalogue())
    for (int n = 0; n < int(list.Entries.size()); ++n) {
      const QString key = ConfigKeys::CheckListKey(QLatin1String(list.CheckListName), n);
      // The tick already held is the default, so an entry the file lacks keeps the value it had.
      ticks.SetTicked(list.Kind, n, window.Boolean(key, ticks.Ticked(list.Kind, n)));
    }
}

// Exactly the named properties of the kind are ticked; the other kinds keep theirs.
void ApplyFieldSelection(const TFieldSelection& selection, TFieldTicks& ticks) {
  // Names match entries without regard to case. A name that matches no entry ticks nothing, an
  // empty list unticks every entry of the kind, and a later selection of the same kind replaces an
  // earlier one.
  const TCheckList& list = CheckListOf(selection.kind);
  for (int n = 0; n < int(list.Entries.size()); ++n) {
    bool named = false;
    for (const QString& property : selection.properties)
      named = named || property.compare(QLatin1String(list.Entries[size_t(n)].Property),
                                        Qt::CaseInsensitive) == 0;
    ticks.SetTicked(selection.kind, n, named);
  }
}

}  // namespace

QString WindowSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Vornex/Quillow for Outlook/config.xml");
}

void FillSearchSettings(TPlainSearchSettings& settings, const TCliOptions& options) {
  TWindowSettings window;
  // Any saved index other than 1 means detailed: a stored 2 gives 0. The file is read even when
  // the option is given, because value_or's argument is evaluated first.
  settings.searchMode = options.searchMode.value_or(
      window.Integer(QStringLiteral("SearchMode.ItemIndex"), 0) == 1 ? 1 : 0);
  settings.sameFolder = options.sameFolder.value_or(
      window.Boolean(QStringLiteral("SameFolderCheckBox.Checked"), false));
  // The saved rule is passed on unchecked.
  settings.markRule =
      options.rule.value_or(window.Integer(QStringLiteral("MarkAsDuplicates.ItemIndex"), 0));
  settings.omitSignatures = options.omitSignatures.value_or(
      window.Boolean(QStringLiteral("OmitSignaturesCheckBox.Checked"), OmitSignaturesAtFirstStart));
  settings.signaturesText = options.signatures.value_or(
      window.String(QStringLiteral("SignaturesCSVEdit.Text"), ConfigKeys::kDefaultSignatures));
  // The file's ticks come first, so the options can override them.
  ReadFieldTicks(window, settings.ticks);
  for (const TFieldSelection& selection : options.fields)
    ApplyFieldSelection(selection, settings.ticks);
}

void FillRemovalSettings(TPlainRemovalSettings& settings, const TCliOptions& options) {
  TWindowSettings window;
  // With nothing saved, only the delete radio reads as checked.
  settings.action = options.action.value_or(
      RemovalActionOf(window.Boolean(QStringLiteral("DeleteRadio.Checked"), true),
                      window.Boolean(QStringLiteral("MoveToFolderRadio.Checked"), false),
                      window.Boolean(QStringLiteral("ChangeSubjectRadio.Checked"), false)));
  settings.subjectPrefix = options.prefix.value_or(
      window.String(QStringLiteral("ChangeSubjectEdit.Text"), ConfigKeys::kDefaultSubjectPrefix));
  // Read from the file whatever the options say; ResolveMoveTarget replaces them when --target is
  // given.
  settings.moveFolderEntryID = window.String(ConfigKeys::kMoveFolderEntryID, QString());
  settings.moveFolderStoreID = window.String(ConfigKeys::kMoveFolderStoreID, QString());
}
