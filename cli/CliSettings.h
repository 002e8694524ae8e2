#pragma once
// The settings of a command run: every option that is not given takes the value the
// window saved in its settings file, else the first-start value. The settings file is
// only ever read.
#include <QString>

#include "CliOptions.h"
#include "SearchSettings.h"

// The window's settings file: <config folder>/Vornex/Quillow for Outlook/config.xml.
QString WindowSettingsFile();

// Search settings from the window's file and the options.
void FillSearchSettings(TPlainSearchSettings& settings, const TCliOptions& options);
// Removal settings from the window's file and the options; the move target is left to the
// caller (a folder path must be looked up in the session).
void FillRemovalSettings(TPlainRemovalSettings& settings, const TCliOptions& options);
