#pragma once
// Keeps a window's placement and a list of its controls' properties in an XmlStorage,
// under the window's own section: the storage path "%FORM_NAME%\" resolves to the
// window's objectName and "\". Once attached to a window it restores them when the window
// is first shown (before the window's own show handling) and saves them when it is asked
// to close (before its own close handling). The program's own keys go through its typed
// reads and writes, which put the same section in front.
//
// A stored property is "Component.Property" (e.g. "SearchMode.ItemIndex"), the component
// found by objectName in the window's object tree:
//   Checked    check boxes and radio buttons (booleans)
//   Text       line edits and plain text edits (strings)
//   ItemIndex  a radio group: a widget with an itemIndex property, a combo box, a
//              QButtonGroup, or a widget whose radio buttons are counted in child order
//   Left, Top  a splitter: the position of its first handle; other widgets: their position
//   Width, Height  a pane of a splitter: its size there; other widgets: their size
// Any other property name is read and written as the Qt property of the same name with a
// lower-case first letter.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

#include "CheckedFolders.h"  // TKeyValueStorage

class QWidget;
class XmlStorage;

class FormStorage : public QObject, public TKeyValueStorage {
  Q_OBJECT
 public:
  using ErrorHandler = std::function<void(QObject* sender, std::exception_ptr error)>;

  explicit FormStorage(XmlStorage& storage, QObject* parent = nullptr);

  XmlStorage& Storage() const { return storage_; }
  void SetStoragePath(const QString& path) { storagePath_ = path; }
  QString StoragePath() const { return storagePath_; }
  // The storage path with %FORM_NAME% resolved, e.g. "MainForm\".
  QString FormPath() const;

  QStringList StoredProps;

  // Restores on the first show and saves on every close request of the window. Failures
  // of these automatic steps go to the error handler (by default a warning), so the
  // window's own show and close handling still runs.
  void Attach(QWidget* form);
  QWidget* Form() const { return form_; }
  void SetErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }

  void RestoreFormPlacement();  // placement first, then the stored properties
  void SaveFormPlacement();
  // For the window's destruction: saves unless a close request saved already.
  void SaveIfNotSaved();
  bool Restored() const { return restored_; }
  bool Saved() const { return saved_; }

  bool ReadBoolean(const QString& key, bool defaultValue);
  int ReadInteger(const QString& key, int defaultValue);
  QString ReadString(const QString& key, const QString& defaultValue) override;
  void WriteBoolean(const QString& key, bool value);
  void WriteInteger(const QString& key, int value);
  void WriteString(const QString& key, const QString& value) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString Key(const QString& key) const { return FormPath() + key; }
  void RestorePlacement();
  void SavePlacement();
  void RestoreProperty(const QString& storedProp);
  void SaveProperty(const QString& storedProp);
  void Guarded(const std::function<void()>& step);

  XmlStorage& storage_;
  QString storagePath_ = QStringLiteral("%FORM_NAME%\\");
  QPointer<QWidget> form_;
  ErrorHandler errorHandler_;
  bool restored_ = false;
  bool saved_ = false;
};
