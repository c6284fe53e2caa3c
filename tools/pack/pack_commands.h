// The commands of ixtrove-pack, the add-on author's tool: build an installer
// from a manifest, list it, verify it, and extract it into a manifest that
// builds the same package again. Every command writes its findings to `out`
// and its errors to `err`.
#ifndef IXTROVE_TOOLS_PACK_PACK_COMMANDS_H_
#define IXTROVE_TOOLS_PACK_PACK_COMMANDS_H_

#include <ostream>
#include <string>
#include <vector>

namespace ixtrove {

// Writes the installer file: the stub executable, the package of the
// manifest, its digest block and the trailer, with its run bit set, holding
// one body at a time. The file is written beside `output` under another name
// and renamed over it once complete, so a failed build leaves no half
// installer behind. Refused: an output that is the manifest, one of its
// files or the stub, and a stub that is no executable or already carries a
// package.
bool build_installer(const std::string& manifest_path, const std::string& output_path, const std::string& stub_path,
                     std::ostream& out, std::ostream& err);

// The message and every entry of every section, and whether the package
// carries a digest; `offsets` adds where each entry's header and body stand
// in the file; `json` prints all of it as one JSON object.
bool list_installer(const std::string& installer_path, bool offsets, bool json, std::ostream& out, std::ostream& err);

// Checks the container and what the installer would refuse at install time.
// False when the installer is damaged or would refuse an entry.
bool verify_installer(const std::string& installer_path, std::ostream& out, std::ostream& err);

// Every body as a file under `directory` and a manifest.toml there that
// builds the same package again; `plain` writes jams unscrambled. A directory
// that exists and is not empty is refused unless `force`. False when the
// files cannot be written, or when the manifest would not rebuild the
// package byte for byte (the files are written all the same).
bool extract_installer(const std::string& installer_path, const std::string& directory, bool plain, bool force,
                       std::ostream& out, std::ostream& err);

// Converts a jam between the game's scrambled form and plain bytes (the
// conversion is its own inverse). The output may not be the input.
bool convert_jam(const std::string& input_path, const std::string& output_path, std::ostream& out, std::ostream& err);

// The installer executable that build uses by default, the one players get:
// ixtrove beside the running program when it is installed, and in the build
// tree it runs from, that tree's shipped build (stub/src/ixtrove), never
// the test build beside the tool. Empty, with `why_none` set, when there is
// none to take.
std::string default_stub_path(std::string& why_none);

// The installer executable for Windows that `--stub windows` names:
// share/ixtrove/windows/ixtrove.exe of the installation the tool runs from,
// or in the build tree, the one named by IXTROVE_WINDOWS_STUB when the tree
// was configured ("" when none was).
std::string windows_stub_path();

// The command line: args[0] is the program's name. Returns the exit code:
// 0 on success, 1 for damaged or refused input, 2 for a wrong command line.
int run_pack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_PACK_COMMANDS_H_
