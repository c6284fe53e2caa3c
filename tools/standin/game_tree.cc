/*
 * Computes file contents in memory from sizes, seeds and fixed tables, then writes them out as two
 * directory layouts: a game tree and the files of a sample add-on. The content builders return
 * byte vectors and touch no disk; make_game_tree and make_sample_addon_files create each directory
 * before handing vectors to write_bytes, which needs it to exist. Filler comes from seeded
 * arithmetic alone, so equal arguments give equal filler on every run. Jam data stays plain until
 * scramble_jam_bytes changes it in place just before the write.
 */
#include "standin/game_tree.h"

#include <fstream>
#include <stdexcept>

#include "assets/jam.h"
#include "assets/sound_effect.h"
#include "base/byte_order.h"
#include "game/game_version.h"
#include "game/save_checksum.h"
#include "package/package.h"

namespace ixtrove::standin {

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through write(), so this one test also catches a
  // missing directory.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string cased(std::string name, bool lower_case) {
  if (lower_case) {
    for (char& c : name) {
      // Only ASCII letters change, whatever the locale; digits and dots pass through, so
      // "CPITHI.PCX" becomes "cpithi.pcx".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

void put_text(Bytes& bytes, std::size_t at, std::string_view text) {
  // Writes no terminator: a field ends in zero only if the buffer already held zeros there. at()
  // throws std::out_of_range when the text would run past the end.
  for (std::size_t i = 0; i < text.size(); ++i) bytes.at(at + i) = static_cast<std::uint8_t>(text[i]);
}

// Stores through a raw pointer, so the caller must make sure that at + 2 does not exceed the
// vector's size.
void put_u16(Bytes& bytes, std::size_t at, std::uint16_t value) { store_le16(bytes.data() + at, value); }

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) { store_le32(bytes.data() + at, value); }

// A picture file that looks like a PCX: a 128-byte header, then filler.
Bytes standin_picture(std::uint32_t size, std::uint32_t seed) {
  // The size must be at least 4 for the writes below. Header bytes after those four stay filler,
  // so fields such as the picture's dimensions hold noise.
  Bytes picture = filler_bytes(size, seed);
  picture[0] = 0x0A;  // PCX manufacturer byte
  // By the PCX format these three are version 5, run-length encoding and 8 bits per pixel.
  picture[1] = 5;
  picture[2] = 1;
  picture[3] = 8;
  return picture;
}

}  // namespace

Bytes filler_bytes(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  // Multiplying spreads neighbouring seeds far apart, so seeds 1 and 2 do not start from nearly
  // equal states. Unsigned arithmetic wraps, which the generator relies on.
  std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator modulo a power of two repeat after
    // short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

Bytes texture_bytes(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < size;) {
    state = state * 1664525u + 1013904223u;
    // The top six bits give a length of 1 to 64. If they are 9, the stretch is 10 bytes long, and
    // a flat one repeats a single value between 36 and 39, since its byte comes from the same
    // state.
    const std::size_t stretch = 1 + (state >> 26);
    const bool flat = (state & 0x100) != 0;
    // The second condition cuts the last stretch short at the end of the buffer.
    for (std::size_t k = 0; k < stretch && i < size; ++k, ++i) {
      // A flat stretch leaves the state alone, so each of its bytes is the same; a noisy one steps
      // it for each byte.
      if (!flat) state = state * 1664525u + 1013904223u;
      bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return bytes;
}

std::string build_name_text(int build) {
  // Our own wording; each text has its build's length with the marker where
  // the build keeps it.
  static const char* const NAMES[7] = {
      "UK English version 1.0b", "GP2 1.0b Italiano build", "GP2 1.0b - espanol 1.0b", "Nederlandse versie 1.0b",
      "GP2 1.0 francais v1.0b",  "US English version 1.0b", "Deutsche Version 1.0b",
  };
  // The index is not checked: build must be 0 to 6, which standin_exe tests before calling.
  return NAMES[build];
}

Bytes standin_exe(int build, std::uint32_t size, std::uint32_t seed) {
  Bytes exe = filler_bytes(size, seed);
  exe[0] = 'M';
  exe[1] = 'Z';
  // No stray marker of another build may match by chance.
  for (const BuildSignature& signature : BUILD_SIGNATURES) {
    // Signatures beyond a small file are skipped. The clearing has to come before the chosen
    // build's text is placed, or it would wipe that build's own marker.
    if (signature.marker_offset + 1 < static_cast<std::int64_t>(size)) {
      exe[signature.marker_offset] = 0;
      exe[signature.marker_offset + 1] = 0;
    }
  }
  if (build >= 0 && build < 7) {
    const BuildSignature& signature = BUILD_SIGNATURES[build];
    // The text starts name_back bytes before the marker: with a marker at 1000 and name_back 20,
    // it would start at 980. A size too small for the text makes put_text throw.
    put_text(exe, signature.marker_offset - signature.name_back, build_name_text(build));
  }
  return exe;
}

Bytes standin_save(std::uint32_t size, std::uint32_t seed) {
  Bytes save = filler_bytes(size, seed + 100);
  // The sums cover everything but the last four bytes, so size must be at least 4. For 16384 bytes
  // they cover offsets 0 to 16379, and the two words land at 16380 and 16382.
  SaveChecksumTail tail = compute_save_checksum(save.data(), size - 4);
  put_u16(save, size - 4, tail.byte_sum);
  put_u16(save, size - 2, tail.rotate_sum);
  return save;
}

std::vector<Bytes> standin_samples(std::uint32_t seed) {
  std::vector<Bytes> samples;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    // Lengths run from 200 to 1999 and vary by slot: slot 0 gets 200 bytes, slot 14 gets 200 +
    // 1918 % 1800 = 318.
    samples.push_back(filler_bytes(200 + (slot * 137) % 1800, seed * 1000 + slot));
  }
  return samples;
}

Bytes sample_catalogue(const std::vector<Bytes>& samples) {
  // The index takes eight bytes per slot, an offset and then a length. Slots without a sample keep
  // a zero entry, and samples beyond the slot count are ignored.
  Bytes catalogue(SAMPLE_SLOT_COUNT * 8, 0);
  for (std::size_t slot = 0; slot < samples.size() && slot < SAMPLE_SLOT_COUNT; ++slot) {
    // The offset must be read before the record is appended. It points at the three bytes put
    // ahead of the data, while the length counts the data alone. With 100 slots and a 200-byte
    // first sample, slot 0 starts at 800 and slot 1 at 1003.
    put_u32(catalogue, slot * 8, static_cast<std::uint32_t>(catalogue.size()));
    put_u32(catalogue, slot * 8 + 4, static_cast<std::uint32_t>(samples[slot].size()));
    catalogue.push_back(0x02);
    catalogue.push_back(static_cast<std::uint8_t>(sample_class_digit(static_cast<std::uint8_t>(slot))));
    catalogue.push_back(0x00);
    catalogue.insert(catalogue.end(), samples[slot].begin(), samples[slot].end());
  }
  return catalogue;
}

std::vector<StandinJam> standin_jams(std::uint32_t seed) {
  const char* const names[] = {"WILLIAMS.JAM", "FERRARI.JAM", "BENETTON.JAM",
                               "HELMETS.JAM",  "WHEELS.JAM",  "ROADSIGN.JAM"};
  std::vector<StandinJam> jams;
  std::uint32_t n = 0;
  for (const char* name : names) {
    // Each jam differs in size and seed, from 3000 bytes for the first to 5585 for the sixth.
    jams.push_back(StandinJam{name, filler_bytes(3000 + 517 * n, seed * 77 + n)});
    ++n;
  }
  return jams;
}

void make_game_tree(const fs::path& dir, const GameTreeOptions& options) {
  const bool lower = options.lower_case;
  fs::create_directories(dir);
  write_bytes(dir / cased("GP2.EXE", lower), standin_exe(options.build, STANDIN_EXE_SIZE, options.seed));
  write_bytes(dir / cased("F1GSTATE.SAV", lower), standin_save(options.save_size, options.seed));

  const fs::path jams = dir / cased("GAMEJAMS", lower);
  fs::create_directories(jams);
  // The loop owns a fresh list, so scrambling it in place does not affect what standin_jams
  // returns to other callers.
  for (StandinJam& jam : standin_jams(options.seed)) {
    scramble_jam_bytes(jam.plain);
    write_bytes(jams / cased(jam.name, lower), jam.plain);
  }

  const fs::path bitmaps = dir / cased("BITMAPS", lower);
  fs::create_directories(bitmaps);
  write_bytes(bitmaps / cased("CPITHI.PCX", lower), standin_picture(9000, options.seed + 1));
  write_bytes(bitmaps / cased("CPITLOW.PCX", lower), standin_picture(5000, options.seed + 2));

  const fs::path sound = dir / cased("SOUND", lower);
  fs::create_directories(sound);
  write_bytes(sound / cased("SAMPLE.CAT", lower), sample_catalogue(standin_samples(options.seed)));
}

void make_sample_addon_files(const fs::path& dir) {
  fs::create_directories(dir / "jams");
  fs::create_directories(dir / "cockpit");
  fs::create_directories(dir / "sound");

  // Car/driver data: team and engine names, driver names and plausible values.
  static const char* const TEAMS[14] = {"Williams", "Benetton", "Ferrari", "McLaren", "Jordan",  "Ligier", "Tyrrell",
                                        "Sauber",   "Arrows",   "Minardi", "Forti",   "Stewart", "Prost",  "Lola"};
  static const char* const ENGINES[14] = {"Renault", "Renault", "Ferrari", "Mercedes", "Peugeot", "Mugen", "Yamaha",
                                          "Ford",    "Hart",    "Ford",    "Ford",     "Ford",    "Mugen", "Ford"};
  // Starting from zeros pads the fixed-width text fields: "Ferrari" fills 7 of its 13 bytes and
  // the other 6 stay zero.
  Bytes car(CAR_DRIVER_SECTION_SIZE, 0);
  for (int team = 0; team < 14; ++team) {
    put_text(car, 13 * team, TEAMS[team]);
    put_text(car, 260 + 13 * team, ENGINES[team]);
    put_u16(car, 520 + 2 * team, static_cast<std::uint16_t>(1000 + 10 * team));
    put_u16(car, 560 + 2 * team, static_cast<std::uint16_t>(1200 + 10 * team));
    put_u16(car, 600 + 2 * team, static_cast<std::uint16_t>(300 + team));
    car[640 + team] = static_cast<std::uint8_t>(team % 2);
    for (int k = 0; k < 3; ++k) car[660 + 3 * team + k] = static_cast<std::uint8_t>(team * 3 + k);
    for (int k = 0; k < 16; ++k) car[720 + 16 * team + k] = static_cast<std::uint8_t>(team + k);
    car[1040 + team] = static_cast<std::uint8_t>(team);
    // Together with the next line this numbers the pairs without gaps or repeats: team 0 gets 1
    // and 2, team 13 gets 27 and 28.
    car[1060 + team] = static_cast<std::uint8_t>(2 * team + 1);
    car[1080 + team] = static_cast<std::uint8_t>(2 * team + 2);
  }
  for (int driver = 0; driver < 40; ++driver) {
    // Forty fields of 24 bytes end exactly at 2140, where the first word table begins.
    put_text(car, 1180 + 24 * driver, "Driver " + std::to_string(driver + 1));
    put_u16(car, 2140 + 2 * driver, static_cast<std::uint16_t>(500 + driver));
    put_u16(car, 2220 + 2 * driver, static_cast<std::uint16_t>(600 + driver));
    put_u16(car, 2300 + 2 * driver, static_cast<std::uint16_t>(700 + driver));
  }
  car[2420] = 1;            // general switch
  put_u16(car, 2425, 203);  // scaled word
  car[2433] = 0xFF;         // long word -1
  car[2434] = 0xFF;
  for (int k = 0; k < 18; ++k) car[2435 + k] = static_cast<std::uint8_t>(20 + k);
  for (int k = 0; k < 15; ++k) put_u16(car, 2453 + 2 * k, static_cast<std::uint16_t>(4000 - 10 * k));
  write_bytes(dir / "carset.dat", car);

  Bytes settings(GAME_SETTINGS_SECTION_SIZE, 0);
  for (int word = 0; word < 52; ++word) put_u16(settings, 2 * word, static_cast<std::uint16_t>((word * 7) % 200));
  // Must follow the loop, which also fills these words: offset 12 is word 6 and would otherwise
  // hold 42, and offset 16 is word 8 with 56.
  put_u16(settings, 12, 1);  // branch switch a set
  put_u16(settings, 16, 1);  // call switch set
  write_bytes(dir / "settings.dat", settings);

  // Jams in the game's scrambled form: one with long runs (stored packed), one
  // of noise (stored plain).
  Bytes car_jam(6000);
  // Gives twenty runs of 300 equal bytes. The cast wraps past 255, so run 15 holds 255 and run 16
  // holds 16; neighbouring runs still differ.
  for (std::size_t i = 0; i < car_jam.size(); ++i) car_jam[i] = static_cast<std::uint8_t>((i / 300) * 17);
  scramble_jam_bytes(car_jam);
  write_bytes(dir / "jams" / "WILLIAMS.JAM", car_jam);
  Bytes helmet_jam = filler_bytes(2500, 42);
  scramble_jam_bytes(helmet_jam);
  write_bytes(dir / "jams" / "HELMETS.JAM", helmet_jam);
  Bytes other_jam(1500, 0xC5);
  scramble_jam_bytes(other_jam);
  write_bytes(dir / "jams" / "BENETTON.JAM", other_jam);

  write_bytes(dir / "cockpit" / "CPITHI.PCX", standin_picture(7000, 9));
  Bytes tables(COCKPIT_TABLES_SIZE, 0);
  // Each 32-bit entry holds its own index plus 1000, so a misplaced entry can be recognised by its
  // value.
  for (std::uint32_t i = 0; i < COCKPIT_TABLES_SIZE / 4; ++i) put_u32(tables, 4 * i, 1000 + i);
  write_bytes(dir / "cockpit" / "cpithi.tbl", tables);

  write_bytes(dir / "sound" / "engine.raw", filler_bytes(2600, 7));
  write_bytes(dir / "sound" / "crowd.raw", filler_bytes(900, 8));
}

}  // namespace ixtrove::standin
