#pragma once

#include <cstddef>
#include <cstdint>

#include "scsi_task.h"

namespace korvane::platform {

// Copies sense data into fixed format (70h/71h). Descriptor-format sense
// (72h/73h) is converted: key, ASC, ASCQ, the information and
// command-specific information fields, the field replaceable unit code, the
// sense-key specific bytes and the stream-command and block-command bits
// (FILEMARK, EOM, ILI) land where fixed format has them.
SenseBuffer toFixedSense(const std::uint8_t *sense, std::size_t length);

}  // namespace korvane::platform
