#pragma once
// The settings folder and the routines that keep the field checklists and the results
// tree's column widths in the settings file.
#include <QString>

class FormStorage;
class LogFile;
class QHeaderView;
class QListWidget;
class QTreeView;
class XmlStorage;

// ~/.config/Vornex/<appName>: the user's application-data folder, "Vornex", the program.
QString SettingsFolder(const QString& appName);

// Creates the folder (with its parents) and binds error.log, with automatic saving, and
// config.xml in it. A folder that cannot be created is not reported here: the later
// writes of both files fail, and those failures are reported where they happen.
void CreateConfigFiles(const QString& folder, LogFile& logFile, XmlStorage& storage);

// Check states of a field checklist under "CLB\<box name>\Item<N>"; an item with no
// stored value keeps its current state.
void LoadCheckList(QListWidget* box, FormStorage& storage);
void SaveCheckList(QListWidget* box, FormStorage& storage);

// Column widths under "<tree name>\Column<N>Width"; a column with no stored value keeps
// its current width.
void ReadColumnWidth(QTreeView* tree, FormStorage& storage);
void WriteColumnWidth(QTreeView* tree, FormStorage& storage);
void ReadColumnWidth(QHeaderView* header, const QString& treeName, FormStorage& storage);
void WriteColumnWidth(QHeaderView* header, const QString& treeName, FormStorage& storage);
