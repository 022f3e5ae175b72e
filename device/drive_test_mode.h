#pragma once

// The kind of drive test that is running.
enum class DriveTestMode { hostValidation, runTest, fullWrite, headFaultSequence };
