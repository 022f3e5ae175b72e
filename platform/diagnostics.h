// Lines the platform layer writes about what happened below the SCSI task
// interface (an errno, a transport result, a refused open). The application
// routes them into its session log; without a sink they go to standard error.
#pragma once

#include <functional>
#include <string>

namespace korvane::platform {

using DiagnosticSink = std::function<void(const std::string &line)>;

// Replaces the sink for the process; an empty sink goes back to standard
// error. The sink is called from any thread.
void setDiagnosticSink(DiagnosticSink sink);

// Hands one line to the sink.
void diagnostic(const std::string &line);

}  // namespace korvane::platform
