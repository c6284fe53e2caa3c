/*
 * Turns a TOML manifest into package contents and gathers faults with their places, so that one
 * run can report several. read_manifest checks the text, parses it and hands the root table to
 * read_root, whose readers fill the contents and, beside them, a list of body sources per section.
 * One ManifestReader passes through them all with the shared state: the faults, the keys given so
 * far and the raw text. When bodies are deferred their files are checked but the bytes not kept,
 * and load_body and drop_body later fill and empty one body by section and index.
 */
#include "pack/pack_manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <utility>

#include "base/code_page.h"
#include "base/dos_name.h"
#include "codec/jam_codec.h"
#include "pack/pack_installer.h"
#include "pack/toml_guard.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

namespace fs = std::filesystem;

using StringNode = toml::value<std::string>;

// The manifest's key of each section kind.
constexpr std::string_view SECTION_KEYS[SECTION_KIND_COUNT] = {"car_driver_data", "game_settings", "car_jams",
                                                               "helmet_jam",      "wheel_jams",    "other_jams",
                                                               "cockpits",        "sound_effects"};

// A fault with its finished message; the place is kept beside it so that read_manifest can sort by
// it.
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

// The state of one read_manifest call. manifest refers to the caller's object and text is a view
// of a buffer local to that call, so a reader must not outlive it.
struct ManifestReader {
  std::string path;  // as given, for the messages
  fs::path base;     // the manifest's directory
  Manifest& manifest;
  std::string_view text;  // the manifest as read
  // When set, jam bodies, cockpit bitmaps and sounds are left out of the contents. The message,
  // the fixed-size sections and the cockpit tables are read at once in either mode.
  bool defer_bodies = false;
  std::vector<ManifestError> errors;
  std::vector<GivenKey> given;
};

// Builds a line such as: m.toml:4:1: car_jams entry 2: missing key "name". It only records the
// fault; the caller decides whether to go on, and one recorded fault is enough to make
// read_manifest return false.
void fail(ManifestReader& reader, const toml::source_region& at, std::string_view label, std::string_view text) {
  std::string line = reader.path + ":";
  if (at.begin.line != 0) line += std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ":";
  line += " ";
  if (!label.empty()) line += std::string(label) + ": ";
  line += text;
  reader.errors.push_back({at.begin, std::move(line)});
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Where text is not UTF-8: the line and column (in characters) of the first
// byte that is no UTF-8 character, and what it is.
struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
  std::string what;  // "byte 0x82 is not UTF-8 (code page 437 shows it as é)"
};

// The line and column of byte `offset` of `text`.
TextPlace place_of(std::string_view text, std::size_t offset) {
  TextPlace place;
  for (std::size_t at = 0; at < offset && at < text.size(); ++at) {
    if (text[at] == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      ++place.column;
    }
  }
  return place;
}

bool check_utf8_text(std::string_view text, TextPlace& fault) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t character = 0;
    std::size_t length = 0;
    if (!decode_utf8(text.substr(at), character, length)) {
      const auto byte = static_cast<unsigned char>(text[at]);
      std::string shown;
      // The byte is converted by itself, so the message can show which character it would be in
      // DOS text; below 0x80 that hint is left out.
      cp437_to_utf8(text.substr(at, 1), shown);
      static const char* digits = "0123456789ABCDEF";
      // place_of returns a fresh TextPlace with an empty what, so what has to be filled in after
      // this line.
      fault = place_of(text, at);
      fault.what = std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15] + " is not UTF-8" +
                   (byte >= 0x80 && !shown.empty() ? " (code page 437 shows it as " + shown + ")" : "");
      return false;
    }
    at += length;
  }
  return true;
}

// "U+20AC (€)": a character by its number, and itself where it shows.
std::string character_name(char32_t character) {
  static const char* digits = "0123456789ABCDEF";
  std::string name = "U+";
  // Four hex digits reach up to U+FFFF, six cover the rest. With width 4 the shift starts at 12,
  // so 0x20AC gives the digits 2, 0, A, C.
  const int width = character > 0xFFFF ? 6 : 4;
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) name += digits[(character >> shift) & 15];
  // Control characters have no visible form and could disturb a console, so they are named by
  // number alone.
  const bool control = character < 0x20 || (character >= 0x7F && character < 0xA0);
  if (control) return name;
  std::string utf8;
  if (character < 0x80) {
    utf8 = static_cast<char>(character);
  } else if (character < 0x800) {
    utf8 = {static_cast<char>(0xC0 | (character >> 6)), static_cast<char>(0x80 | (character & 0x3F))};
  } else if (character < 0x10000) {
    // The three-byte form carries 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    utf8 = {static_cast<char>(0xE0 | (character >> 12)), static_cast<char>(0x80 | ((character >> 6) & 0x3F)),
            static_cast<char>(0x80 | (character & 0x3F))};
  } else {
    utf8 = {static_cast<char>(0xF0 | (character >> 18)), static_cast<char>(0x80 | ((character >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((character >> 6) & 0x3F)), static_cast<char>(0x80 | (character & 0x3F))};
  }
  return name + " (" + utf8 + ")";
}

// Manifest text as an error message shows it: control characters (C0, DEL
// and C1) as \uXXXX escapes, as TOML writes them.
std::string typed_text(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    char32_t character = 0;
    std::size_t length = 0;
    // The manifest has passed check_utf8_text before any text reaches this point, so the walk
    // moves by whole characters.
    const bool decoded = decode_utf8(text.substr(at), character, length);
    if (decoded && (character < 0x20 || (character >= 0x7F && character < 0xA0))) {
      shown += std::string("\\u00") + digits[character >> 4] + digits[character & 15];
    } else {
      shown.append(text.substr(at, length));
    }
    at += length;
  }
  return shown;
}

// What follows the place of a character that code page 437 has no form for.
std::string no_form_text(const Cp437Fault& fault) {
  std::string text = "character " + character_name(fault.character) + " has no form in code page 437";
  // U+0080 to U+009F are control characters in Unicode, but the bytes 0x80 to 0x9F are visible
  // characters in code page 437. That makes an escape in this range a likely mix-up of the two,
  // and the longer hint is added for it alone.
  if (fault.character >= 0x80 && fault.character < 0xA0) {
    text +=
        " (an escape such as \\u0090 names a Unicode character, not a code page byte: type the character the byte "
        "shows, such as \xC3\x89 for 0x90)";
  }
  return text;
}

// The place in `text` where the character at `offset` of the value that
// toml++ read from the string starting at `at` is written: literally or as a
// \u or \U escape. It is the first of its kind there, as the conversion
// stops at the first character it cannot convert. The value's own place when
// it cannot be told.
toml::source_position place_in_string(std::string_view text, toml::source_position at, std::string_view value,
                                      std::size_t offset) {
  // The offset counts in the decoded value, where escapes are already resolved, so it cannot be
  // used on the raw text. The character found there is searched for in the raw string instead.
  char32_t wanted = 0;
  std::size_t length = 0;
  if (!decode_utf8(value.substr(offset), wanted, length)) return at;
  // The raw text from the string's opening quote on.
  std::size_t raw = 0;
  // Positions count from 1, so this passes line - 1 newlines and leaves raw at the first byte of
  // the value's line.
  for (toml::source_index line = 1; line < at.line && raw < text.size(); ++raw) line += text[raw] == '\n';
  // Columns count characters and not bytes, so each step moves by a whole UTF-8 sequence.
  for (toml::source_index column = 1; column < at.column && raw < text.size(); ++column) {
    char32_t skipped = 0;
    decode_utf8(text.substr(raw), skipped, length);
    raw += length;
  }
  // No quote here means that position and text do not agree, and a search from this spot could
  // point anywhere.
  if (raw >= text.size() || (text[raw] != '"' && text[raw] != '\'')) return at;
  // TOML has escapes only in double-quoted strings; in single quotes a backslash stands for itself
  // and is compared as such.
  const bool escapes = text[raw] == '"';
  toml::source_position place = at;
  ++place.column;  // past the opening quote
  // The further opening quotes of a multi-line string are walked over like text. They cannot
  // match, because a quote has a form in code page 437 and the wanted character has none.
  for (std::size_t i = raw + 1; i < text.size();) {
    char32_t character = 0;
    std::size_t step = 1;
    if (escapes && text[i] == '\\' && i + 1 < text.size()) {
      const char kind = text[i + 1];
      const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
      step = 2;
      // 0xFFFFFFFF is no Unicode character, so a short escape such as \n or one with a bad digit
      // never matches and is merely stepped over.
      character = 0xFFFFFFFF;
      if (digits != 0 && i + 2 + digits <= text.size()) {
        character = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const char c = text[i + 2 + k];
          const int digit = c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
          if (digit < 0) {
            character = 0xFFFFFFFF;
            break;
          }
          character = (character << 4) | static_cast<char32_t>(digit);
        }
        step = 2 + digits;
      }
    } else if (!decode_utf8(text.substr(i), character, step)) {
      return at;
    }
    // The test comes before the advance, so place is the first column of the character or of its
    // escape.
    if (character == wanted) return place;
    for (std::size_t k = i; k < i + step; ++k) {
      if (text[k] == '\n') {
        ++place.line;
        place.column = 1;
      } else if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
        ++place.column;
      }
    }
    i += step;
  }
  return at;
}

// A string value of the manifest in code page 437; a character that has no
// form there is refused at its own place.
bool cp437_of(ManifestReader& reader, const StringNode& node, std::string_view label, std::string_view what,
              std::string& bytes) {
  Cp437Fault fault;
  if (utf8_to_cp437(node.get(), bytes, fault)) return true;
  // A copy of the node's region, of which only the start is moved; fail looks at nothing but the
  // start.
  toml::source_region region = node.source();
  region.begin = place_in_string(reader.text, region.begin, node.get(), fault.offset);
  fail(reader, region, label, std::string(what) + ": " + no_form_text(fault));
  return false;
}

// The keys of the manifest's top level and of each kind of entry.
constexpr std::string_view ROOT_KEYS[] = {
    "message",    "message_text", "message_file", "car_driver_data", "game_settings", "car_jams",  "helmet_jam",
    "wheel_jams", "other_jams",   "cockpits",     "sound_effects",   "digest",        "dos_names", "allow_duplicates"};
// These lists feed both refuse_unknown_keys and manifest_keys. A key that a reader looks up but
// that is missing here would be refused as unknown.
constexpr std::string_view JAM_KEYS[] = {"name", "file", "plain", "code", "packed", "tag"};
constexpr std::string_view COCKPIT_KEYS[] = {"detail", "picture", "tables"};
constexpr std::string_view SOUND_KEYS[] = {"slot", "file"};

void refuse_unknown_keys(ManifestReader& reader, const toml::table& table, std::span<const std::string_view> known,
                         std::string_view label) {
  // The walk goes on after a fault, so two misspelt keys give two errors, each at its own key.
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
  // The string returned below belongs to the parsed table and is valid only as long as that table.
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    // An absent key has no place of its own, so the fault points at the table that should hold it.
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
  // The value is written before the range test, so after a false result it may hold a number
  // outside the range.
  value = node->as_integer()->get();
  if (value < low || value > high) {
    fail(reader, node->source(), label,
         in_quotes(key) + " is " + std::to_string(value) + "; it must lie in " + std::to_string(low) + ".." +
             std::to_string(high));
    return false;
  }
  return true;
}

// The / operator joins a relative path to the manifest's directory and lets an absolute path
// replace it. An empty path would name no file at all, which is why the readers test for it
// separately.
std::string native_of(const ManifestReader& reader, const StringNode& path) {
  return (reader.base / fs::path(path.get())).string();
}

// Reads the file a path value names, relative to the manifest's directory.
bool read_named_file(ManifestReader& reader, const StringNode& path, std::string_view label, ByteString& bytes) {
  const std::string native = native_of(reader, path);
  // Recorded before the read, so that a file that turns out to be unreadable is among the inputs
  // too.
  reader.manifest.inputs.push_back(native);
  std::string reason;
  // An empty path is refused without touching the disk; reason then stays empty and the message
  // ends after the quotes.
  if (path.get().empty() || !read_whole_file(native, bytes, reason)) {
    fail(reader, path.source(), label, "cannot read " + in_quotes(path.get()) + (reason.empty() ? "" : ": " + reason));
    return false;
  }
  return true;
}

// Checks that the file a path value names can be read, for a body read
// later.
bool check_named_file(ManifestReader& reader, const StringNode& path, std::string_view label) {
  // Records the input and words the fault just as read_named_file does, so deferring bodies does
  // not change what is reported for a missing file.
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
  // One list serves all sections, so a jam name in car_jams clashes with the same name in
  // wheel_jams. Slots and details cannot clash with a jam: their keys begin in lower case, while
  // jam keys have a to z turned into capitals.
  for (const GivenKey& earlier : reader.given) {
    if (earlier.key != key || reader.manifest.allow_duplicates) continue;
    fail(reader, at, label,
         std::string(shown) + " is given twice (first by " + earlier.label + ", line " +
             std::to_string(earlier.at.line) + "); allow_duplicates = true keeps both");
    // The repeated key is not added, so a third use is again reported against the first.
    return;
  }
  reader.given.push_back({std::move(key), label, at.begin});
}

// A body of a fixed size, read from the file that `key` names.
bool fixed_body(ManifestReader& reader, const toml::table& table, std::string_view key, std::string_view label,
                std::string_view what, std::size_t size, bool required, ByteString& bytes) {
  // A null path is either an absent optional key, which is no fault, or a fault that string_at has
  // already recorded; both end in false without a further message.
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

// `name` is the jam name in code page 437, `node` the text it was typed as.
bool check_jam_name(ManifestReader& reader, const StringNode& node, const std::string& name, std::string_view label) {
  // The tests work on the code page 437 bytes, as these are what the package stores, while the
  // messages quote the text as typed. So é counts as one byte toward the limit although it takes
  // two in the manifest. The first test that fails gives the only fault reported for the name.
  const std::string& typed = node.get();
  std::string fault;
  if (name.size() > JAM_NAME_MAX) {
    fault = "name is " + std::to_string(name.size()) + " bytes long; a jam name holds at most 255 bytes";
  } else if (name.empty()) {
    fault = "name is empty";
  } else if (name.find('\0') != std::string::npos) {
    fault = "name " + in_quotes(typed_text(typed.substr(0, typed.find('\0')))) + "... holds a zero byte";
  } else if (!is_plain_file_name(name)) {
    fault = "name " + in_quotes(typed_text(typed)) +
            " is not a plain file name (no drive, directory, parent reference, device name, control byte, "
            "any of ? * < > | \", or dot or blank at the end or before the first dot)";
  } else if (reader.manifest.dos_names && !is_dos_name(name)) {
    fault = "name " + in_quotes(typed_text(typed)) +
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
  // The expansion is a trial whose result is thrown away. The code itself becomes the body, with
  // flag 1 unless the manifest gives another.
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
  // An explicit 0 keeps the jam unpacked even where packing would save space.
  if (source.packed && *source.packed == 0) {
    jam.body = std::move(bytes);
    jam.packed = 0;
    return true;
  }
  ByteString code = pack_runs(bytes);
  // An explicit flag other than 0 forces packing even if the code is larger, and that flag byte is
  // stored as given. Without a flag only a real saving counts: a 1000-byte jam with 1000 bytes of
  // code stays plain with flag 0, with 999 bytes of code it is packed with flag 1.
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

// A fault that does not hinder the later keys clears ok and reading goes on, so one entry can
// report several; the entry is dropped at the end. An unknown key leaves ok set, and its recorded
// error alone fails the manifest.
std::optional<ReadEntry<JamItem>> read_jam(ManifestReader& reader, const toml::table& table, const std::string& label) {
  refuse_unknown_keys(reader, table, JAM_KEYS, label);
  ReadEntry<JamItem> entry;
  JamItem& jam = entry.item;
  BodySource& source = entry.source;
  bool ok = true;

  const StringNode* name = string_at(reader, table, "name", label, true);
  std::string cp437_name;
  const bool converted =
      name != nullptr && cp437_of(reader, *name, label, "name " + in_quotes(typed_text(name->get())), cp437_name);
  // converted has to come first, because name may be null when it is false.
  ok = converted && check_jam_name(reader, *name, cp437_name, label) && ok;
  if (converted) {
    jam.name = cp437_name;
    std::string key = jam.name;
    // DOS names do not tell case apart, so monaco.jam and MONACO.JAM get one key. Bytes from 0x80
    // up are compared as they stand.
    for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    note_given(reader, key, "jam name " + in_quotes(typed_text(name->get())), name->source(), label);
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
      // true and 1 mean the same, as do false and 0. Source.packed stays unset when the key is
      // absent, which load_jam_body takes as leave to choose.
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
  // With both keys given it is open which one names the body, so the entry ends here and no file
  // is read.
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
    // Catches both false and 0, since either one has set source.packed to 0 above.
    if (source.packed && *source.packed == 0) {
      fail(reader, table.get("packed")->source(), label, "\"code\" is run-length code; it cannot be stored plain");
      ok = false;
    }
  }
  const StringNode* path = string_at(reader, table, source.code ? "code" : "file", label, true);
  if (path == nullptr) return std::nullopt;
  // Set in both modes, since load_body reads from this path again after a deferral or after
  // drop_body.
  source.path = native_of(reader, *path);
  // Stored code is read at once, to see that it expands; a jam file only
  // when bodies are not deferred.
  if (!reader.defer_bodies || source.code) {
    // load_jam_body does not record its input, so it is done here; check_named_file in the other
    // branch records its own.
    reader.manifest.inputs.push_back(source.path);
    std::string fault;
    if (path->get().empty() || !load_jam_body(source, path->get(), jam, fault)) {
      fail(reader, path->source(), label, path->get().empty() ? "cannot read \"\"" : fault);
      return std::nullopt;
    }
    // The code was loaded only to see that it expands. Its bytes are let go, while the packed flag
    // that load_jam_body chose stays in the item.
    if (reader.defer_bodies) jam.body = ByteString();
  } else if (!check_named_file(reader, *path, label)) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return entry;
}

std::optional<ReadEntry<CockpitItem>> read_cockpit(ManifestReader& reader, const toml::table& table,
                                                   const std::string& label) {
  refuse_unknown_keys(reader, table, COCKPIT_KEYS, label);
  ReadEntry<CockpitItem> entry;
  CockpitItem& cockpit = entry.item;
  bool ok = true;
  if (const StringNode* detail = string_at(reader, table, "detail", label, true)) {
    if (detail->get() == "high" || detail->get() == "low") {
      cockpit.detail = detail->get() == "high" ? 0 : 1;
      // Each detail may be given once, so a manifest holds at most two cockpits unless
      // allow_duplicates is set.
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
  // ok stands last in the chain, so the picture is still checked or read after a bad detail and
  // its faults appear in the same run.
  ok = picture != nullptr &&
       (reader.defer_bodies ? check_named_file(reader, *picture, label)
                            : read_named_file(reader, *picture, label, cockpit.bitmap)) &&
       ok;
  // The tables are small and of fixed size and are read even when bodies are deferred; load_body
  // fills in the bitmap alone. The call stands before ok so that it always runs.
  ok = fixed_body(reader, table, "tables", label, "cockpit tables", COCKPIT_TABLES_SIZE, true, cockpit.tables) && ok;
  return ok ? std::optional(std::move(entry)) : std::nullopt;
}

std::optional<ReadEntry<SoundItem>> read_sound(ManifestReader& reader, const toml::table& table,
                                               const std::string& label) {
  refuse_unknown_keys(reader, table, SOUND_KEYS, label);
  ReadEntry<SoundItem> entry;
  SoundItem& sound = entry.item;
  std::int64_t slot = 0;
  bool ok = integer_at(reader, table, "slot", label, true, 0, SAMPLE_NUMBER_MAX, slot);
  // The cast may cut a number that is out of range, but ok is then false and the entry is never
  // returned.
  sound.sample_number = static_cast<std::uint8_t>(slot);
  // A true ok means that the slot key exists, so the pointer from table.get is not null here.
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
  // Null for anything but an array, for instance a single [car_jams] table where [[car_jams]] was
  // meant.
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    fail(reader, node->source(), "", in_quotes(key) + " must be a list of tables ([[" + key + "]] entries)");
    return;
  }
  // A list that is too long is refused as a whole, without reading its entries or opening their
  // files.
  if (array->size() > SECTION_ENTRIES_MAX) {
    fail(reader, node->source(), "",
         key + " holds " + std::to_string(array->size()) + " entries; a section holds at most 255");
    return;
  }
  for (std::size_t i = 0; i < array->size(); ++i) {
    // Labels count from 1, as a reader of the manifest would.
    const std::string label = key + " entry " + std::to_string(i + 1);
    const toml::table* table = array->get(i)->as_table();
    if (table == nullptr) {
      fail(reader, array->get(i)->source(), label, "must be a table");
      continue;
    }
    // Item and source are added together or not at all, so sources[kind][i] belongs to list[i]
    // even when an earlier entry was refused. load_body and drop_body use one index for both and
    // depend on this.
    if (auto entry = read_one(reader, *table, label)) {
      list.push_back(std::move(entry->item));
      reader.manifest.sources[kind].push_back(std::move(entry->source));
    }
  }
}

// A UTF-8 text file in code page 437; a fault names the file's line and
// column after the place of its key in the manifest.
bool message_text_of(ManifestReader& reader, const StringNode& path, ByteString& message) {
  ByteString bytes;
  if (!read_named_file(reader, path, "", bytes)) return false;
  // A view into bytes, which therefore must stay unchanged until the conversion below is done.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A byte order mark, as some editors write one, is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string file = "message_text " + in_quotes(path.get());
  TextPlace not_utf8;
  if (!check_utf8_text(text, not_utf8)) {
    fail(reader, path.source(), "",
         file + ", line " + std::to_string(not_utf8.line) + ", column " + std::to_string(not_utf8.column) + ": " +
             not_utf8.what + "; message_text is UTF-8 text: a file of DOS text goes in message_file");
    return false;
  }
  std::string cp437;
  Cp437Fault fault;
  if (!utf8_to_cp437(text, cp437, fault)) {
    const TextPlace place = place_of(text, fault.offset);
    fail(reader, path.source(), "",
         file + ", line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + ": " +
             no_form_text(fault));
    return false;
  }
  message.assign(cp437.begin(), cp437.end());
  return true;
}

// message (UTF-8 text), message_text (a UTF-8 text file), both converted to
// code page 437, or message_file (bytes as they stand): one of them.
void read_message(ManifestReader& reader, const toml::table& root, PackageContents& contents) {
  const toml::node* given = nullptr;
  std::string_view given_key;
  // Goes through all three names before anything is read, so two sources are refused at the second
  // one and neither file is opened.
  for (std::string_view key : {"message", "message_text", "message_file"}) {
    const toml::node* node = root.get(key);
    if (node == nullptr) continue;
    if (given != nullptr) {
      fail(reader, node->source(), "", in_quotes(given_key) + " and " + in_quotes(key) + " are both given; give one");
      return;
    }
    given = node;
    given_key = key;
  }
  if (given == nullptr) return;
  const StringNode* node = string_at(reader, root, given_key, "", true);
  if (node == nullptr) return;
  ByteString text;
  // The first two forms go through the conversion to code page 437; the bytes of message_file are
  // taken without a check of their characters.
  if (given_key == "message") {
    std::string cp437;
    if (!cp437_of(reader, *node, "", "the message", cp437)) return;
    text.assign(cp437.begin(), cp437.end());
  } else if (given_key == "message_text") {
    if (!message_text_of(reader, *node, text)) return;
  } else if (!read_named_file(reader, *node, "", text)) {
    return;
  }
  // Measured in converted bytes and before the closing zero is added: 65,534 bytes of text make
  // 65,535 stored bytes, the most a 16-bit count can express.
  if (text.size() > MESSAGE_TEXT_MAX) {
    fail(reader, given->source(), "",
         "the message is " + std::to_string(text.size()) + " bytes long; a message holds at most 65,534 bytes");
    return;
  }
  // An empty message still stores its closing zero byte, while a manifest without a message key
  // leaves contents.message as it was.
  contents.message = std::move(text);
  contents.message.push_back(0);
}

// A boolean key of the whole manifest.
void read_switch(ManifestReader& reader, const toml::table& root, std::string_view key, bool& value) {
  // An absent key or a value of the wrong type leaves the default that the Manifest was created
  // with.
  const toml::node* node = root.get(key);
  if (node == nullptr) return;
  if (node->is_boolean()) {
    value = node->as_boolean()->get();
  } else {
    fail(reader, node->source(), "", in_quotes(key) + " must be true or false");
  }
}

void read_root(ManifestReader& reader, const toml::table& root, PackageContents& contents) {
  refuse_unknown_keys(reader, root, ROOT_KEYS, "");
  // The switches must be read before any entry: check_jam_name looks at dos_names and note_given
  // at allow_duplicates while the entries are read, and a later reading would come too late for
  // them.
  read_switch(reader, root, "digest", reader.manifest.digest);
  read_switch(reader, root, "dos_names", reader.manifest.dos_names);
  read_switch(reader, root, "allow_duplicates", reader.manifest.allow_duplicates);
  read_message(reader, root, contents);

  // Shared by the two calls below although the first may move from it; read_whole_file clears it
  // before each read.
  ByteString body;
  // Not required, so an absent key gives false without an error and the section stays unset.
  if (fixed_body(reader, root, "car_driver_data", "", "car/driver data", CAR_DRIVER_SECTION_SIZE, false, body)) {
    contents.car_driver_data = std::move(body);
  }
  if (fixed_body(reader, root, "game_settings", "", "game settings", GAME_SETTINGS_SECTION_SIZE, false, body)) {
    contents.game_settings = std::move(body);
  }

  // This fixed order of sections, and not the order in the manifest, decides which of two equal
  // names note_given meets first.
  read_entries(reader, root, SECTION_CAR_JAMS, contents.car_jams, read_jam);
  if (const toml::node* node = root.get("helmet_jam")) {
    if (const toml::table* table = node->as_table()) {
      if (auto entry = read_jam(reader, *table, "helmet_jam")) {
        contents.helmet_jam = std::move(entry->item);
        // The single helmet jam always has its source at index 0.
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
    // Looks at the keys and not at what was read, so a section whose entries were all refused
    // still counts as named and does not bring a second, misleading error. A manifest with only
    // car_jams = [] or only a message names no content and is refused.
    any = any || (node != nullptr && !(node->is_array() && node->as_array()->empty()));
  }
  if (!any) {
    fail(reader, {}, "",
         "the manifest names no content: give car_driver_data, game_settings, car_jams, helmet_jam, wheel_jams, "
         "other_jams, cockpits or sound_effects");
  }
}

// Null for a kind that is not a jam, which is how load_body and drop_body choose their branch. The
// index must lie within sources[kind]; for the helmet jam it is not looked at, but the item must
// be present.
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

// The keys come in the order of the four lists, each once: file, for one, belongs to jams and
// sounds alike. The views point at constant text and stay valid for the whole run.
std::vector<std::string_view> manifest_keys() {
  std::vector<std::string_view> keys;
  for (std::span<const std::string_view> group :
       {std::span<const std::string_view>(ROOT_KEYS), std::span<const std::string_view>(JAM_KEYS),
        std::span<const std::string_view>(COCKPIT_KEYS), std::span<const std::string_view>(SOUND_KEYS)}) {
    for (std::string_view key : group) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  return keys;
}

// Meaningful only straight after the call that failed, as any later library call may change errno.
std::string system_reason() { return std::strerror(errno); }

bool check_readable_file(const std::string& native_path, std::string& reason) {
  std::error_code error;
  // The overload with an error_code reports a failed lookup there instead of throwing. Links are
  // followed, so a link to a regular file passes.
  const fs::file_status status = fs::status(native_path, error);
  if (error) {
    reason = error.message();
    return false;
  }
  // On some platforms a directory can be opened for reading and fails only later, with a less
  // clear reason.
  if (fs::is_directory(status)) {
    reason = "is a directory, not a file";
    return false;
  }
  // Keeps out pipes and devices, which have no fixed size to read and might block on opening.
  if (!fs::is_regular_file(status)) {
    reason = "is not a regular file";
    return false;
  }
  // Cleared so that an error left from an earlier call is not taken for the reason of this one.
  errno = 0;
  File file = File::open_native(native_path, "rb");
  if (!file) {
    reason = system_reason();
    return false;
  }
  return true;
}

bool read_whole_file(const std::string& native_path, ByteString& bytes, std::string& reason) {
  // Cleared first, so nothing of an earlier file is left when the check below fails. After a later
  // failure the bytes may be incomplete and must not be used.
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
  // A read of 0 bytes can mean the end of the file or an error, and ferror tells which. If a file
  // counted at 100 bytes has grown to 120, the extra read returns 1 and the whole read fails.
  if (file.read_exact(bytes.data(), bytes.size()) && file.read(&extra, 1) == 0 && std::ferror(file.get()) == 0) {
    return true;
  }
  // errno still at 0 means that no system call complained, so the file was shorter or longer than
  // its size said.
  reason = errno != 0 ? system_reason() : "changed while it was read";
  return false;
}

// A tie gives false, in line with load_jam_body, which leaves a tie unpacked. The bytes are packed
// as given; load_jam_body scrambles a game file first and packs the result.
bool packs_smaller(std::span<const std::uint8_t> jam) { return pack_runs(jam).size() < jam.size(); }

bool is_dos_name(std::string_view name) {
  if (!is_plain_file_name(name)) return false;
  const std::size_t dot = name.find('.');
  // Without a dot the position is npos, and substr then takes the whole name as the base.
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  // Tells "README.", with a dot and nothing after it, from "README", which needs no extension.
  if (dot != std::string_view::npos && extension.empty()) return false;
  // The split is at the first dot, so a second one falls into the extension and is refused as a
  // character that is not allowed: A.B.C has the extension B.C, short enough but with a dot in it.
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
  // Both outputs start afresh, so nothing from an earlier call mixes into the result.
  manifest = Manifest{};
  errors.clear();
  // The values follow the order of ManifestReader's fields, so a field added or moved there needs
  // a change here. For a bare file name parent_path is empty, and the paths in the manifest are
  // then relative to the current directory.
  ManifestReader reader{manifest_path, fs::path(manifest_path).parent_path(), manifest, {}, defer_bodies, {}, {}};
  ByteString bytes;
  std::string reason;
  // The manifest is the first of its own inputs, listed even if it cannot be read.
  manifest.inputs.push_back(manifest_path);
  if (!read_whole_file(manifest_path, bytes, reason)) {
    errors.push_back(manifest_path + ": cannot read the manifest: " + reason);
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  reader.text = text;
  TextPlace not_utf8;
  // Must come before the parse: place_of, typed_text and place_in_string walk the text by whole
  // UTF-8 characters. A fault here goes straight into errors, as it is the only one and needs no
  // sorting.
  if (!check_utf8_text(text, not_utf8)) {
    errors.push_back(manifest_path + ":" + std::to_string(not_utf8.line) + ":" + std::to_string(not_utf8.column) +
                     ": " + not_utf8.what +
                     "; a manifest is UTF-8 text: type the characters themselves, or name a file of DOS text "
                     "with message_file");
    return false;
  }
  TomlTextFault fault;
  if (!toml_text_is_safe(text, fault)) {
    // toml++ is not given text on which it is known to misbehave.
    errors.push_back(manifest_path + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
                     fault.what);
    return false;
  }
  try {
    // A syntax error leaves parse before read_root has run, so it is then the only fault reported
    // and the contents stay empty.
    const toml::table root = toml::parse(text, manifest_path);
    read_root(reader, root, manifest.contents);
  } catch (const toml::parse_error& error) {
    fail(reader, error.source(), "", error.description());
  }
  // In the manifest's order; faults of the whole manifest last.
  auto order = [](const ManifestError& e) {
    return std::pair(e.at.line == 0 ? std::numeric_limits<toml::source_index>::max() : e.at.line, e.at.column);
  };
  // Faults are found section by section, not in the order of the text. The stable sort keeps those
  // at one place in the order found, such as two missing keys that both point at their table.
  std::stable_sort(reader.errors.begin(), reader.errors.end(),
                   [&](const ManifestError& a, const ManifestError& b) { return order(a) < order(b); });
  for (ManifestError& error : reader.errors) errors.push_back(std::move(error.text));
  // The error list alone decides the result; on false the contents may be partly filled.
  return errors.empty();
}

// Only the contents leave this call. The sources go with the local Manifest, so load_body cannot
// be used on what it returns.
bool read_manifest(const std::string& manifest_path, PackageContents& contents, std::vector<std::string>& errors) {
  Manifest manifest;
  const bool ok = read_manifest(manifest_path, manifest, errors);
  contents = std::move(manifest.contents);
  return ok;
}

bool load_body(Manifest& manifest, SectionKind kind, std::size_t index, std::string& error) {
  // Sections without a source, such as the car/driver data, have an empty list here and end at
  // once.
  if (index >= manifest.sources[kind].size()) return true;  // read with the manifest
  const BodySource& source = manifest.sources[kind][index];
  std::string reason;
  if (JamItem* jam = jam_at(manifest.contents, kind, index)) {
    // A body that is not empty counts as loaded and is not read again. The message names the full
    // path, as the text typed in the manifest is not kept in the source.
    return !jam->body.empty() || load_jam_body(source, source.path, *jam, error);
  }
  ByteString* body = kind == SECTION_COCKPITS        ? &manifest.contents.cockpits[index].bitmap
                     : kind == SECTION_SOUND_EFFECTS ? &manifest.contents.sound_effects[index].body
                                                     : nullptr;
  // As with jams, empty stands for not loaded, so a sound or picture file of 0 bytes is simply
  // read again at each call.
  if (body == nullptr || !body->empty()) return true;
  if (!read_whole_file(source.path, *body, reason)) {
    error = "cannot read " + in_quotes(source.path) + ": " + reason;
    return false;
  }
  return true;
}

// The source stays in place, so load_body can fill the body again as long as the file still
// exists. An item without a source is left alone, since its bytes could not be brought back.
void drop_body(Manifest& manifest, SectionKind kind, std::size_t index) {
  if (index >= manifest.sources[kind].size()) return;
  if (JamItem* jam = jam_at(manifest.contents, kind, index)) {
    // A new ByteString takes the place of the old one because clear on a standard container may
    // keep the memory. The jam's name, tag and packed flag stay.
    jam->body = ByteString();
  } else if (kind == SECTION_COCKPITS) {
    manifest.contents.cockpits[index].bitmap = ByteString();
  } else if (kind == SECTION_SOUND_EFFECTS) {
    manifest.contents.sound_effects[index].body = ByteString();
  }
}

}  // namespace ixtrove
