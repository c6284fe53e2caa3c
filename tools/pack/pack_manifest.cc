#include "pack/pack_manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <utility>

#include "base/dos_name.h"
#include "codec/jam_codec.h"
#include "pack/pack_installer.h"
#include "pack/toml_guard.h"
#include "platform/file.h"

namespace ixtrove {

namespace {

namespace fs = std::filesystem;

using StringNode = toml::value<std::string>;

// The manifest's key of each section kind.
constexpr std::string_view SECTION_KEYS[SECTION_KIND_COUNT] = {"car_driver_data", "game_settings", "car_jams",
                                                               "helmet_jam",      "wheel_jams",    "other_jams",
                                                               "cockpits",        "sound_effects"};

struct ManifestError {
  toml::source_position at;  // line 0: no place in the manifest
  std::string text;
};

// An entry's jam name, sound slot or cockpit detail, to find one given twice.
struct GivenKey {
  std::string key;  // upper-case name, "slot N", "detail D"
  std::string label;
  toml::source_position at;
};

struct ManifestReader {
  std::string path;  // as given, for the messages
  fs::path base;     // the manifest's directory
  Manifest& manifest;
  bool defer_bodies = false;
  std::vector<ManifestError> errors;
  std::vector<GivenKey> given;
};

void fail(ManifestReader& reader, const toml::source_region& at, std::string_view label, std::string_view text) {
  std::string line = reader.path + ":";
  if (at.begin.line != 0) line += std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ":";
  line += " ";
  if (!label.empty()) line += std::string(label) + ": ";
  line += text;
  reader.errors.push_back({at.begin, std::move(line)});
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

void refuse_unknown_keys(ManifestReader& reader, const toml::table& table,
                         std::initializer_list<std::string_view> known, std::string_view label) {
  for (auto&& [key, node] : table) {
    if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
      fail(reader, key.source(), label, "unknown key " + in_quotes(key.str()));
    }
  }
}

// The string at `key`: null when it is absent (an error when `required`) or
// of another type (an error).
const StringNode* string_at(ManifestReader& reader, const toml::table& table, std::string_view key,
                            std::string_view label, bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) fail(reader, table.source(), label, "missing key " + in_quotes(key));
    return nullptr;
  }
  if (!node->is_string()) {
    fail(reader, node->source(), label, in_quotes(key) + " must be a string");
    return nullptr;
  }
  return node->as_string();
}

// The integer at `key` within [low, high]; false when absent (an error when
// `required`), of another type or out of range (errors).
bool integer_at(ManifestReader& reader, const toml::table& table, std::string_view key, std::string_view label,
                bool required, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) fail(reader, table.source(), label, "missing key " + in_quotes(key));
    return false;
  }
  if (!node->is_integer()) {
    fail(reader, node->source(), label, in_quotes(key) + " must be an integer");
    return false;
  }
  value = node->as_integer()->get();
  if (value < low || value > high) {
    fail(reader, node->source(), label,
         in_quotes(key) + " is " + std::to_string(value) + "; it must lie in " + std::to_string(low) + ".." +
             std::to_string(high));
    return false;
  }
  return true;
}

std::string native_of(const ManifestReader& reader, const StringNode& path) {
  return (reader.base / fs::path(path.get())).string();
}

// Reads the file a path value names, relative to the manifest's directory.
bool read_named_file(ManifestReader& reader, const StringNode& path, std::string_view label, ByteString& bytes) {
  const std::string native = native_of(reader, path);
  reader.manifest.inputs.push_back(native);
  std::string reason;
  if (path.get().empty() || !read_whole_file(native, bytes, reason)) {
    fail(reader, path.source(), label, "cannot read " + in_quotes(path.get()) + (reason.empty() ? "" : ": " + reason));
    return false;
  }
  return true;
}

// Checks that the file a path value names can be read, for a body read
// later.
bool check_named_file(ManifestReader& reader, const StringNode& path, std::string_view label) {
  const std::string native = native_of(reader, path);
  reader.manifest.inputs.push_back(native);
  std::string reason;
  if (path.get().empty() || !check_readable_file(native, reason)) {
    fail(reader, path.source(), label, "cannot read " + in_quotes(path.get()) + (reason.empty() ? "" : ": " + reason));
    return false;
  }
  return true;
}

// Notes an entry's key; a second entry with the same key is refused unless
// the manifest allows it.
void note_given(ManifestReader& reader, std::string key, std::string_view shown, const toml::source_region& at,
                const std::string& label) {
  for (const GivenKey& earlier : reader.given) {
    if (earlier.key != key || reader.manifest.allow_duplicates) continue;
    fail(reader, at, label,
         std::string(shown) + " is given twice (first by " + earlier.label + ", line " +
             std::to_string(earlier.at.line) + "); allow_duplicates = true keeps both");
    return;
  }
  reader.given.push_back({std::move(key), label, at.begin});
}

// A body of a fixed size, read from the file that `key` names.
bool fixed_body(ManifestReader& reader, const toml::table& table, std::string_view key, std::string_view label,
                std::string_view what, std::size_t size, bool required, ByteString& bytes) {
  const StringNode* path = string_at(reader, table, key, label, required);
  if (path == nullptr || !read_named_file(reader, *path, label, bytes)) return false;
  if (bytes.size() != size) {
    fail(reader, path->source(), label,
         in_quotes(path->get()) + " is " + std::to_string(bytes.size()) + " bytes; " + std::string(what) +
             " must be exactly " + std::to_string(size) + " bytes");
    return false;
  }
  return true;
}

bool check_jam_name(ManifestReader& reader, const StringNode& node, std::string_view label) {
  const std::string& name = node.get();
  std::string fault;
  if (name.size() > JAM_NAME_MAX) {
    fault = "name is " + std::to_string(name.size()) + " bytes long; a jam name holds at most 255 bytes";
  } else if (name.empty()) {
    fault = "name is empty";
  } else if (name.find('\0') != std::string::npos) {
    fault = "name " + in_quotes(printable(name.substr(0, name.find('\0')))) + "... holds a zero byte";
  } else if (!is_plain_file_name(name)) {
    fault = "name " + in_quotes(printable(name)) +
            " is not a plain file name (no drive, directory, parent reference, device name, control byte, "
            "any of ? * < > | \", or dot or blank at the end)";
  } else if (reader.manifest.dos_names && !is_dos_name(name)) {
    fault = "name " + in_quotes(printable(name)) +
            " is not a DOS file name the game can open (1 to 8 characters, optionally a dot and 1 to 3 more; no "
            "blank, no second dot, none of + , ; = [ ]); dos_names = false allows it";
  }
  if (fault.empty()) return true;
  fail(reader, node.source(), label, fault);
  return false;
}

// Makes a jam's stored body from its file: run-length code as it stands, or
// the game's scrambled form (or plain) packed when that is smaller or the
// flag asks for it. `fault` says what is wrong, after the quoted `shown`.
bool load_jam_body(const BodySource& source, const std::string& shown, JamItem& jam, std::string& fault) {
  ByteString bytes;
  std::string reason;
  if (!read_whole_file(source.path, bytes, reason)) {
    fault = "cannot read " + in_quotes(shown) + ": " + reason;
    return false;
  }
  if (source.code) {
    ByteString expanded;
    if (!expand_runs_bytes(bytes, expanded)) {
      fault = in_quotes(shown) + " does not expand: its last byte is a run marker";
      return false;
    }
    jam.body = std::move(bytes);
    jam.packed = source.packed.value_or(1);
    return true;
  }
  // Jam files come as the game keeps them; the package carries them plain.
  if (!source.plain) scramble_jam_bytes(bytes);
  if (source.packed && *source.packed == 0) {
    jam.body = std::move(bytes);
    jam.packed = 0;
    return true;
  }
  ByteString code = pack_runs(bytes);
  const bool pack = source.packed.has_value() || code.size() < bytes.size();
  jam.packed = pack ? source.packed.value_or(1) : 0;
  jam.body = pack ? std::move(code) : std::move(bytes);
  return true;
}

// An entry read, and where its body comes from.
template <typename Item>
struct ReadEntry {
  Item item;
  BodySource source;
};

std::optional<ReadEntry<JamItem>> read_jam(ManifestReader& reader, const toml::table& table, const std::string& label) {
  refuse_unknown_keys(reader, table, {"name", "file", "plain", "code", "packed", "tag"}, label);
  ReadEntry<JamItem> entry;
  JamItem& jam = entry.item;
  BodySource& source = entry.source;
  bool ok = true;

  const StringNode* name = string_at(reader, table, "name", label, true);
  ok = name != nullptr && check_jam_name(reader, *name, label) && ok;
  if (name != nullptr) {
    jam.name = name->get();
    std::string key = jam.name;
    for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    note_given(reader, key, "jam name " + in_quotes(printable(jam.name)), name->source(), label);
  }

  std::int64_t tag = 0;
  if (integer_at(reader, table, "tag", label, false, 0, 255, tag)) {
    jam.tag = static_cast<std::uint8_t>(tag);
  } else if (table.get("tag") != nullptr) {
    ok = false;
  }

  // packed: absent (the smaller form), a boolean, or the flag byte itself.
  if (const toml::node* node = table.get("packed")) {
    if (node->is_boolean()) {
      source.packed = node->as_boolean()->get() ? 1 : 0;
    } else if (node->is_integer() && node->as_integer()->get() >= 0 && node->as_integer()->get() <= 255) {
      source.packed = static_cast<std::uint8_t>(node->as_integer()->get());
    } else {
      fail(reader, node->source(), label, "\"packed\" must be true, false or a flag byte 0..255");
      ok = false;
    }
  }

  if (const toml::node* node = table.get("plain")) {
    if (node->is_boolean()) {
      source.plain = node->as_boolean()->get();
    } else {
      fail(reader, node->source(), label, "\"plain\" must be true or false");
      ok = false;
    }
  }

  const toml::node* file_node = table.get("file");
  const toml::node* code_node = table.get("code");
  if (file_node != nullptr && code_node != nullptr) {
    fail(reader, code_node->source(), label, "\"file\" and \"code\" are both given; give one");
    return std::nullopt;
  }
  if (file_node == nullptr && code_node == nullptr) {
    fail(reader, table.source(), label, "missing key \"file\"");
    return std::nullopt;
  }
  source.code = code_node != nullptr;
  if (source.code) {
    if (table.get("plain") != nullptr) {
      fail(reader, table.get("plain")->source(), label, "\"plain\" applies to \"file\", not to \"code\"");
      ok = false;
    }
    if (source.packed && *source.packed == 0) {
      fail(reader, table.get("packed")->source(), label, "\"code\" is run-length code; it cannot be stored plain");
      ok = false;
    }
  }
  const StringNode* path = string_at(reader, table, source.code ? "code" : "file", label, true);
  if (path == nullptr) return std::nullopt;
  source.path = native_of(reader, *path);
  // Stored code is read at once, to see that it expands; a jam file only
  // when bodies are not deferred.
  if (!reader.defer_bodies || source.code) {
    reader.manifest.inputs.push_back(source.path);
    std::string fault;
    if (path->get().empty() || !load_jam_body(source, path->get(), jam, fault)) {
      fail(reader, path->source(), label, path->get().empty() ? "cannot read \"\"" : fault);
      return std::nullopt;
    }
    if (reader.defer_bodies) jam.body = ByteString();
  } else if (!check_named_file(reader, *path, label)) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return entry;
}

std::optional<ReadEntry<CockpitItem>> read_cockpit(ManifestReader& reader, const toml::table& table,
                                                   const std::string& label) {
  refuse_unknown_keys(reader, table, {"detail", "picture", "tables"}, label);
  ReadEntry<CockpitItem> entry;
  CockpitItem& cockpit = entry.item;
  bool ok = true;
  if (const StringNode* detail = string_at(reader, table, "detail", label, true)) {
    if (detail->get() == "high" || detail->get() == "low") {
      cockpit.detail = detail->get() == "high" ? 0 : 1;
      note_given(reader, "detail " + detail->get(), "detail " + in_quotes(detail->get()), detail->source(), label);
    } else {
      fail(reader, detail->source(), label,
           "\"detail\" is " + in_quotes(detail->get()) + "; it must be \"high\" or \"low\"");
      ok = false;
    }
  } else {
    ok = false;
  }
  const StringNode* picture = string_at(reader, table, "picture", label, true);
  if (picture != nullptr) entry.source.path = native_of(reader, *picture);
  ok = picture != nullptr &&
       (reader.defer_bodies ? check_named_file(reader, *picture, label)
                            : read_named_file(reader, *picture, label, cockpit.bitmap)) &&
       ok;
  ok = fixed_body(reader, table, "tables", label, "cockpit tables", COCKPIT_TABLES_SIZE, true, cockpit.tables) && ok;
  return ok ? std::optional(std::move(entry)) : std::nullopt;
}

std::optional<ReadEntry<SoundItem>> read_sound(ManifestReader& reader, const toml::table& table,
                                               const std::string& label) {
  refuse_unknown_keys(reader, table, {"slot", "file"}, label);
  ReadEntry<SoundItem> entry;
  SoundItem& sound = entry.item;
  std::int64_t slot = 0;
  bool ok = integer_at(reader, table, "slot", label, true, 0, SAMPLE_NUMBER_MAX, slot);
  sound.sample_number = static_cast<std::uint8_t>(slot);
  if (ok)
    note_given(reader, "slot " + std::to_string(slot), "slot " + std::to_string(slot), table.get("slot")->source(),
               label);
  const StringNode* file = string_at(reader, table, "file", label, true);
  if (file != nullptr) entry.source.path = native_of(reader, *file);
  ok = file != nullptr &&
       (reader.defer_bodies ? check_named_file(reader, *file, label)
                            : read_named_file(reader, *file, label, sound.body)) &&
       ok;
  return ok ? std::optional(std::move(entry)) : std::nullopt;
}

// An array of entry tables at `key`, each read by `read_one` into `list`.
template <typename Item, typename ReadOne>
void read_entries(ManifestReader& reader, const toml::table& root, SectionKind kind, std::vector<Item>& list,
                  ReadOne read_one) {
  const std::string key(SECTION_KEYS[kind]);
  const toml::node* node = root.get(key);
  if (node == nullptr) return;
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    fail(reader, node->source(), "", in_quotes(key) + " must be a list of tables ([[" + key + "]] entries)");
    return;
  }
  if (array->size() > SECTION_ENTRIES_MAX) {
    fail(reader, node->source(), "",
         key + " holds " + std::to_string(array->size()) + " entries; a section holds at most 255");
    return;
  }
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::string label = key + " entry " + std::to_string(i + 1);
    const toml::table* table = array->get(i)->as_table();
    if (table == nullptr) {
      fail(reader, array->get(i)->source(), label, "must be a table");
      continue;
    }
    if (auto entry = read_one(reader, *table, label)) {
      list.push_back(std::move(entry->item));
      reader.manifest.sources[kind].push_back(std::move(entry->source));
    }
  }
}

void read_message(ManifestReader& reader, const toml::table& root, PackageContents& contents) {
  const toml::node* inline_text = root.get("message");
  const toml::node* file_node = root.get("message_file");
  if (inline_text != nullptr && file_node != nullptr) {
    fail(reader, file_node->source(), "", "\"message\" and \"message_file\" are both given; give one");
    return;
  }
  ByteString text;
  const toml::node* source = inline_text;
  if (inline_text != nullptr) {
    const StringNode* node = string_at(reader, root, "message", "", true);
    if (node == nullptr) return;
    text.assign(node->get().begin(), node->get().end());
  } else if (file_node != nullptr) {
    const StringNode* path = string_at(reader, root, "message_file", "", true);
    if (path == nullptr || !read_named_file(reader, *path, "", text)) return;
    source = file_node;
  } else {
    return;
  }
  if (text.size() > MESSAGE_TEXT_MAX) {
    fail(reader, source->source(), "",
         "the message is " + std::to_string(text.size()) + " bytes long; a message holds at most 65,534 bytes");
    return;
  }
  contents.message = std::move(text);
  contents.message.push_back(0);
}

// A boolean key of the whole manifest.
void read_switch(ManifestReader& reader, const toml::table& root, std::string_view key, bool& value) {
  const toml::node* node = root.get(key);
  if (node == nullptr) return;
  if (node->is_boolean()) {
    value = node->as_boolean()->get();
  } else {
    fail(reader, node->source(), "", in_quotes(key) + " must be true or false");
  }
}

void read_root(ManifestReader& reader, const toml::table& root, PackageContents& contents) {
  refuse_unknown_keys(
      reader, root,
      {"message", "message_file", "car_driver_data", "game_settings", "car_jams", "helmet_jam", "wheel_jams",
       "other_jams", "cockpits", "sound_effects", "digest", "dos_names", "allow_duplicates"},
      "");
  read_switch(reader, root, "digest", reader.manifest.digest);
  read_switch(reader, root, "dos_names", reader.manifest.dos_names);
  read_switch(reader, root, "allow_duplicates", reader.manifest.allow_duplicates);
  read_message(reader, root, contents);

  ByteString body;
  if (fixed_body(reader, root, "car_driver_data", "", "car/driver data", CAR_DRIVER_SECTION_SIZE, false, body)) {
    contents.car_driver_data = std::move(body);
  }
  if (fixed_body(reader, root, "game_settings", "", "game settings", GAME_SETTINGS_SECTION_SIZE, false, body)) {
    contents.game_settings = std::move(body);
  }

  read_entries(reader, root, SECTION_CAR_JAMS, contents.car_jams, read_jam);
  if (const toml::node* node = root.get("helmet_jam")) {
    if (const toml::table* table = node->as_table()) {
      if (auto entry = read_jam(reader, *table, "helmet_jam")) {
        contents.helmet_jam = std::move(entry->item);
        reader.manifest.sources[SECTION_HELMET_JAM].push_back(std::move(entry->source));
      }
    } else {
      fail(reader, node->source(), "",
           "\"helmet_jam\" must be one table ([helmet_jam]); a package holds at most one helmet jam");
    }
  }
  read_entries(reader, root, SECTION_WHEEL_JAMS, contents.wheel_jams, read_jam);
  read_entries(reader, root, SECTION_OTHER_JAMS, contents.other_jams, read_jam);
  read_entries(reader, root, SECTION_COCKPITS, contents.cockpits, read_cockpit);
  read_entries(reader, root, SECTION_SOUND_EFFECTS, contents.sound_effects, read_sound);

  bool any = false;
  for (std::string_view key : SECTION_KEYS) {
    const toml::node* node = root.get(key);
    any = any || (node != nullptr && !(node->is_array() && node->as_array()->empty()));
  }
  if (!any) {
    fail(reader, {}, "",
         "the manifest names no content: give car_driver_data, game_settings, car_jams, helmet_jam, wheel_jams, "
         "other_jams, cockpits or sound_effects");
  }
}

JamItem* jam_at(PackageContents& contents, SectionKind kind, std::size_t index) {
  switch (kind) {
    case SECTION_CAR_JAMS:
      return &contents.car_jams[index];
    case SECTION_HELMET_JAM:
      return &*contents.helmet_jam;
    case SECTION_WHEEL_JAMS:
      return &contents.wheel_jams[index];
    case SECTION_OTHER_JAMS:
      return &contents.other_jams[index];
    default:
      return nullptr;
  }
}

}  // namespace

std::string system_reason() { return std::strerror(errno); }

bool check_readable_file(const std::string& native_path, std::string& reason) {
  std::error_code error;
  const fs::file_status status = fs::status(native_path, error);
  if (error) {
    reason = error.message();
    return false;
  }
  if (fs::is_directory(status)) {
    reason = "is a directory, not a file";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    reason = "is not a regular file";
    return false;
  }
  errno = 0;
  File file = File::open_native(native_path, "rb");
  if (!file) {
    reason = system_reason();
    return false;
  }
  return true;
}

bool read_whole_file(const std::string& native_path, ByteString& bytes, std::string& reason) {
  bytes.clear();
  if (!check_readable_file(native_path, reason)) return false;
  File file = File::open_native(native_path, "rb");
  const std::int64_t size = file.size();
  if (!file || size < 0) {
    reason = system_reason();
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  // Nothing may follow the bytes counted: a file that grows while it is read
  // is not read whole.
  std::uint8_t extra = 0;
  errno = 0;
  if (file.read_exact(bytes.data(), bytes.size()) && file.read(&extra, 1) == 0 && std::ferror(file.get()) == 0) {
    return true;
  }
  reason = errno != 0 ? system_reason() : "changed while it was read";
  return false;
}

bool packs_smaller(std::span<const std::uint8_t> jam) { return pack_runs(jam).size() < jam.size(); }

bool is_dos_name(std::string_view name) {
  if (!is_plain_file_name(name)) return false;
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  for (std::string_view part : {base, extension}) {
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || byte >= 0x80 ||
                           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
      if (!allowed) return false;
    }
  }
  return true;
}

bool read_manifest(const std::string& manifest_path, Manifest& manifest, std::vector<std::string>& errors,
                   bool defer_bodies) {
  manifest = Manifest{};
  errors.clear();
  ManifestReader reader{manifest_path, fs::path(manifest_path).parent_path(), manifest, defer_bodies, {}, {}};
  ByteString bytes;
  std::string reason;
  manifest.inputs.push_back(manifest_path);
  if (!read_whole_file(manifest_path, bytes, reason)) {
    errors.push_back(manifest_path + ": cannot read the manifest: " + reason);
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  TomlTextFault fault;
  if (!toml_text_is_safe(text, fault)) {
    // toml++ is not given text on which it is known to misbehave.
    errors.push_back(manifest_path + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
                     fault.what);
    return false;
  }
  try {
    const toml::table root = toml::parse(text, manifest_path);
    read_root(reader, root, manifest.contents);
  } catch (const toml::parse_error& error) {
    fail(reader, error.source(), "", error.description());
  }
  // In the manifest's order; faults of the whole manifest last.
  auto order = [](const ManifestError& e) {
    return std::pair(e.at.line == 0 ? std::numeric_limits<toml::source_index>::max() : e.at.line, e.at.column);
  };
  std::stable_sort(reader.errors.begin(), reader.errors.end(),
                   [&](const ManifestError& a, const ManifestError& b) { return order(a) < order(b); });
  for (ManifestError& error : reader.errors) errors.push_back(std::move(error.text));
  return errors.empty();
}

bool read_manifest(const std::string& manifest_path, PackageContents& contents, std::vector<std::string>& errors) {
  Manifest manifest;
  const bool ok = read_manifest(manifest_path, manifest, errors);
  contents = std::move(manifest.contents);
  return ok;
}

bool load_body(Manifest& manifest, SectionKind kind, std::size_t index, std::string& error) {
  if (index >= manifest.sources[kind].size()) return true;  // read with the manifest
  const BodySource& source = manifest.sources[kind][index];
  std::string reason;
  if (JamItem* jam = jam_at(manifest.contents, kind, index)) {
    return !jam->body.empty() || load_jam_body(source, source.path, *jam, error);
  }
  ByteString* body = kind == SECTION_COCKPITS        ? &manifest.contents.cockpits[index].bitmap
                     : kind == SECTION_SOUND_EFFECTS ? &manifest.contents.sound_effects[index].body
                                                     : nullptr;
  if (body == nullptr || !body->empty()) return true;
  if (!read_whole_file(source.path, *body, reason)) {
    error = "cannot read " + in_quotes(source.path) + ": " + reason;
    return false;
  }
  return true;
}

void drop_body(Manifest& manifest, SectionKind kind, std::size_t index) {
  if (index >= manifest.sources[kind].size()) return;
  if (JamItem* jam = jam_at(manifest.contents, kind, index)) {
    jam->body = ByteString();
  } else if (kind == SECTION_COCKPITS) {
    manifest.contents.cockpits[index].bitmap = ByteString();
  } else if (kind == SECTION_SOUND_EFFECTS) {
    manifest.contents.sound_effects[index].body = ByteString();
  }
}

}  // namespace ixtrove
