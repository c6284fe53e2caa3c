#include "pack/pack_manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <utility>

#include "assets/jam.h"
#include "pack/pack_installer.h"
#include "pack/run_length.h"
#include "pack/toml_guard.h"
#include "platform/file.h"

namespace ixtrove {

namespace {

namespace fs = std::filesystem;

using StringNode = toml::value<std::string>;

struct ManifestError {
  toml::source_position at;  // line 0: no place in the manifest
  std::string text;
};

struct ManifestReader {
  std::string path;  // as given, for the messages
  fs::path base;     // the manifest's directory
  std::vector<ManifestError> errors;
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

// Reads the file a path value names, relative to the manifest's directory.
bool read_named_file(ManifestReader& reader, const StringNode& path, std::string_view label, ByteString& bytes) {
  const fs::path native = reader.base / fs::path(path.get());
  if (path.get().empty() || !read_whole_file(native.string(), bytes)) {
    fail(reader, path.source(), label, "cannot read " + in_quotes(path.get()));
    return false;
  }
  return true;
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
  }
  if (fault.empty()) return true;
  fail(reader, node.source(), label, fault);
  return false;
}

std::optional<JamItem> read_jam(ManifestReader& reader, const toml::table& table, const std::string& label) {
  refuse_unknown_keys(reader, table, {"name", "file", "plain", "code", "packed", "tag"}, label);
  JamItem jam;
  bool ok = true;

  const StringNode* name = string_at(reader, table, "name", label, true);
  ok = name != nullptr && check_jam_name(reader, *name, label) && ok;
  if (name != nullptr) jam.name = name->get();

  std::int64_t tag = 0;
  if (integer_at(reader, table, "tag", label, false, 0, 255, tag)) {
    jam.tag = static_cast<std::uint8_t>(tag);
  } else if (table.get("tag") != nullptr) {
    ok = false;
  }

  // packed: absent (the smaller form), a boolean, or the flag byte itself.
  std::optional<std::uint8_t> packed;
  if (const toml::node* node = table.get("packed")) {
    if (node->is_boolean()) {
      packed = node->as_boolean()->get() ? 1 : 0;
    } else if (node->is_integer() && node->as_integer()->get() >= 0 && node->as_integer()->get() <= 255) {
      packed = static_cast<std::uint8_t>(node->as_integer()->get());
    } else {
      fail(reader, node->source(), label, "\"packed\" must be true, false or a flag byte 0..255");
      ok = false;
    }
  }

  bool plain = false;
  if (const toml::node* node = table.get("plain")) {
    if (node->is_boolean()) {
      plain = node->as_boolean()->get();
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
  if (code_node != nullptr) {
    // Run-length code as it is stored, for a body that must stay as it is.
    const StringNode* code = string_at(reader, table, "code", label, true);
    if (table.get("plain") != nullptr) {
      fail(reader, table.get("plain")->source(), label, "\"plain\" applies to \"file\", not to \"code\"");
      ok = false;
    }
    if (packed && *packed == 0) {
      fail(reader, table.get("packed")->source(), label, "\"code\" is run-length code; it cannot be stored plain");
      ok = false;
    }
    if (code == nullptr || !read_named_file(reader, *code, label, jam.body)) return std::nullopt;
    ByteString expanded;
    if (!expand_runs_bytes(jam.body, expanded)) {
      fail(reader, code->source(), label, in_quotes(code->get()) + " does not expand: its last byte is a run marker");
      ok = false;
    }
    jam.packed = packed.value_or(1);
    return ok ? std::optional<JamItem>(std::move(jam)) : std::nullopt;
  }

  const StringNode* file = string_at(reader, table, "file", label, false);
  if (file_node == nullptr) {
    fail(reader, table.source(), label, "missing key \"file\"");
    return std::nullopt;
  }
  ByteString bytes;
  if (file == nullptr || !read_named_file(reader, *file, label, bytes) || !ok) return std::nullopt;
  // Jam files come as the game keeps them; the package carries them plain.
  if (!plain) scramble_jam_bytes(bytes);
  if (packed && *packed == 0) {
    jam.body = std::move(bytes);
    return jam;
  }
  ByteString code = pack_runs(bytes);
  const bool pack = packed.has_value() || code.size() < bytes.size();
  jam.packed = pack ? packed.value_or(1) : 0;
  jam.body = pack ? std::move(code) : std::move(bytes);
  return jam;
}

std::optional<CockpitItem> read_cockpit(ManifestReader& reader, const toml::table& table, const std::string& label) {
  refuse_unknown_keys(reader, table, {"detail", "picture", "tables"}, label);
  CockpitItem cockpit;
  bool ok = true;
  if (const StringNode* detail = string_at(reader, table, "detail", label, true)) {
    if (detail->get() == "high" || detail->get() == "low") {
      cockpit.detail = detail->get() == "high" ? 0 : 1;
    } else {
      fail(reader, detail->source(), label,
           "\"detail\" is " + in_quotes(detail->get()) + "; it must be \"high\" or \"low\"");
      ok = false;
    }
  } else {
    ok = false;
  }
  const StringNode* picture = string_at(reader, table, "picture", label, true);
  ok = picture != nullptr && read_named_file(reader, *picture, label, cockpit.bitmap) && ok;
  ok = fixed_body(reader, table, "tables", label, "cockpit tables", COCKPIT_TABLES_SIZE, true, cockpit.tables) && ok;
  return ok ? std::optional<CockpitItem>(std::move(cockpit)) : std::nullopt;
}

std::optional<SoundItem> read_sound(ManifestReader& reader, const toml::table& table, const std::string& label) {
  refuse_unknown_keys(reader, table, {"slot", "file"}, label);
  SoundItem sound;
  std::int64_t slot = 0;
  bool ok = integer_at(reader, table, "slot", label, true, 0, SAMPLE_NUMBER_MAX, slot);
  sound.sample_number = static_cast<std::uint8_t>(slot);
  const StringNode* file = string_at(reader, table, "file", label, true);
  ok = file != nullptr && read_named_file(reader, *file, label, sound.body) && ok;
  return ok ? std::optional<SoundItem>(std::move(sound)) : std::nullopt;
}

// An array of entry tables at `key`, each read by `read_one` into `list`.
template <typename Item, typename ReadOne>
void read_entries(ManifestReader& reader, const toml::table& root, std::string_view key, std::vector<Item>& list,
                  ReadOne read_one) {
  const toml::node* node = root.get(key);
  if (node == nullptr) return;
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    fail(reader, node->source(), "",
         in_quotes(key) + " must be a list of tables ([[" + std::string(key) + "]] entries)");
    return;
  }
  if (array->size() > SECTION_ENTRIES_MAX) {
    fail(reader, node->source(), "",
         std::string(key) + " holds " + std::to_string(array->size()) + " entries; a section holds at most 255");
    return;
  }
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::string label = std::string(key) + " entry " + std::to_string(i + 1);
    const toml::table* table = array->get(i)->as_table();
    if (table == nullptr) {
      fail(reader, array->get(i)->source(), label, "must be a table");
      continue;
    }
    if (auto item = read_one(reader, *table, label)) list.push_back(std::move(*item));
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

void read_root(ManifestReader& reader, const toml::table& root, PackageContents& contents) {
  refuse_unknown_keys(reader, root,
                      {"message", "message_file", "car_driver_data", "game_settings", "car_jams", "helmet_jam",
                       "wheel_jams", "other_jams", "cockpits", "sound_effects"},
                      "");
  read_message(reader, root, contents);

  ByteString body;
  if (fixed_body(reader, root, "car_driver_data", "", "car/driver data", CAR_DRIVER_SECTION_SIZE, false, body)) {
    contents.car_driver_data = std::move(body);
  }
  if (fixed_body(reader, root, "game_settings", "", "game settings", GAME_SETTINGS_SECTION_SIZE, false, body)) {
    contents.game_settings = std::move(body);
  }

  read_entries(reader, root, "car_jams", contents.car_jams, read_jam);
  if (const toml::node* node = root.get("helmet_jam")) {
    if (const toml::table* table = node->as_table()) {
      contents.helmet_jam = read_jam(reader, *table, "helmet_jam");
    } else {
      fail(reader, node->source(), "",
           "\"helmet_jam\" must be one table ([helmet_jam]); a package holds at most one helmet jam");
    }
  }
  read_entries(reader, root, "wheel_jams", contents.wheel_jams, read_jam);
  read_entries(reader, root, "other_jams", contents.other_jams, read_jam);
  read_entries(reader, root, "cockpits", contents.cockpits, read_cockpit);
  read_entries(reader, root, "sound_effects", contents.sound_effects, read_sound);

  bool any = false;
  for (std::string_view key : {"car_driver_data", "game_settings", "car_jams", "helmet_jam", "wheel_jams", "other_jams",
                               "cockpits", "sound_effects"}) {
    const toml::node* node = root.get(key);
    any = any || (node != nullptr && !(node->is_array() && node->as_array()->empty()));
  }
  if (!any) {
    fail(reader, {}, "",
         "the manifest names no content: give car_driver_data, game_settings, car_jams, helmet_jam, wheel_jams, "
         "other_jams, cockpits or sound_effects");
  }
}

}  // namespace

bool read_whole_file(const std::string& native_path, ByteString& bytes) {
  bytes.clear();
  // A directory opens on POSIX systems and tells a length of LONG_MAX.
  std::error_code ignored;
  if (!fs::is_regular_file(native_path, ignored)) return false;
  File file = File::open_native(native_path, "rb");
  if (!file) return false;
  const std::int64_t size = file.size();
  if (size < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  // Nothing may follow the bytes counted: a directory, say, reads as nothing.
  std::uint8_t extra = 0;
  return file.read_exact(bytes.data(), bytes.size()) && file.read(&extra, 1) == 0 && std::ferror(file.get()) == 0;
}

bool packs_smaller(std::span<const std::uint8_t> jam) { return pack_runs(jam).size() < jam.size(); }

bool read_manifest(const std::string& manifest_path, PackageContents& contents, std::vector<std::string>& errors) {
  contents = PackageContents{};
  errors.clear();
  ManifestReader reader{manifest_path, fs::path(manifest_path).parent_path(), {}};
  ByteString bytes;
  if (!read_whole_file(manifest_path, bytes)) {
    errors.push_back(manifest_path + ": cannot read the manifest");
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
    read_root(reader, root, contents);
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

}  // namespace ixtrove
