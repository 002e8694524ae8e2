#pragma once
// What start-up needs from the platform: where the provider library lies, the running
// file's name, the failure message and the hand-over to the companion program. The
// window takes them as a set of services so that tests can watch the failure path
// instead of blocking on a message box or starting a program.
#include <QString>
#include <functional>

class QWidget;

struct TStartupServices {
  // The running executable; empty means the real one (/proc/self/exe).
  QString ExecutablePath;
  // Shows the start-up failure message (OK button only) and returns when it is closed.
  std::function<void(QWidget* owner, const QString& text)> ShowMessage;
  // Starts the companion program by file name; whether it started is not checked.
  std::function<void(const QString& fileName)> StartProgram;

  // Fills every empty member with the real platform behaviour.
  TStartupServices WithDefaults() const;
};

// Where the session's library is loaded from: "Vornex/vorre64.so" in the Common Files
// folder (<executable's folder>/../lib) when that file exists, else in the roaming
// application-data folder (~/.config), whether or not it exists there.
QString ProviderLibraryLocation(const QString& executableFolder, const QString& appDataFolder);

// The roaming application-data folder (~/.config, or $XDG_CONFIG_HOME).
QString AppDataFolder();

// Starts the program of that file name found in an absolute folder of PATH, detached and
// without a shell. The working directory is never searched. Nothing happens when no such
// program is found.
void StartProgramFromPath(const QString& fileName);

// The start-up failure message box: the application's title, the text, an OK button.
void ShowStartupMessage(QWidget* owner, const QString& text);
