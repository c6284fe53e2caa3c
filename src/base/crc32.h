// CRC-32 (the reflected polynomial 0xEDB88320 of zip and PNG; "123456789"
// gives 0xCBF43926): the check of each journal record.
#ifndef IXTROVE_BASE_CRC32_H_
#define IXTROVE_BASE_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace ixtrove {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace ixtrove

#endif  // IXTROVE_BASE_CRC32_H_
