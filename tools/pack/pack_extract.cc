// extract: every body of an installer as a file, and a manifest that builds
// the same package again.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "base/code_page.h"
#include "base/dos_name.h"
#include "codec/jam_codec.h"
#include "pack/pack_commands.h"
#include "pack/pack_installer.h"
#include "pack/pack_manifest.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

namespace fs = std::filesystem;

// Also reserved in the set of used names, so no extracted file can take it.
constexpr const char* MANIFEST_NAME = "manifest.toml";

// Tests the form of each sequence: a lead byte that announces a length, and that many bytes less
// one of the form 10xxxxxx after it. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length. 0xC3 shifted by 5 is 6, so two bytes; a
    // continuation byte such as 0xA9 fits no case and gives 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // A length of 0 must end the loop here, since `i` would not move on. The second test stops a
    // sequence cut off by the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

// A TOML basic string. Text that is not UTF-8 cannot be written as it
// stands; its high bytes are then written as the code points of the same
// value, which the rebuild check below reports.
std::string toml_string(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  // Decided once for the whole text: a single bad byte makes all high bytes come out as escapes.
  const bool utf8 = is_valid_utf8(text);
  std::string quoted = "\"";
  for (char c : text) {
    // Plain char may be signed; as unsigned, a high byte compares as 0x80 or more and gives valid
    // indexes into `digits`.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      quoted += std::string("\\u00") + digits[byte >> 4] + digits[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A jam name (code page 437) as the manifest gives it: the UTF-8 text that
// build converts back to the same bytes. Should the system not convert it,
// the bytes stand, and the rebuild check reports the name.
std::string name_text(const std::string& cp437) {
  std::string utf8;
  return cp437_to_utf8(cp437, utf8) ? utf8 : cp437;
}

// A message (code page 437, without its closing zero) as the text of
// `message`, when it is DOS text that build converts back to the very same
// bytes: no control bytes but tab and line ends, and no zero byte. False for
// a message that must keep its bytes in a message_file.
bool message_as_text(const ByteString& message, std::string& text) {
  const std::string bytes(message.begin(), message.end());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
  }
  std::string back;
  Cp437Fault fault;
  return cp437_to_utf8(bytes, text) && utf8_to_cp437(text, back, fault) && back == bytes;
}

// A TOML multi-line basic string for message text: its line ends as they
// stand (a carriage return escaped), so that the text reads as it shows.
std::string toml_text_block(std::string_view text) {
  std::string quoted = "\"\"\"\n";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\r') {
      quoted += "\\r";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"\"\"";
}

// A jam name that can serve as a file name on any system as it stands.
bool is_portable_file_name(std::string_view name) {
  // A leading dot is refused, which also rules out "." and "..". The name comes from the package
  // and is about to become part of a path.
  if (name.empty() || name.size() > 100 || name.front() == '.' || !is_plain_file_name(name)) return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and caught by the first test; where it
    // is unsigned, the second catches them. Spaces are refused as well.
    if (c <= ' ' || c >= 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Changes ASCII letters only and does not depend on the locale; other bytes stay as they are.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The files written so far and where they go; names are kept apart without
// regard to case, as the systems authors use may not tell them apart.
struct ExtractTarget {
  fs::path directory;
  std::set<std::string> used;  // relative paths, lower case
  // Counts the manifest too, which is why the closing message subtracts one.
  std::size_t files = 0;
  bool plain = false;  // jams written unscrambled
};

// A relative path `folder/NAME` (one of `extensions` appended to it) that no
// earlier file took: NAME itself, else "2-NAME", "3-NAME" and so on.
std::string claim_name(ExtractTarget& target, const std::string& folder, const std::string& name,
                       const std::vector<std::string>& extensions = {""}) {
  // All extensions must be free under one number, so files that belong together share a stem. A
  // second CAR.JAM, or a car.jam, in car_jams becomes car_jams/2- followed by its own spelling.
  for (int n = 1;; ++n) {
    const std::string stem = folder + "/" + (n == 1 ? "" : std::to_string(n) + "-") + name;
    bool free = true;
    for (const std::string& extension : extensions) free = free && !target.used.contains(lower(stem + extension));
    if (!free) continue;
    // Every path is reserved at once, before it is written; the stem is returned without an
    // extension, which the caller appends.
    for (const std::string& extension : extensions) target.used.insert(lower(stem + extension));
    return stem;
  }
}

bool write_out(ExtractTarget& target, const std::string& relative, const ByteString& bytes, std::string& error) {
  const fs::path native = target.directory / fs::path(relative);
  const std::string folder = native.parent_path().string();
  errno = 0;
  // Runs for every file, so it has to succeed for a folder that an earlier file already created.
  if (!folder.empty() && !make_native_directories(folder)) {
    error = folder + ": cannot create the directory: " + system_reason();
    return false;
  }
  errno = 0;
  File file = File::open_native(native.string(), "wb");
  // Closing is part of the test, because buffered bytes may fail to be written only then.
  if (!file || !file.write(bytes.data(), bytes.size()) || !file.close()) {
    error = native.string() + ": cannot write: " + system_reason();
    return false;
  }
  ++target.files;
  return true;
}

// Indexed by the kind less SECTION_CAR_JAMS, so the order must follow the enumerators. Each word
// serves as the manifest key and as the folder name.
constexpr std::string_view JAM_KEYS[] = {"car_jams", "helmet_jam", "wheel_jams", "other_jams"};

// The manifest lines and the file of one jam entry. The jam is written in
// the game's scrambled form when build packs it back into the same code;
// stored code that build would not produce is kept as it stands.
bool extract_jam(File& file, const PackageItem& item, ExtractTarget& target, std::string& manifest,
                 std::string& error) {
  const std::string_view key = JAM_KEYS[item.kind - SECTION_CAR_JAMS];
  ByteString body;
  if (!read_item_body(file, item, body)) {
    error = "cannot read " + item_label(item);
    return false;
  }
  const std::string file_name =
      is_portable_file_name(item.name) ? item.name : std::string(key) + "-" + std::to_string(item.index + 1) + ".jam";
  manifest += item.kind == SECTION_HELMET_JAM ? "\n[helmet_jam]\n" : "\n[[" + std::string(key) + "]]\n";
  manifest += "name = " + toml_string(name_text(item.name)) + "\n";

  ByteString content;
  bool keep_code = false;
  if (item.packed != 0) {
    keep_code = !expand_runs_bytes(body, content) || pack_runs(content) != body;
  } else {
    content = body;
  }
  std::string relative;
  if (keep_code) {
    relative = claim_name(target, std::string(key), file_name + ".rle");
    manifest += "code = " + toml_string(relative) + "\n";
    if (!write_out(target, relative, body, error)) return false;
  } else {
    relative = claim_name(target, std::string(key), file_name);
    manifest += "file = " + toml_string(relative) + "\n";
    if (target.plain) {
      manifest += "plain = true\n";
      if (!write_out(target, relative, content, error)) return false;
    } else {
      // Stored bodies are plain; the game keeps its jams scrambled.
      scramble_jam_bytes(content);
      if (!write_out(target, relative, content, error)) return false;
      scramble_jam_bytes(content);
    }
  }
  // Recorded only where build would otherwise choose differently.
  if (item.packed > 1) {
    manifest += "packed = " + std::to_string(item.packed) + "\n";
  } else if (!keep_code && (item.packed != 0) != packs_smaller(content)) {
    manifest += item.packed != 0 ? "packed = true\n" : "packed = false\n";
  }
  if (item.tag != 0) manifest += "tag = " + std::to_string(item.tag) + "\n";
  return true;
}

bool extract_item(File& file, const PackageItem& item, ExtractTarget& target, std::string& manifest,
                  std::string& error) {
  ByteString body;
  switch (item.kind) {
    case SECTION_CAR_DRIVER_DATA:
    case SECTION_GAME_SETTINGS: {
      const bool car = item.kind == SECTION_CAR_DRIVER_DATA;
      // claim_name returns "./carset.dat" for the folder "."; substr(2) cuts the "./" off for the
      // manifest.
      const std::string relative = claim_name(target, ".", car ? "carset.dat" : "settings.dat").substr(2);
      // A top-level key, so it has to come before the first table header: in TOML, a key after a
      // header belongs to that table.
      manifest += std::string(car ? "car_driver_data" : "game_settings") + " = " + toml_string(relative) + "\n";
      // A failed read sets no text here; extract_installer fills in a message when it finds
      // `error` empty.
      return read_item_body(file, item, body) && write_out(target, relative, body, error);
    }
    case SECTION_COCKPITS: {
      ByteString tables;
      // Picture and tables are read separately, and both must be in memory before either file is
      // written.
      if (!read_item_body(file, item, body) || !read_cockpit_tables(file, item, tables)) {
        error = "cannot read " + item_label(item);
        return false;
      }
      // Claims both extensions together, so a second high-detail cockpit becomes 2-CPITHI.PCX with
      // 2-CPITHI.TBL and pictures stay with their tables.
      const std::string stem =
          claim_name(target, "cockpits", item.detail == 0 ? "CPITHI" : "CPITLOW", {".PCX", ".TBL"});
      manifest += "\n[[cockpits]]\ndetail = " + std::string(item.detail == 0 ? "\"high\"" : "\"low\"") + "\n";
      manifest += "picture = " + toml_string(stem + ".PCX") + "\ntables = " + toml_string(stem + ".TBL") + "\n";
      return write_out(target, stem + ".PCX", body, error) && write_out(target, stem + ".TBL", tables, error);
    }
    case SECTION_SOUND_EFFECTS: {
      if (!read_item_body(file, item, body)) {
        error = "cannot read " + item_label(item);
        return false;
      }
      // The file name is padded, so slot 7 gives 07.raw, while the manifest line has plain 7: a
      // TOML integer may not begin with a zero.
      const std::string slot = (item.sample_number < 10 ? "0" : "") + std::to_string(item.sample_number);
      const std::string relative = claim_name(target, "sound_effects", slot + ".raw");
      manifest += "\n[[sound_effects]]\nslot = " + std::to_string(item.sample_number) + "\n";
      manifest += "file = " + toml_string(relative) + "\n";
      return write_out(target, relative, body, error);
    }
    // The remaining kinds are the jams; extract_jam uses the kind as an index and must get no
    // other.
    default:
      return extract_jam(file, item, target, manifest, error);
  }
}

// Builds the package of the written manifest and compares it with the
// stored one.
bool rebuilds_same_package(const std::string& installer_path, const PackageIndex& index,
                           const std::string& manifest_path, std::ostream& err) {
  Manifest manifest;
  std::vector<std::string> errors;
  // Reads the manifest back from disk along with the files it names, so the check covers what was
  // written and not what is still in memory.
  if (!read_manifest(manifest_path, manifest, errors)) {
    err << installer_path << ": the extracted manifest does not build again:\n";
    for (const std::string& error : errors) err << "  " << error << '\n';
    return false;
  }
  ByteString rebuilt;
  std::string error;
  ByteString stored;
  PackageLayout layout;
  layout.digest = manifest.digest;
  // Built for the offset at which the stored package stands, so that anything the writer derives
  // from it comes out the same in both.
  if (!write_package(manifest.contents, static_cast<std::uint32_t>(index.package_offset), rebuilt, error, layout)) {
    err << installer_path << ": the extracted manifest does not build again: " << error << '\n';
    return false;
  }
  File file = File::open_native(installer_path, "rb");
  // Only as many bytes as were rebuilt are read; a longer stored package is caught by comparing
  // the sizes.
  stored.resize(rebuilt.size());
  const std::size_t stored_size = static_cast<std::size_t>(index.file_size - index.package_offset);
  const std::size_t got = file.seek(index.package_offset) ? file.read(stored.data(), stored.size()) : 0;
  // All three tests are needed: the sizes differ when one package is a prefix of the other, and a
  // short read would leave zeros in the tail of `stored`.
  if (stored_size == rebuilt.size() && got == stored.size() && stored == rebuilt) return true;
  // Finds the first differing byte, going no further than what was read. With the package at 1000
  // and 24 equal bytes, the message says offset 1024.
  std::size_t at = 0;
  while (at < std::min(got, rebuilt.size()) && stored[at] == rebuilt[at]) ++at;
  err << installer_path << ": the extracted manifest builds a different package, from offset "
      << (index.package_offset + static_cast<std::int64_t>(at))
      << " on; the stored package has sections out of order or apart, a row count other than its entries, or a "
         "message without its closing zero\n";
  return false;
}

// The manifest keys a package needs to be built again as it is: no digest
// block, jam names that are not DOS names, or a name, slot or detail twice.
std::string manifest_switches(const PackageIndex& index) {
  bool dos_names = true;
  bool duplicates = false;
  std::set<std::string> given;
  for (const PackageItem& item : index.items) {
    std::string key;
    if (item.kind >= SECTION_CAR_JAMS && item.kind <= SECTION_OTHER_JAMS) {
      // Once one name fails, this stays false for the rest of the loop.
      dos_names = dos_names && is_dos_name(item.name);
      key = "name " + item.name;
      // Upper case makes Car.jam and CAR.JAM the same key. All jam sections share the prefix, so a
      // name used in two of them counts as given twice.
      for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    } else if (item.kind == SECTION_COCKPITS) {
      key = "detail " + std::to_string(item.detail);
    } else if (item.kind == SECTION_SOUND_EFFECTS) {
      key = "slot " + std::to_string(item.sample_number);
    } else {
      continue;
    }
    // The insert stands first so that it runs for every item; behind `duplicates ||` it would be
    // skipped after the first repeat.
    duplicates = !given.insert(key).second || duplicates;
  }
  std::string keys;
  // A line is added only for a package that needs it; an ordinary one gets no switches.
  if (!index.has_digest) keys += "digest = false\n";
  if (!dos_names) keys += "dos_names = false\n";
  if (duplicates) keys += "allow_duplicates = true\n";
  return keys;
}

bool is_empty_directory(const std::string& directory) {
  std::error_code error;
  // A directory that cannot be opened also gives the end iterator, so the error is tested as well.
  // Such a directory counts as not empty.
  return fs::directory_iterator(directory, error) == fs::directory_iterator() && !error;
}

}  // namespace

bool extract_installer(const std::string& installer_path, const std::string& directory, bool plain, bool force,
                       std::ostream& out, std::ostream& err) {
  File file;
  PackageIndex index;
  std::string error;
  if (!open_installer(installer_path, file, index, error)) {
    err << error << '\n';
    return false;
  }
  std::error_code status_error;
  const fs::file_status status = fs::status(directory, status_error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    err << directory << ": is not a directory\n";
    return false;
  }
  if (fs::is_directory(status) && !force && !is_empty_directory(directory)) {
    err << directory << ": is not empty; extract into a new or empty directory, or give --force to write into it\n";
    return false;
  }
  errno = 0;
  if (!make_native_directories(directory)) {
    err << directory << ": cannot create the directory: " << system_reason() << '\n';
    return false;
  }
  ExtractTarget target{fs::path(directory), {lower(std::string("./") + MANIFEST_NAME)}, 0, plain};
  std::string manifest = "# Builds the same package again: ixtrove-pack build " + std::string(MANIFEST_NAME) +
                         " -o INSTALLER\n" + manifest_switches(index);
  if (index.message_length != 0) {
    // The stored block ends in its zero byte, which build adds back.
    ByteString bytes = index.message;
    if (bytes.back() == 0) bytes.pop_back();
    std::string text;
    if (message_as_text(bytes, text)) {
      manifest +=
          "message = " + (text.find('\n') != std::string::npos ? toml_text_block(text) : toml_string(text)) + "\n";
    } else {
      const std::string relative = claim_name(target, ".", "message.txt").substr(2);
      manifest += "message_file = " + toml_string(relative) + "\n";
      if (!write_out(target, relative, bytes, error)) {
        err << error << '\n';
        return false;
      }
    }
  }
  for (const PackageItem& item : index.items) {
    if (!extract_item(file, item, target, manifest, error)) {
      err << (error.empty() ? installer_path + ": cannot read " + item_label(item) : error) << '\n';
      return false;
    }
  }
  const std::string manifest_path = (fs::path(directory) / MANIFEST_NAME).string();
  if (!write_out(target, MANIFEST_NAME, ByteString(manifest.begin(), manifest.end()), error)) {
    err << error << '\n';
    return false;
  }
  out << directory << ": " << MANIFEST_NAME << " and " << (target.files - 1) << " files for " << index.items.size()
      << (index.items.size() == 1 ? " entry" : " entries") << '\n';
  return rebuilds_same_package(installer_path, index, manifest_path, err);
}

}  // namespace ixtrove
