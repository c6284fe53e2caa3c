// Reading a built installer file back: the package index and the stored
// bodies of its items, and how the tool names them.
#ifndef IXTROVE_TOOLS_PACK_PACK_INSTALLER_H_
#define IXTROVE_TOOLS_PACK_PACK_INSTALLER_H_

#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"
#include "package/package_writer.h"
#include "platform/file.h"

namespace ixtrove {

// Opens the installer at a native path and indexes its package. False with
// `error` set: "PATH: cannot open: REASON", "PATH: not an Ixtrove installer
// ..." or "PATH: damaged: ...".
bool open_installer(const std::string& path, File& file, PackageIndex& index, std::string& error);

// Whether the end of a file reads as a package's trailer and section table
// whose present rows point into the file, damaged or not.
bool looks_like_package(File& file);

// "car jams, entry 2, at offset 1234: body of 90 bytes runs past ..."
std::string damage_text(const PackageDamage& damage);

// The stored body of an item (the bitmap for a cockpit), and a cockpit's
// table block.
bool read_item_body(File& file, const PackageItem& item, ByteString& body);
bool read_cockpit_tables(File& file, const PackageItem& item, ByteString& tables);

// One problem the installer would refuse at install time, though the
// container itself is sound.
struct InstallFault {
  std::string where;  // as in PackageDamage
  std::int64_t offset = 0;
  std::string what;
};
// Jam names that are not plain names and packed jam bodies that do not
// expand. False only when a body cannot be read.
bool find_install_faults(File& file, const PackageIndex& index, std::vector<InstallFault>& faults);

// "car jam 2", "helmet jam", "cockpit 1", ...
std::string item_label(const PackageItem& item);
// Text with control bytes shown as \xNN, for names on the console.
std::string printable(std::string_view text);

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_PACK_INSTALLER_H_
