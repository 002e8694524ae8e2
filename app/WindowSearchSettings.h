#pragma once
// The search settings and the field check lists as the window's controls hold them. The
// long operations read them through this object at each use, so a change made while a
// search runs applies from the next item on.
#include "SearchSettings.h"

class TMainForm;
class TCheckListBox;

class TWindowSearchSettings : public TSearchSettings, public TCheckListTicks {
 public:
  explicit TWindowSearchSettings(const TMainForm& form) : form_(form) {}

  int SearchMode() const override;
  bool SameFolder() const override;
  bool EntryTicked(TItemKind kind, int position) const override;
  bool OmitSignatures() const override;
  QString SignaturesText() const override;
  int MarkRule() const override;

  bool Ticked(TItemKind kind, int position) const override;
  void SetTicked(TItemKind kind, int position, bool ticked) override;

  // The check list of an item kind.
  TCheckListBox* CheckList(TItemKind kind) const;

 private:
  const TMainForm& form_;
};
