#pragma once
// What the long operations read from the window at each use, and the callbacks they drive
// it through. The window implements both over its controls; tests and benchmarks implement
// them directly. Nothing here is cached by the callers: a setting changed while a search
// runs takes effect from the next item on.
#include <QString>

#include "Catalogue.h"

class TSearchSettings {
 public:
  virtual ~TSearchSettings() = default;
  // Index of the "Search Mode" radio group: 0 "Detailed", 1 "Fast".
  virtual int SearchMode() const = 0;
  // "Search for same folder duplicates".
  virtual bool SameFolder() const = 0;
  // Whether entry `position` of the kind's check list is ticked.
  virtual bool EntryTicked(TItemKind kind, int position) const = 0;
  virtual bool OmitSignatures() const = 0;
  // The comma text of the signature list.
  virtual QString SignaturesText() const = 0;
  // Index of the "Mark as Duplicates" radio group.
  virtual int MarkRule() const = 0;

  // The entries of the kind's check list, in list order.
  const TCheckList& Entries(TItemKind kind) const { return CheckListOf(kind); }
};

class TRunCallbacks {
 public:
  virtual ~TRunCallbacks() = default;
  // Lets the window handle pending events (repaint, clicks on "Cancel").
  virtual void ProcessEvents() = 0;
  // Whether the next ProcessEvents will handle events (a window pumps at most once per
  // frame): the search closes its update bracket of the results tree only then.
  virtual bool EventsDue() const { return true; }
  // The Cancel flag: set by the "Cancel" button, cleared when an operation starts.
  virtual bool Cancelled() const = 0;
  virtual void SetCancelled(bool cancelled) = 0;
  // A plain message box with an OK button.
  virtual void ShowMessage(const QString& text) = 0;
  // The second status-bar panel.
  virtual void SetStatusText(const QString& text) = 0;
  virtual void SetProgress(int position, int maximum) = 0;
  virtual void StepProgress() = 0;
  // The footer hint line (simple markup).
  virtual void SetHint(const QString& text) = 0;
  // A long operation starts (true) or has ended (false): while it runs "Search" and
  // "Remove" are disabled and the progress bar shows over the first status panel, widened
  // to 400 pixels; after it the panel is 0 wide and the bar hidden.
  virtual void SetOperationRunning(bool running) {}
  // Switches the main page to "Search Results".
  virtual void ShowSearchResults() {}
  // A confirmation box with the buttons Yes and No; true only for Yes. Without a window to
  // ask, nothing is confirmed.
  virtual bool Confirm(const QString& text) { return false; }
  // A line for the program's log (error.log under the window): what a run left out and
  // why. Without a log, nothing.
  virtual void Log(const QString& text) {}
};

// The action of "Remove Duplicates by". Merge is also what a run does when none of the
// four radio buttons is selected.
enum class TRemovalAction { Delete, MoveToFolder, ChangeSubject, Merge };

// The removal settings, read afresh for every item that a removal handles.
class TRemovalSettings {
 public:
  virtual ~TRemovalSettings() = default;
  // The first selected of "Deleting", "Moving to Folder" and "Adding Subject Prefix", in
  // that order; Merge when none of them is.
  virtual TRemovalAction RemovalAction() const = 0;
  // The text of ChangeSubjectEdit, used as typed.
  virtual QString SubjectPrefix() const = 0;
  // The stored move target (MoveFolderEntryID, MoveFolderStoreID); empty when none was
  // ever chosen.
  virtual QString MoveFolderEntryID() const = 0;
  virtual QString MoveFolderStoreID() const = 0;
};

// Removal settings held in memory, first-start values unless changed.
class TPlainRemovalSettings : public TRemovalSettings {
 public:
  TRemovalAction RemovalAction() const override { return action; }
  QString SubjectPrefix() const override { return subjectPrefix; }
  QString MoveFolderEntryID() const override { return moveFolderEntryID; }
  QString MoveFolderStoreID() const override { return moveFolderStoreID; }

  TRemovalAction action = TRemovalAction::Delete;
  QString subjectPrefix = QStringLiteral("***DUPLICATE***");
  QString moveFolderEntryID;
  QString moveFolderStoreID;
};

// Settings held in memory, first-start values unless changed.
class TPlainSearchSettings : public TSearchSettings {
 public:
  int SearchMode() const override { return searchMode; }
  bool SameFolder() const override { return sameFolder; }
  bool EntryTicked(TItemKind kind, int position) const override {
    return ticks.Ticked(kind, position);
  }
  bool OmitSignatures() const override { return omitSignatures; }
  QString SignaturesText() const override { return signaturesText; }
  int MarkRule() const override { return markRule; }

  int searchMode = 0;
  bool sameFolder = false;
  TFieldTicks ticks;
  bool omitSignatures = OmitSignaturesAtFirstStart;
  QString signaturesText = DefaultSignaturesText();
  int markRule = 0;
};
