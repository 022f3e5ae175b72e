// Diagnostic and vendor log pages read by korvane-ltocheck.
#include "log_pages.h"

namespace korvane::sim {

void registerDiagnosticLogPages(LogPageTable &)
{
}

}  // namespace korvane::sim
