#pragma once
// The window's side of the folder tree: the settings it keeps its ticks in, the hourglass
// and the hint line it drives, and the key handler of its view.
#include <QObject>
#include <QPointer>
#include <functional>

#include "FoldersVST.h"

class FormStorage;
#include <QLabel>

// The form storage as the folder tree reads and writes it: keys resolved below the
// window's section. Reads the window's storage field at each use, since the window binds
// its settings only while it is being created.
class TFormStorageKeys : public TKeyValueStorage {
 public:
  explicit TFormStorageKeys(FormStorage* const& storage) : storage_(storage) {}
  QString ReadString(const QString& key, const QString& defaultValue) override;
  void WriteString(const QString& key, const QString& value) override;

 private:
  FormStorage& Storage() const;
  FormStorage* const& storage_;
};

// Hourglass through the application's override cursor; hints on the window's hint line.
class TWindowFolders : public TFoldersWindow {
 public:
  explicit TWindowFolders(QLabel* hints) : hints_(hints) {}
  void ShowHourglass() override;
  void RestoreCursor() override;
  void SetHint(const QString& text) override;

 private:
  QPointer<QLabel> hints_;
};

// Hands every key pressed in the watched widget to `handler` first; the key is not
// consumed, so the widget's own keys still work.
class TKeyDownFilter : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(int key, Qt::KeyboardModifiers shift)>;
  TKeyDownFilter(Handler handler, QObject* parent)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handler handler_;
};
