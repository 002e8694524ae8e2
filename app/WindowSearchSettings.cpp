#include "WindowSearchSettings.h"

#include <QCheckBox>
#include <QLineEdit>

#include "CheckListBox.h"
#include "MainForm.h"
#include "ui/RadioGroup.h"

int TWindowSearchSettings::SearchMode() const {
  return form_.SearchMode->ItemIndex();
}

bool TWindowSearchSettings::SameFolder() const {
  return form_.SameFolderCheckBox->isChecked();
}

// Both interfaces get the same answer, from the kind's check list.
bool TWindowSearchSettings::EntryTicked(TItemKind kind, int position) const {
  return Ticked(kind, position);
}

bool TWindowSearchSettings::OmitSignatures() const {
  return form_.OmitSignaturesCheckBox->isChecked();
}

QString TWindowSearchSettings::SignaturesText() const {
  return form_.SignaturesCSVEdit->text();
}

int TWindowSearchSettings::MarkRule() const {
  return form_.MarkAsDuplicates->ItemIndex();
}

// position indexes the kind's check list.
bool TWindowSearchSettings::Ticked(TItemKind kind, int position) const {
  return CheckList(kind)->Checked(position);
}

void TWindowSearchSettings::SetTicked(TItemKind kind, int position, bool ticked) {
  CheckList(kind)->SetChecked(position, ticked);
}

// TItemKind::Note, and any value outside the enum, fall through to NotesCheckList, so the result
// is never null.
TCheckListBox* TWindowSearchSettings::CheckList(TItemKind kind) const {
  switch (kind) {
    case TItemKind::Email:
      return form_.EmailsCheckList;
    case TItemKind::Appointment:
      return form_.CalendarCheckList;
    case TItemKind::Contact:
      return form_.ContactsCheckList;
    case TItemKind::Task:
      return form_.TasksCheckList;
    case TItemKind::Journal:
      return form_.JournalCheckList;
    case TItemKind::Note:
      break;
  }
  return form_.NotesCheckList;
}
