// Jam files: the game's texture files in GAMEJAMS, kept in a scrambled form.
// A package carries a jam unscrambled, plain or run-length packed; installing
// it writes the body to GAMEJAMS\J .$ once, expanded and scrambled on the way
// (codec/jam_codec.h), and renames that file over the jam of the entry's name.
#ifndef IXTROVE_ASSETS_JAM_H_
#define IXTROVE_ASSETS_JAM_H_

#include <cstdint>
#include <string_view>

#include "codec/jam_codec.h"
#include "journal/install_context.h"
#include "platform/file.h"
#include "platform/status.h"

namespace ixtrove {

// Copies `count` bytes from `in` to `out`, counted in chunks of 256 bytes
// (and moved many chunks at a time), and returns the number copied: `count`
// on success, otherwise the whole chunks read before a read fell short, or
// those written before a failed write; `why`, when given, then tells which
// (the write's status, or a READ failure).
std::uint32_t copy_block(File& out, File& in, std::uint32_t count, Status* why = nullptr);

// Writes the jam that `body_size` bytes of body at `in`'s position stand for
// (run-length code when `packed` is not 0) to `out` in its scrambled form,
// reading no more than the body. A failure when the body ends early (READ),
// the code ends on a marker (CHECK), or a write fails (the write's status);
// `out` may then hold part of the jam.
Status write_scrambled_jam(File& out, File& in, std::uint32_t body_size, std::uint8_t packed,
                           JamBuild build = fastest_jam_build());

// Installs one jam entry whose body (`body_size` bytes, run-length code when
// `packed` is not 0) stands at the current position of `package_stream`.
// J .$ is written once, already scrambled. Prints one dot after J .$ is
// opened, two once it is filled, scrambled and closed, and one after the
// rename. On failure J .$ is deleted and the game's jam keeps its old
// contents; the result tells why.
Status install_jam(const InstallContext& context, File& package_stream, std::string_view name,
                   std::string_view game_dir, std::uint32_t body_size, std::uint8_t packed);

}  // namespace ixtrove

#endif  // IXTROVE_ASSETS_JAM_H_
