// The run-length packer for jam bodies: the inverse of the installer's
// expand_runs.
#ifndef IXTROVE_TOOLS_PACK_RUN_LENGTH_H_
#define IXTROVE_TOOLS_PACK_RUN_LENGTH_H_

#include <cstdint>
#include <span>

#include "package/package_writer.h"

namespace ixtrove {

// Packs `data` into run-length code: a byte 0x00..0xC0 stands for itself, a
// marker 0xC1..0xFF and a value byte stand for the value repeated
// (marker - 0xC0) times. Every stretch of equal bytes gets the shortest code
// there is for it, so the whole code is as short as this code allows: runs of
// up to 63 bytes, literals for single bytes and pairs of values up to 0xC0,
// and a run of length 1 for a single value of 0xC1 or more. The same data
// always gives the same code.
ByteString pack_runs(std::span<const std::uint8_t> data);

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_RUN_LENGTH_H_
