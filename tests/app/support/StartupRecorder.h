#pragma once
// Start-up services for tests: instead of showing the failure message or starting the
// companion program, they record what the window asked for.
#include <QString>
#include <QStringList>
#include <memory>

#include "Startup.h"

struct StartupRecord {
  QStringList messages;
  QStringList startedPrograms;
};

// Services that pretend the program runs as <folder>/<fileName> and record the failure
// path's requests into *record.
TStartupServices RecordingServices(const QString& executablePath,
                                   const std::shared_ptr<StartupRecord>& record);

// The test's own temporary folder (the sandbox of tests/isolated.sh).
QString SandboxFolder();
