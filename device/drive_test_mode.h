#pragma once

#include <QString>
#include <optional>

#include "device/drive_types.h"

// The kind of drive test that is running.
enum class DriveTestMode { hostValidation, runTest, fullWrite, headFaultSequence };

// How long the test takes on a drive of that generation: "30–40 minutes"
// (host validation, head-fault sequence), "20–25 minutes" (run test), and
// for the full write "~6 hours" (LTO-6) to "~22 hours" (LTO-10), "up to 24
// hours" for LTO-5 and an unknown generation.
QString estimatedDuration(DriveTestMode mode, std::optional<LTOGeneration> generation);
