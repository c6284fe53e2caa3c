/*
 * Carries out the ixtrove-pack command line: run_pack parses the arguments, calls the function of
 * the chosen subcommand and turns its bool result into an exit code. Building reads the manifest,
 * picks and checks a stub executable, copies it into a temporary file, writes the package behind
 * it and renames the result into place. Listing and verifying open the installer into a
 * PackageIndex and then read bodies through the same open File. Package text stays in code page
 * 437 until it is output, where the console or the JSON printer converts it. Functions that report
 * a system error clear errno before the call and fetch the reason before any cleanup.
 */
#include "pack/pack_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/byte_order.h"
#include "base/code_page.h"
#include "codec/jam_codec.h"
#include "console/console.h"
#include "pack/pack_installer.h"
#include "pack/pack_manifest.h"
#include "package/package_digest.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/platform.h"

#ifndef IXTROVE_VERSION
// Used when the build defines no version; --version then prints "ixtrove-pack unknown".
#define IXTROVE_VERSION "unknown"
#endif
#ifndef IXTROVE_STUB_DIR_FROM_BIN
// Taken relative to the directory of the running tool, not the working directory;
// windows_stub_path adds the file's place below it.
#define IXTROVE_STUB_DIR_FROM_BIN "../share/ixtrove"
#endif
// From the tool's directory in the build tree to the tree's root, and from
// there to the installer that ships; the Windows installer named when the
// tree was configured.
#ifndef IXTROVE_BUILD_ROOT_FROM_BIN
#define IXTROVE_BUILD_ROOT_FROM_BIN ".."
#endif
#ifndef IXTROVE_SHIPPED_STUB_FROM_ROOT
#define IXTROVE_SHIPPED_STUB_FROM_ROOT ""
#endif
#ifndef IXTROVE_CONFIGURED_WINDOWS_STUB
#define IXTROVE_CONFIGURED_WINDOWS_STUB ""
#endif

namespace ixtrove {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* STUB_FILE_NAME = "ixtrove.exe";
#else
constexpr const char* STUB_FILE_NAME = "ixtrove";
#endif
// --stub windows: the Windows installer installed beside the tool's own.
constexpr std::string_view WINDOWS_STUB = "windows";

// Compares nothing itself. Both callers hold an index from a successful open_installer, so only
// the presence of digests is left to tell.
std::string digest_text(const PackageIndex& index) { return index.has_digest ? ", digests match" : ", no digest"; }

// Compares the files themselves, not their names, so "a" and "./a" or a link to it count as the
// same. A path that does not exist gives false, which is the usual answer for an output not yet
// written.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// Writes `bytes` to a file beside `path` and renames it over `path` once it
// is complete; on any failure the partial file is removed.
bool write_file_whole(const std::string& path, const ByteString& bytes, bool executable, std::ostream& err) {
  // Checked first because otherwise the whole file would be written before the rename onto a
  // directory failed.
  if (fs::is_directory(path)) {
    err << path << ": is a directory; give the file to write\n";
    return false;
  }
  const std::string temporary = path + ".part";
  // Keeps an errno left by earlier, unrelated calls from being given as the reason for this
  // failure.
  errno = 0;
  File file = File::open_native(temporary, "wb");
  if (!file) {
    err << path << ": cannot write " << temporary << ": " << system_reason() << '\n';
    return false;
  }
  errno = 0;
  // Closing is part of writing: buffered bytes may reach the disk only then, and a full disk may
  // show only there.
  const bool written = file.write(bytes.data(), bytes.size()) && file.close();
  // The executable permission is set before the rename, so the file does not appear under its
  // final name without it.
  if (written && (!executable || make_executable(temporary)) && replace_native_file(temporary, path)) return true;
  // Fetched before the cleanup below, whose own calls can change errno.
  const std::string reason = system_reason();
  // Windows refuses to delete a file that is still open, so closing comes before removing.
  file.close();
  remove_native_file(temporary);
  err << path << (written ? ": cannot put the file in place: " : ": cannot write " + temporary + ": ") << reason
      << '\n';
  return false;
}

std::string entries_text(std::size_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

// Text from the package (code page 437) as the installer shows it: on the
// program's standard output through the console, which converts it for a
// terminal and leaves it as it stands anywhere else; into any other stream
// as it stands.
void write_package_text(std::ostream& out, std::string_view text) {
  // Compares addresses: only the very std::cout object goes to the console. A string stream, as a
  // test may pass, gets the raw code page bytes.
  if (&out != &std::cout) {
    out << text;
    return;
  }
  // The console prints through C stdout, while the rest of the listing goes through std::cout.
  // Flushing one before and the other after keeps the pieces in order.
  out.flush();
  print_package_text(text);
  std::fflush(stdout);
}

// One cell of a table; `package` for text from the package.
struct Cell {
  std::string text;
  bool package = false;
};

// A table of text cells with one alignment per column. Code page 437 text
// takes one column a byte, on a terminal as well.
void print_table(std::ostream& out, const std::vector<std::vector<Cell>>& rows,
                 const std::vector<bool>& right_aligned) {
  // One width per alignment, so a row may have fewer cells than right_aligned has values but not
  // more; a longer row would write past the end of widths.
  std::vector<std::size_t> widths(right_aligned.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].text.size());
  }
  for (const auto& row : rows) {
    // Padding after the last cell that is not empty is left off.
    std::size_t last = row.size();
    while (last > 0 && row[last - 1].text.empty()) --last;
    // Padding is held back until another cell follows, so a line does not end in blanks. A
    // left-aligned "ab" in a column 5 wide leaves 3 blanks here, and the next cell adds the 2
    // between columns before all 5 are written.
    std::string pending;  // blanks not yet written
    for (std::size_t i = 0; i < last; ++i) {
      const std::string padding(widths[i] - row[i].text.size(), ' ');
      if (i > 0) pending += "  ";
      if (right_aligned[i]) pending += padding;
      out << pending;
      pending.clear();
      if (row[i].package) {
        write_package_text(out, row[i].text);
      } else {
        out << row[i].text;
      }
      if (!right_aligned[i]) pending = padding;
    }
    out << '\n';
  }
}

// The length shown is that of the stored message, closing zero included, while the lines below it
// stop at the first zero. The two can therefore differ by more than one.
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
  // The test is <= so that a message holding only its closing zero still gives one blank line. For
  // "a\r\n" the second round starts at 3, the text's size, finds an empty line and leaves through
  // the break below.
  while (start <= text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    std::string line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (stop == text.size() && line.empty() && start > 0) break;  // the text's final line end
    // Empty lines get no indent, so that the listing has no trailing blanks.
    if (!line.empty()) {
      out << "  ";
      write_package_text(out, line);
    }
    out << '\n';
    start = stop + 1;
  }
}

std::string entry_text(const PackageItem& item) {
  switch (item.kind) {
    case SECTION_COCKPITS:
      return item.detail == 0 ? "high detail (CPITHI.PCX)" : "low detail (CPITLOW.PCX)";
    case SECTION_SOUND_EFFECTS: {
      // Padded to two digits: 7 becomes "slot 07", while 12 and 100 stay as they are.
      std::string slot = std::to_string(item.sample_number);
      return "slot " + std::string(slot.size() < 2 ? "0" : "") + slot;
    }
    case SECTION_CAR_DRIVER_DATA:
    case SECTION_GAME_SETTINGS:
      return "";
    default:
      // The name is still code page 437 at this point, so list_installer has to mark the cell as
      // package text.
      return printable(item.name);
  }
}

}  // namespace

namespace {

// The root of the build tree the running tool was built in, when it runs
// from there (that tree's CMakeCache.txt stands where it did); empty for an
// installed tool.
fs::path build_tree_root() {
  // With the default "..", a tool at /w/build/tools/ixtrove-pack gives the root /w/build/. The
  // path is only normalised as text, and the error_code overload makes an unreadable or missing
  // cache file mean "not a build tree" instead of an exception.
  const std::string running = running_executable_path();
  if (running.empty()) return {};
  const fs::path root = (fs::path(running).parent_path() / IXTROVE_BUILD_ROOT_FROM_BIN).lexically_normal();
  std::error_code error;
  return fs::is_regular_file(root / "CMakeCache.txt", error) ? root : fs::path();
}

}  // namespace

// Returns an empty string when there is no installer to offer, and then why_none holds the reason
// for the caller's message. It does not check that the returned file exists; build_installer does.
std::string default_stub_path(std::string& why_none) {
  why_none.clear();
  const std::string running = running_executable_path();
  if (running.empty()) {
    why_none = "the running program's path is unknown";
    return {};
  }
  const fs::path root = build_tree_root();
  // An installed tool: the installer is expected in the same directory.
  if (root.empty()) return (fs::path(running).parent_path() / STUB_FILE_NAME).string();
  // In the build tree the installer beside the tool is the test build; the
  // one that ships is built apart.
  const std::string shipped = IXTROVE_SHIPPED_STUB_FROM_ROOT;
  if (shipped.empty()) {
    why_none =
        "this build tree makes no installer to ship (it is configured with IXTROVE_STUB off, as a sanitizer "
        "build is)";
    return {};
  }
  return (root / shipped).lexically_normal().string();
}

// Gives a path that may not exist, or an empty one, without a reason; build_installer checks it. A
// build tree answers with the configured path, an installed tool with a place below its share
// directory.
std::string windows_stub_path() {
  const std::string running = running_executable_path();
  if (running.empty()) return {};
  if (!build_tree_root().empty()) return IXTROVE_CONFIGURED_WINDOWS_STUB;
  // With the default directory, a tool in /usr/local/bin looks for
  // /usr/local/share/ixtrove/windows/ixtrove.exe.
  return (fs::path(running).parent_path() / IXTROVE_STUB_DIR_FROM_BIN / "windows" / "ixtrove.exe")
      .lexically_normal()
      .string();
}

namespace {

// Whether the bytes begin as an executable does: MZ (DOS and Windows), ELF,
// or Mach-O.
bool has_executable_magic(const std::uint8_t* bytes, std::size_t size) {
  // MZ needs two bytes and the others four, so a shorter file is judged only on the bytes that
  // were read.
  if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return true;
  if (size < 4) return false;
  // Loaded as little-endian, so each Mach-O magic is listed in both byte orders: a file that
  // begins CF FA ED FE gives 0xFEEDFACF. The last value is a universal binary, which begins CA FE
  // BA BE.
  const std::uint32_t word = load_le32(bytes);
  return (bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') || word == 0xFEEDFACE ||
         word == 0xFEEDFACF || word == 0xCEFAEDFE || word == 0xCFFAEDFE || word == 0xBEBAFECA;
}

// Whether the file holds the name of the test-only fault switch, ended by
// its zero byte: a test build of the installer.
bool carries_fault_switch(File& file) {
  // The closing zero is part of the search, so a longer string that merely begins with the
  // switch's name does not count.
  std::string marker(FAULT_SWITCH_NAME);
  marker.push_back('\0');
  std::vector<char> buffer(1 << 20);
  std::string carried;  // the end of the previous piece
  while (true) {
    const std::size_t got = file.read(buffer.data(), buffer.size());
    if (got == 0) return false;
    carried.append(buffer.data(), got);
    if (carried.find(marker) != std::string::npos) return true;
    // Keeps one byte less than the marker. A marker split between two reads is then found once the
    // next piece is appended: of a marker of 10 bytes, up to 9 may lie in the piece before. The
    // min covers a piece shorter than that.
    carried.erase(0, carried.size() - std::min(carried.size(), marker.size() - 1));
  }
}

// The stub must be a bare installer executable: one that an earlier build
// wrote would carry two packages. One that the tool chose itself must be an
// installer for players: a test build, which honours the fault switch, is
// taken only when --stub names it.
bool check_stub(const std::string& stub, bool named, File& file, std::string& error) {
  std::uint8_t magic[4] = {};
  // A file shorter than four bytes gives a smaller count, which the magic test takes into account.
  const std::size_t got = file.read(magic, sizeof magic);
  if (!has_executable_magic(magic, got)) {
    error = stub + ": not an installer executable (it does not begin as an executable does)";
    return false;
  }
  // The magic test has moved the read position, so the search has to go back to the start or it
  // would miss the first bytes.
  if (!named && file.seek(0) && carries_fault_switch(file)) {
    error = stub + ": is a test build of the installer (it honours the test-only " + std::string(FAULT_SWITCH_NAME) +
            " switch), not one to give to players; build the installer that ships, or name an installer with --stub";
    return false;
  }
  PackageIndex index;
  PackageDamage damage;
  // Success is the refusal here: a stub in which a package can be indexed already carries one.
  if (index_package(file, index, damage)) {
    error = stub + ": already carries a package; give the installer executable without one";
    return false;
  }
  // Leaves the file at its first byte. build_installer copies from the current position, and the
  // checks above have moved it.
  return file.seek(0).ok();
}

// Copies from the current position of `from` to its end, a piece at a time, so the stub is not
// held in memory whole. On success `copied` is the number of bytes written.
bool copy_file_into(File& from, File& to, std::uint64_t& copied) {
  std::vector<std::uint8_t> buffer(1 << 20);
  copied = 0;
  for (;;) {
    const std::size_t got = from.read(buffer.data(), buffer.size());
    // A read of zero bytes means either the end or an error, and only ferror tells them apart.
    // Without it a read failure would pass as a complete, shortened copy.
    if (got == 0) return std::ferror(from.get()) == 0;
    if (!to.write(buffer.data(), got)) return false;
    copied += got;
  }
}

}  // namespace

// All checks of manifest, stub and output path come before the first byte is written, so a refusal
// there leaves the directory untouched. From the opening of the temporary file on, failures go
// through give_up, which removes it.
bool build_installer(const std::string& manifest_path, const std::string& output_path, const std::string& stub_path,
                     std::ostream& out, std::ostream& err) {
  Manifest manifest;
  std::vector<std::string> errors;
  if (!read_manifest(manifest_path, manifest, errors, true)) {
    for (const std::string& error : errors) err << error << '\n';
    return false;
  }
  // Only the exact word is special; a stub file that really has this name can be given as
  // ./windows.
  const bool windows = stub_path == WINDOWS_STUB;
  std::string why_none;
  const std::string stub = stub_path.empty() ? default_stub_path(why_none) : windows ? windows_stub_path() : stub_path;
  std::string reason;
  // When no path was found the readability check is skipped and `reason` stays empty, which is why
  // the messages below distinguish the two cases.
  if (stub.empty() || !check_readable_file(stub, reason)) {
    if (stub_path.empty()) {
      err << "cannot find the installer executable to ship"
          << (stub.empty() ? " (" + why_none + ")" : " (" + stub + ": " + reason + ")") << "; name one with --stub\n";
    } else if (windows) {
      err << "cannot find the Windows installer executable" << (stub.empty() ? "" : " " + stub)
          << "; install one (configure with -DIXTROVE_WINDOWS_STUB=PATH) or name it with --stub\n";
    } else {
      err << stub << ": cannot read the installer executable: " << reason << '\n';
    }
    return false;
  }
  // The output replaces no file the build reads.
  std::vector<std::string> inputs = manifest.inputs;
  // Makes the loop below refuse an output that would replace the stub as well.
  inputs.push_back(stub);
  for (const std::string& input : inputs) {
    if (same_file(output_path, input)) {
      err << output_path << ": is "
          << (input == manifest_path ? "the manifest"
              : input == stub        ? "the installer executable"
                                     : "an input, " + input)
          << "; give another output\n";
      return false;
    }
  }
  if (fs::is_directory(output_path)) {
    err << output_path << ": is a directory; give the installer file to write\n";
    return false;
  }
  File stub_file = File::open_native(stub, "rb");
  std::string error;
  // A stub counts as named only when the user gave a path. Both the default and the Windows one
  // were chosen by the tool, so both are searched for the fault switch.
  if (!check_stub(stub, !stub_path.empty() && !windows, stub_file, error)) {
    err << error << '\n';
    return false;
  }

  // Written beside the output and renamed over it once complete, so a failed
  // build leaves no half installer behind.
  const std::string temporary = output_path + ".part";
  errno = 0;
  File file = File::open_native(temporary, "wb");
  if (!file) {
    err << output_path << ": cannot write " << temporary << ": " << system_reason() << '\n';
    return false;
  }
  // Callers build the message, system reason included, before this runs, so closing and removing
  // cannot change the error it reports. It returns false so that a failure can be written as one
  // return statement.
  auto give_up = [&](const std::string& message) {
    file.close();
    remove_native_file(temporary);
    err << message << '\n';
    return false;
  };
  std::uint64_t stub_size = 0;
  errno = 0;
  if (!copy_file_into(stub_file, file, stub_size)) {
    return give_up(output_path + ": cannot write " + temporary + ": " + system_reason());
  }
  // Checked before the size is narrowed to 32 bits for write_package_file: 2147483647 bytes pass,
  // one more is refused.
  if (stub_size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return give_up(stub + ": the installer executable is larger than 2 GiB");
  }
  std::string load_error;
  // Keeps a load failure in load_error instead of the callback's own error argument, so that an
  // unreadable input can be told from a failed write afterwards.
  auto load = [&](SectionKind kind, std::size_t index, std::string&) {
    return load_body(manifest, kind, index, load_error);
  };
  auto drop = [&](SectionKind kind, std::size_t index) { drop_body(manifest, kind, index); };
  errno = 0;
  if (!write_package_file(file, manifest.contents, static_cast<std::uint32_t>(stub_size), manifest.digest, load, drop,
                          error)) {
    if (!load_error.empty()) return give_up(manifest_path + ": " + load_error);
    // Recognised by its exact text, so this string must stay the same as the one
    // write_package_file gives. Any other error is reported against the manifest.
    if (error == "cannot write the package") {
      return give_up(output_path + ": cannot write " + temporary + ": " + system_reason());
    }
    return give_up(manifest_path + ": " + error);
  }
  // Has to be asked before the file is closed. It covers stub and package, so the package's size
  // is the difference from stub_size.
  const std::int64_t size = file.tell();
  errno = 0;
  if (!file.close()) return give_up(output_path + ": cannot write " + temporary + ": " + system_reason());
  errno = 0;
  // Order matters: the file must be closed by now, and it becomes executable before it gets its
  // final name.
  if (!make_executable(temporary) || !replace_native_file(temporary, output_path)) {
    return give_up(output_path + ": cannot put the installer in place: " + system_reason());
  }
  const PackageContents& contents = manifest.contents;
  // The single items count 1 when present and the lists count their length. The message is not an
  // entry.
  std::size_t entries = (contents.car_driver_data ? 1 : 0) + (contents.game_settings ? 1 : 0) +
                        contents.car_jams.size() + (contents.helmet_jam ? 1 : 0) + contents.wheel_jams.size() +
                        contents.other_jams.size() + contents.cockpits.size() + contents.sound_effects.size();
  // For example, a file of 1190 bytes behind a stub of 1000 is reported as a package of 190 bytes.
  out << output_path << ": " << size << " bytes, " << entries_text(entries) << " in a package of "
      << (size - static_cast<std::int64_t>(stub_size)) << " bytes behind an installer of " << stub_size << " bytes\n";
  return true;
}

namespace {

// An item's stored size (a cockpit's tables included) and, for a packed
// jam, its expanded size (none when its code does not expand).
struct ItemSizes {
  std::uint64_t stored = 0;
  // Without a value the table shows "damaged" and the JSON null.
  std::optional<std::uint64_t> expanded;
};

// False means only that the body could not be read. A packed body that was read but does not
// expand still gives true, with `expanded` left empty, so one damaged jam does not end the whole
// listing.
bool item_sizes(File& file, const PackageItem& item, ItemSizes& sizes) {
  sizes.stored = item.body_size + (item.kind == SECTION_COCKPITS ? COCKPIT_TABLES_SIZE : 0);
  sizes.expanded = sizes.stored;
  // An item that is not packed needs no read; its expanded size is its stored size. A packed one
  // has to be expanded to learn it.
  if (item.packed == 0) return true;
  ByteString code;
  ByteString bytes;
  if (!read_item_body(file, item, code)) return false;
  sizes.expanded.reset();
  if (expand_runs_bytes(code, bytes)) sizes.expanded = bytes.size();
  return true;
}

// Package text (code page 437) as UTF-8, through the installer's own table.
std::string unicode_text(const std::string& cp437) {
  std::string utf8;
  return cp437_to_utf8(cp437, utf8) ? utf8 : cp437;
}

// Bytes as two lower-case hex digits each.
std::string hex_text(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Where char is signed, 0x82 would be negative and its shift would index before the digits. As
    // an unsigned byte, 130, it gives 8 and 2, hence "82".
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// sizes must run parallel to index.items, one element for each, as list_installer fills it.
void print_json(std::ostream& out, const std::string& installer_path, const PackageIndex& index,
                const std::vector<ItemSizes>& sizes) {
  using nlohmann::ordered_json;
  // The ordered form keeps keys in the order they are added, so the output reads in this sequence
  // and not alphabetically.
  ordered_json listing;
  listing["installer"] = installer_path;
  listing["file_size"] = index.file_size;
  listing["package_offset"] = index.package_offset;
  listing["package_size"] = index.file_size - index.package_offset;
  listing["digest"] = index.has_digest ? "match" : "none";
  // The text field stops at the first zero, as the installer's display does, while the hex field
  // takes all bytes. What follows an inner zero is therefore found only in the hex.
  const auto shown_end = std::find(index.message.begin(), index.message.end(), 0);
  listing["message"] = {{"length", index.message_length},
                        {"text", unicode_text(std::string(index.message.begin(), shown_end))},
                        {"hex", hex_text(std::string(index.message.begin(), index.message.end()))}};
  ordered_json entries = ordered_json::array();
  for (std::size_t i = 0; i < index.items.size(); ++i) {
    const PackageItem& item = index.items[i];
    ordered_json entry;
    entry["kind"] = std::string(section_name(item.kind));
    // Counted from 0 inside and from 1 in the output.
    entry["index"] = item.index + 1;
    if (item.kind >= SECTION_CAR_JAMS && item.kind <= SECTION_OTHER_JAMS) {
      entry["name"] = unicode_text(item.name);
      entry["name_hex"] = hex_text(item.name);
      entry["tag"] = item.tag;
    } else if (item.kind == SECTION_COCKPITS) {
      entry["detail"] = item.detail == 0 ? "high" : "low";
    } else if (item.kind == SECTION_SOUND_EFFECTS) {
      entry["slot"] = item.sample_number;
    }
    entry["stored_size"] = sizes[i].stored;
    entry["expanded_size"] = sizes[i].expanded ? ordered_json(*sizes[i].expanded) : ordered_json(nullptr);
    entry["form"] = item.packed != 0 ? "packed" : "plain";
    entry["packed_flag"] = item.packed;
    entry["digest"] = index.has_digest ? "match" : "none";
    // Kinds without entry headers get null, where the table of list_installer shows "-".
    entry["header_at"] = section_has_entries(item.kind) ? ordered_json(item.start) : ordered_json(nullptr);
    entry["body_at"] = item.body_start;
    entry["end"] = item.end;
    entries.push_back(std::move(entry));
  }
  listing["entries"] = std::move(entries);
  // Texts are UTF-8 converted from code page 437; should the system fail to
  // convert one, its bytes are shown replaced (the hex fields keep them).
  out << listing.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace

bool list_installer(const std::string& installer_path, bool offsets, bool json, std::ostream& out, std::ostream& err) {
  File file;
  PackageIndex index;
  std::string error;
  if (!open_installer(installer_path, file, index, error)) {
    err << error << '\n';
    return false;
  }
  // All sizes are gathered before anything is printed, so a read failure leaves no half listing on
  // `out`.
  std::vector<ItemSizes> sizes(index.items.size());
  for (std::size_t i = 0; i < index.items.size(); ++i) {
    if (!item_sizes(file, index.items[i], sizes[i])) {
      err << installer_path << ": cannot read " << item_label(index.items[i]) << ": " << system_reason() << '\n';
      return false;
    }
  }
  if (json) {
    print_json(out, installer_path, index, sizes);
    return true;
  }
  print_message(out, index);
  out << '\n';

  std::vector<std::vector<Cell>> rows;
  rows.push_back({{"kind"}, {"entry"}, {"stored"}, {"expanded"}, {"form"}});
  if (offsets) {
    rows.front().push_back({"header at"});
    rows.front().push_back({"body at"});
  }
  for (std::size_t i = 0; i < index.items.size(); ++i) {
    const PackageItem& item = index.items[i];
    std::string form = item.packed != 0 ? "packed" : "plain";
    // A flag of 1 is plain "packed"; a larger one is spelled out, so 3 gives "packed (flag 3)". A
    // tag of 5 would add ", tag 5".
    if (item.packed > 1) form += " (flag " + std::to_string(item.packed) + ")";
    if (item.tag != 0) form += ", tag " + std::to_string(item.tag);
    // Marks the name as package text, so that print_table sends it through the console's
    // conversion and not directly to the stream.
    const bool jam = item.kind >= SECTION_CAR_JAMS && item.kind <= SECTION_OTHER_JAMS;
    rows.push_back({{item_label(item)},
                    {entry_text(item), jam},
                    {std::to_string(sizes[i].stored)},
                    {sizes[i].expanded ? std::to_string(*sizes[i].expanded) : "damaged"},
                    {form}});
    if (offsets) {
      const bool has_header = section_has_entries(item.kind);
      rows.back().push_back({has_header ? std::to_string(item.start) : "-"});
      rows.back().push_back({std::to_string(item.body_start)});
    }
  }
  // Seven alignments, one for each column with --offsets; without it the rows have five cells and
  // the last two values are not reached.
  print_table(out, rows, {false, false, true, true, false, true, true});
  out << '\n'
      << entries_text(index.items.size()) << " in a package of " << (index.file_size - index.package_offset)
      << " bytes at " << index.package_offset << digest_text(index) << '\n';
  return true;
}

bool verify_installer(const std::string& installer_path, std::ostream& out, std::ostream& err) {
  std::string reason;
  // Tested apart from open_installer so that a file that cannot be read goes to `err`, while
  // damage found in a readable one is the command's result and goes to `out`. Both return false.
  if (!check_readable_file(installer_path, reason)) {
    err << installer_path << ": cannot open: " << reason << '\n';
    return false;
  }
  File file;
  PackageIndex index;
  std::string error;
  if (!open_installer(installer_path, file, index, error)) {
    out << error << '\n';
    return false;
  }
  std::vector<InstallFault> faults;
  // A false result means the check could not be completed; faults that were found are in the
  // vector and do not make the call fail.
  if (!find_install_faults(file, index, faults)) {
    err << installer_path << ": cannot read a jam body: " << system_reason() << '\n';
    return false;
  }
  for (const InstallFault& fault : faults) {
    out << installer_path << ": " << fault.where << ", at offset " << fault.offset << ": " << fault.what << '\n';
  }
  if (!faults.empty()) return false;
  out << installer_path << ": intact, " << entries_text(index.items.size()) << " in a package of "
      << (index.file_size - index.package_offset) << " bytes at " << index.package_offset << digest_text(index) << '\n';
  return true;
}

bool convert_jam(const std::string& input_path, const std::string& output_path, std::ostream& out, std::ostream& err) {
  ByteString bytes;
  std::string reason;
  if (!read_whole_file(input_path, bytes, reason)) {
    err << input_path << ": cannot read: " << reason << '\n';
    return false;
  }
  // Writing would replace the user's only copy of the jam. An output that does not exist yet
  // passes.
  if (same_file(input_path, output_path)) {
    err << output_path << ": is the input; give another output\n";
    return false;
  }
  // Works in place on the whole file, so it is read completely before anything is written.
  scramble_jam_bytes(bytes);
  if (!write_file_whole(output_path, bytes, false, err)) return false;
  out << output_path << ": " << bytes.size() << " bytes\n";
  return true;
}

int run_pack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Builds, lists, checks and unpacks Ixtrove add-on installers.", "ixtrove-pack"};
  app.set_version_flag("--version", std::string("ixtrove-pack ") + IXTROVE_VERSION);
  // Exactly one subcommand per run, which is what lets several of them share the variables below,
  // such as `installer` and `jam_in`.
  app.require_subcommand(1);
  // On Windows too an argument that begins with '/' is a path, not an option.
  app.allow_windows_style_options(false);
  app.footer("Exit codes: 0 success, 1 damaged or refused input, 2 usage.");

  std::string manifest;
  std::string output;
  std::string stub;
  std::string installer;
  std::string directory;
  std::string jam_in;
  std::string jam_out;
  bool offsets = false;
  bool json = false;
  bool plain = false;
  bool force = false;

  CLI::App* build = app.add_subcommand("build", "Build an installer file from a manifest");
  build->add_option("MANIFEST", manifest, "The add-on's manifest (TOML)")->required();
  build->add_option("-o,--output", output, "The installer file to write")->required();
  build->add_option("--stub", stub,
                    "The installer executable to put in front (default: the one that ships, installed beside "
                    "this tool or built in its build tree; windows: the Windows one)");

  CLI::App* list = app.add_subcommand("list", "List the message and every entry of an installer");
  list->add_option("INSTALLER", installer, "The installer file")->required();
  list->add_flag("--offsets", offsets, "Also show where each entry's header and body stand");
  list->add_flag("--json", json, "Print the listing as JSON");

  CLI::App* verify = app.add_subcommand("verify", "Check an installer's package; exit 1 when it is damaged");
  verify->add_option("INSTALLER", installer, "The installer file")->required();

  CLI::App* extract = app.add_subcommand("extract", "Write every body and a manifest that builds the same package");
  extract->add_option("INSTALLER", installer, "The installer file")->required();
  extract->add_option("DIR", directory, "The directory to write into (created when missing; empty unless --force)")
      ->required();
  extract->add_flag("--plain", plain, "Write jams unscrambled, for a paint program (plain = true in the manifest)");
  extract->add_flag("--force", force, "Write into a directory that is not empty, replacing files of the same name");

  CLI::App* scramble = app.add_subcommand("scramble", "Turn a plain jam into the game's scrambled form");
  CLI::App* unscramble = app.add_subcommand("unscramble", "Turn a jam in the game's scrambled form into plain bytes");
  for (CLI::App* convert : {scramble, unscramble}) {
    convert->add_option("IN", jam_in, "The jam file to read")->required();
    convert->add_option("OUT", jam_out, "The jam file to write")->required();
  }

  // A first word that names no subcommand is named back (CLI11 would only
  // say that a subcommand is required).
  const CLI::App& commands = app;
  std::string names;
  bool known = false;
  // A null filter returns all registered subcommands, where the call without an argument would
  // give only those already parsed.
  for (const CLI::App* command : commands.get_subcommands(nullptr)) {
    names += (names.empty() ? "" : ", ") + command->get_name();
    known = known || (args.size() > 1 && command->check_name(args[1]));
  }
  // Options and an empty word are left to CLI11, so --help and --version still work. A mistyped
  // "lst" ends here with the list of names and exit code 2.
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' && !known) {
    err << "ixtrove-pack: unknown subcommand \"" << args[1] << "\"; the subcommands are " << names
        << "\nRun with --help for more information.\n";
    return 2;
  }
  std::vector<const char*> argv;
  // The pointers borrow from args, which must stay unchanged until parsing is done.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // CLI11 takes the first word as the program's name, so there has to be one even when args is
  // empty.
  if (argv.empty()) argv.push_back("ixtrove-pack");
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // Help and version requests arrive as exceptions too, and exit prints them and returns 0.
    // CLI11's various error codes are all reduced to 2, the usage code that the footer promises.
    return app.exit(error, out, err) == 0 ? 0 : 2;
  }

  bool ok = false;
  try {
    if (build->parsed()) ok = build_installer(manifest, output, stub, out, err);
    if (list->parsed()) ok = list_installer(installer, offsets, json, out, err);
    if (verify->parsed()) ok = verify_installer(installer, out, err);
    if (extract->parsed()) ok = extract_installer(installer, directory, plain, force, out, err);
    // The scrambled form is its own inverse: both directions are one step.
    if (scramble->parsed() || unscramble->parsed()) ok = convert_jam(jam_in, jam_out, out, err);
  } catch (const std::exception& error) {
    err << "ixtrove-pack: " << error.what() << '\n';
    return 1;
  }
  return ok ? 0 : 1;
}

}  // namespace ixtrove
