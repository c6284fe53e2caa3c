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
// manifest and the trailer, with its run bit set. The file is written beside
// `output` under another name and renamed over it once complete, so a failed
// build leaves no half installer behind.
bool build_installer(const std::string& manifest_path, const std::string& output_path, const std::string& stub_path,
                     std::ostream& out, std::ostream& err);

// The message and every entry of every section; `offsets` adds where each
// entry's header and body stand in the file.
bool list_installer(const std::string& installer_path, bool offsets, std::ostream& out, std::ostream& err);

// Checks the container and what the installer would refuse at install time.
// False when the installer is damaged or would refuse an entry.
bool verify_installer(const std::string& installer_path, std::ostream& out, std::ostream& err);

// Every body as a file under `directory` and a manifest.toml there that
// builds the same package again. False when the files cannot be written, or
// when the manifest would not rebuild the package byte for byte (the files
// are written all the same).
bool extract_installer(const std::string& installer_path, const std::string& directory, std::ostream& out,
                       std::ostream& err);

// The installer executable that build uses by default: ixtrove beside the
// running program.
std::string default_stub_path();

// The installer executable for Windows that `--stub windows` names:
// share/ixtrove/windows/ixtrove.exe of the installation the tool runs from.
std::string windows_stub_path();

// The command line: args[0] is the program's name. Returns the exit code:
// 0 on success, 1 on any error.
int run_pack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_PACK_COMMANDS_H_
