#include "pack/pack_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <string_view>

#include "assets/jam.h"
#include "pack/pack_installer.h"
#include "pack/pack_manifest.h"
#include "platform/file.h"
#include "platform/platform.h"

#ifndef IXTROVE_VERSION
#define IXTROVE_VERSION "unknown"
#endif
#ifndef IXTROVE_STUB_DIR_FROM_BIN
#define IXTROVE_STUB_DIR_FROM_BIN "../share/ixtrove"
#endif

namespace ixtrove {

namespace {

#ifdef _WIN32
constexpr const char* STUB_FILE_NAME = "ixtrove.exe";
#else
constexpr const char* STUB_FILE_NAME = "ixtrove";
#endif
// --stub windows: the Windows installer installed beside the tool's own.
constexpr std::string_view WINDOWS_STUB = "windows";

// Writes `bytes` to a file beside `path` and renames it over `path` once it
// is complete and executable; on any failure the partial file is removed.
bool write_installer_file(const std::string& path, const ByteString& bytes, std::string& error) {
  const std::string temporary = path + ".part";
  File file = File::open_native(temporary, "wb");
  if (!file) {
    error = path + ": cannot write " + temporary;
    return false;
  }
  const bool written = file.write(bytes.data(), bytes.size()) && file.close();
  if (written && make_executable(temporary) && replace_native_file(temporary, path)) return true;
  file.close();
  remove_native_file(temporary);
  error = path + (written ? ": cannot put the installer in place" : ": cannot write the installer");
  return false;
}

std::string entries_text(std::size_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

// A table of text cells with one alignment per column.
void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& right_aligned) {
  std::vector<std::size_t> widths(right_aligned.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string padding(widths[i] - row[i].size(), ' ');
      if (i > 0) line += "  ";
      line += right_aligned[i] ? padding + row[i] : row[i] + padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

void print_message(std::ostream& out, const PackageIndex& index) {
  if (index.message_length == 0) {
    out << "no message\n";
    return;
  }
  out << "message (" << index.message_length << (index.message_length == 1 ? " byte" : " bytes") << "):\n";
  // Shown as the installer shows it: up to its first zero byte.
  const auto begin = index.message.begin();
  const auto end = std::find(begin, index.message.end(), 0);
  std::string text(begin, end);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    std::string line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (stop == text.size() && line.empty() && start > 0) break;  // the text's final line end
    out << (line.empty() ? "" : "  ") << line << '\n';
    start = stop + 1;
  }
}

std::string entry_text(const PackageItem& item) {
  switch (item.kind) {
    case SECTION_COCKPITS:
      return item.detail == 0 ? "high detail (CPITHI.PCX)" : "low detail (CPITLOW.PCX)";
    case SECTION_SOUND_EFFECTS: {
      std::string slot = std::to_string(item.sample_number);
      return "slot " + std::string(slot.size() < 2 ? "0" : "") + slot;
    }
    case SECTION_CAR_DRIVER_DATA:
    case SECTION_GAME_SETTINGS:
      return "";
    default:
      return printable(item.name);
  }
}

}  // namespace

std::string default_stub_path() {
  const std::string running = running_executable_path();
  if (running.empty()) return {};
  return (std::filesystem::path(running).parent_path() / STUB_FILE_NAME).string();
}

std::string windows_stub_path() {
  const std::string running = running_executable_path();
  if (running.empty()) return {};
  return (std::filesystem::path(running).parent_path() / IXTROVE_STUB_DIR_FROM_BIN / "windows" / "ixtrove.exe")
      .lexically_normal()
      .string();
}

bool build_installer(const std::string& manifest_path, const std::string& output_path, const std::string& stub_path,
                     std::ostream& out, std::ostream& err) {
  PackageContents contents;
  std::vector<std::string> errors;
  if (!read_manifest(manifest_path, contents, errors)) {
    for (const std::string& error : errors) err << error << '\n';
    return false;
  }
  const bool windows = stub_path == WINDOWS_STUB;
  const std::string stub = stub_path.empty() ? default_stub_path() : windows ? windows_stub_path() : stub_path;
  ByteString bytes;
  if (stub.empty() || !read_whole_file(stub, bytes)) {
    if (stub_path.empty()) {
      err << "cannot find the installer executable " << STUB_FILE_NAME << " beside ixtrove-pack"
          << (stub.empty() ? "" : " (" + stub + ")") << "; name one with --stub\n";
    } else if (windows) {
      err << "cannot find the Windows installer executable" << (stub.empty() ? "" : " " + stub)
          << "; install one (configure with -DIXTROVE_WINDOWS_STUB=PATH) or name it with --stub\n";
    } else {
      err << stub << ": cannot read the installer executable\n";
    }
    return false;
  }
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    err << stub << ": the installer executable is larger than 2 GiB\n";
    return false;
  }
  const std::size_t stub_size = bytes.size();
  std::string error;
  if (!write_package(contents, static_cast<std::uint32_t>(stub_size), bytes, error)) {
    err << manifest_path << ": " << error << '\n';
    return false;
  }
  if (!write_installer_file(output_path, bytes, error)) {
    err << error << '\n';
    return false;
  }
  std::size_t entries = (contents.car_driver_data ? 1 : 0) + (contents.game_settings ? 1 : 0) +
                        contents.car_jams.size() + (contents.helmet_jam ? 1 : 0) + contents.wheel_jams.size() +
                        contents.other_jams.size() + contents.cockpits.size() + contents.sound_effects.size();
  out << output_path << ": " << bytes.size() << " bytes, " << entries_text(entries) << " in a package of "
      << (bytes.size() - stub_size) << " bytes behind an installer of " << stub_size << " bytes\n";
  return true;
}

bool list_installer(const std::string& installer_path, bool offsets, std::ostream& out, std::ostream& err) {
  File file;
  PackageIndex index;
  std::string error;
  if (!open_installer(installer_path, file, index, error)) {
    err << error << '\n';
    return false;
  }
  print_message(out, index);
  out << '\n';

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"kind", "entry", "stored", "expanded", "form"});
  if (offsets) {
    rows.front().push_back("header at");
    rows.front().push_back("body at");
  }
  for (const PackageItem& item : index.items) {
    std::uint64_t stored = item.body_size;
    if (item.kind == SECTION_COCKPITS) stored += COCKPIT_TABLES_SIZE;
    std::string expanded = std::to_string(stored);
    std::string form = item.packed != 0 ? "packed" : "plain";
    if (item.packed != 0) {
      ByteString code;
      ByteString bytes;
      if (!read_item_body(file, item, code)) {
        err << installer_path << ": cannot read " << item_label(item) << '\n';
        return false;
      }
      expanded = expand_runs_bytes(code, bytes) ? std::to_string(bytes.size()) : "damaged";
      if (item.packed != 1) form += " (flag " + std::to_string(item.packed) + ")";
    }
    if (item.tag != 0) form += ", tag " + std::to_string(item.tag);
    rows.push_back({item_label(item), entry_text(item), std::to_string(stored), expanded, form});
    if (offsets) {
      const bool has_header = section_has_entries(item.kind);
      rows.back().push_back(has_header ? std::to_string(item.start) : "-");
      rows.back().push_back(std::to_string(item.body_start));
    }
  }
  print_table(out, rows, {false, false, true, true, false, true, true});
  out << '\n'
      << entries_text(index.items.size()) << " in a package of " << (index.file_size - index.package_offset)
      << " bytes at " << index.package_offset << '\n';
  return true;
}

bool verify_installer(const std::string& installer_path, std::ostream& out, std::ostream& err) {
  File file = File::open_native(installer_path, "rb");
  if (!file) {
    err << installer_path << ": cannot open\n";
    return false;
  }
  PackageIndex index;
  PackageDamage damage;
  if (!index_package(file, index, damage)) {
    out << installer_path << ": damaged: " << damage_text(damage) << '\n';
    return false;
  }
  std::vector<InstallFault> faults;
  if (!find_install_faults(file, index, faults)) {
    err << installer_path << ": cannot read a jam body\n";
    return false;
  }
  for (const InstallFault& fault : faults) {
    out << installer_path << ": " << fault.where << ", at offset " << fault.offset << ": " << fault.what << '\n';
  }
  if (!faults.empty()) return false;
  out << installer_path << ": intact, " << entries_text(index.items.size()) << " in a package of "
      << (index.file_size - index.package_offset) << " bytes at " << index.package_offset << '\n';
  return true;
}

int run_pack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Builds, lists, checks and unpacks Ixtrove add-on installers.", "ixtrove-pack"};
  app.set_version_flag("--version", std::string("ixtrove-pack ") + IXTROVE_VERSION);
  app.require_subcommand(1);

  std::string manifest;
  std::string output;
  std::string stub;
  std::string installer;
  std::string directory;
  bool offsets = false;

  CLI::App* build = app.add_subcommand("build", "Build an installer file from a manifest");
  build->add_option("MANIFEST", manifest, "The add-on's manifest (TOML)")->required();
  build->add_option("-o,--output", output, "The installer file to write")->required();
  build->add_option("--stub", stub,
                    "The installer executable to put in front (default: ixtrove beside this tool; "
                    "windows: the installed Windows one)");

  CLI::App* list = app.add_subcommand("list", "List the message and every entry of an installer");
  list->add_option("INSTALLER", installer, "The installer file")->required();
  list->add_flag("--offsets", offsets, "Also show where each entry's header and body stand");

  CLI::App* verify = app.add_subcommand("verify", "Check an installer's package; exit 1 when it is damaged");
  verify->add_option("INSTALLER", installer, "The installer file")->required();

  CLI::App* extract = app.add_subcommand("extract", "Write every body and a manifest that builds the same package");
  extract->add_option("INSTALLER", installer, "The installer file")->required();
  extract->add_option("DIR", directory, "The directory to write into (created when missing)")->required();

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  if (argv.empty()) argv.push_back("ixtrove-pack");
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    return app.exit(error, out, err) == 0 ? 0 : 1;
  }

  bool ok = false;
  if (build->parsed()) ok = build_installer(manifest, output, stub, out, err);
  if (list->parsed()) ok = list_installer(installer, offsets, out, err);
  if (verify->parsed()) ok = verify_installer(installer, out, err);
  if (extract->parsed()) ok = extract_installer(installer, directory, out, err);
  return ok ? 0 : 1;
}

}  // namespace ixtrove
