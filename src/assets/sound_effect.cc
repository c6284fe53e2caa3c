#include "assets/sound_effect.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "console/console.h"
#include "game/game_paths.h"
#include "journal/write_path.h"
#include "package/little_endian.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

using Chunk = std::array<std::uint8_t, SAMPLE_CHUNK_SIZE>;

struct SampleIndex {
  std::array<std::uint32_t, SAMPLE_SLOT_COUNT> offset{};
  std::array<std::uint32_t, SAMPLE_SLOT_COUNT> size{};
};

// The first of a run of chunks that add up to `total`: the part that is not a
// whole chunk, or a whole chunk when there is none, so that every later chunk
// is whole.
std::uint32_t first_chunk(std::uint64_t total) {
  auto rest = static_cast<std::uint32_t>(total % SAMPLE_CHUNK_SIZE);
  return rest == 0 ? SAMPLE_CHUNK_SIZE : rest;
}

// Whether slot `slot` can take a new sample in a catalogue of `length` bytes:
// its record lies behind the index and ends before the next slot's record,
// and every later record lies between that one and the end of the file.
bool index_fits(const SampleIndex& index, std::uint32_t slot, std::uint64_t length) {
  std::uint64_t record_end = std::uint64_t{index.offset[slot]} + SAMPLE_HEADER_SIZE + index.size[slot];
  if (index.offset[slot] < SAMPLE_INDEX_SIZE) return false;
  if (slot + 1 == SAMPLE_SLOT_COUNT) return record_end <= length;
  std::uint64_t next = index.offset[slot + 1];
  if (record_end > next || next > length) return false;
  for (std::uint32_t later = slot + 2; later < SAMPLE_SLOT_COUNT; ++later) {
    if (index.offset[later] < next || index.offset[later] > length) return false;
  }
  return true;
}

bool move_chunk(File& catalogue, Chunk& buffer, std::uint64_t from, std::uint64_t to, std::uint32_t size) {
  return catalogue.seek(static_cast<std::int64_t>(from)) && catalogue.read_exact(buffer.data(), size) &&
         catalogue.seek(static_cast<std::int64_t>(to)) && catalogue.write(buffer.data(), size);
}

// Moves the `count` bytes from `start` on by `shift` bytes. Upwards the last
// chunk goes first, downwards the first, so no byte is overwritten before it
// has been moved.
bool move_stretch(File& catalogue, Chunk& buffer, std::uint64_t start, std::uint64_t count, std::int64_t shift) {
  std::uint32_t chunk = first_chunk(count);
  if (shift > 0) {
    while (count != 0) {
      count -= chunk;
      std::uint64_t from = start + count;
      if (!move_chunk(catalogue, buffer, from, from + static_cast<std::uint64_t>(shift), chunk)) return false;
      chunk = SAMPLE_CHUNK_SIZE;
    }
  } else {
    while (count != 0) {
      if (!move_chunk(catalogue, buffer, start, start - static_cast<std::uint64_t>(-shift), chunk)) return false;
      start += chunk;
      count -= chunk;
      chunk = SAMPLE_CHUNK_SIZE;
    }
  }
  return true;
}

// Copies `count` bytes from the start of `from` to the start of `to`.
bool copy_whole(File& to, File& from, std::uint64_t count) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  if (!from.seek(0) || !to.seek(0)) return false;
  while (count != 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    if (!from.read_exact(buffer.data(), piece) || !to.write(buffer.data(), piece)) return false;
    count -= piece;
  }
  return true;
}

std::string slot_label(std::string_view path, std::uint8_t slot) {
  std::string number = std::to_string(slot);
  if (number.size() < 2) number.insert(0, 1, '0');
  std::string label = "  ";
  label += last_chars(path, 10);
  label += " #";
  label += number;
  return label;
}

// Whether `package_stream` still holds `count` bytes; a stream whose length
// cannot be told is left to its reads.
bool package_holds(File& package_stream, std::uint32_t count) {
  std::int64_t here = package_stream.tell();
  std::int64_t end = package_stream.size();
  return here < 0 || end < 0 || end - here >= static_cast<std::int64_t>(count);
}

}  // namespace

char sample_class_digit(std::uint8_t slot) {
  if (slot <= 4) return '0';
  if (slot <= 17) return '1';
  if (slot <= 20) return '0';
  if (slot <= 26) return '1';
  if (slot <= 31) return '2';
  return '1';
}

bool install_sound_effect(File& package_stream, std::string_view game_dir, std::uint8_t sample_number,
                          std::uint32_t body_size) {
  Chunk buffer;
  std::string path = game_file_path(game_dir, "SOUND\\SAMPLE.CAT");
  console_print(slot_label(path, sample_number));
  if (sample_number >= SAMPLE_SLOT_COUNT) return false;

  make_writable(path);
  File old_catalogue = File::open(path, "rb");
  if (!old_catalogue) return false;
  print_progress();

  // Everything is checked before the first change.
  std::int64_t length = old_catalogue.size();
  if (length < SAMPLE_INDEX_SIZE || length > UINT32_MAX) return false;
  std::array<std::uint8_t, SAMPLE_INDEX_SIZE> index_bytes;
  if (!old_catalogue.seek(0) || !old_catalogue.read_exact(index_bytes.data(), index_bytes.size())) return false;
  SampleIndex index;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    index.offset[slot] = load_le32(index_bytes.data() + slot * SAMPLE_INDEX_ENTRY_SIZE);
    index.size[slot] = load_le32(index_bytes.data() + slot * SAMPLE_INDEX_ENTRY_SIZE + 4);
  }
  const std::uint32_t slot = sample_number;
  if (!index_fits(index, slot, static_cast<std::uint64_t>(length))) return false;
  const std::int64_t shift = static_cast<std::int64_t>(body_size) - index.size[slot];
  if (length + shift > UINT32_MAX) return false;
  if (!package_holds(package_stream, body_size)) return false;

  // The edit is made on a copy of the catalogue, which then takes the old
  // one's place whole.
  const std::string temporary_path = game_file_path(game_dir, "SOUND\\S.$");
  File catalogue = create_temporary(temporary_path, /*buffered=*/false);
  if (!catalogue || !copy_whole(catalogue, old_catalogue, static_cast<std::uint64_t>(length)) ||
      !old_catalogue.close()) {
    return false;
  }

  if (slot + 1 < SAMPLE_SLOT_COUNT && shift != 0) {
    std::uint64_t start = index.offset[slot + 1];
    std::uint64_t count = static_cast<std::uint64_t>(length) - start;
    if (shift > 0 && !catalogue.resize(static_cast<std::uint32_t>(length + shift))) return false;
    if (!move_stretch(catalogue, buffer, start, count, shift)) return false;
    // Later records moved by `shift`; their sizes stay as they are.
    std::uint32_t first_later = (slot + 1) * SAMPLE_INDEX_ENTRY_SIZE;
    for (std::uint32_t later = slot + 1; later < SAMPLE_SLOT_COUNT; ++later) {
      store_le32(index_bytes.data() + later * SAMPLE_INDEX_ENTRY_SIZE,
                 static_cast<std::uint32_t>(index.offset[later] + shift));
    }
    if (!catalogue.seek(first_later) ||
        !catalogue.write(index_bytes.data() + first_later, SAMPLE_INDEX_SIZE - first_later)) {
      return false;
    }
  }
  print_progress();

  const std::array<std::uint8_t, SAMPLE_HEADER_SIZE> header = {
      0x02, static_cast<std::uint8_t>(sample_class_digit(slot)), 0x00};
  if (!catalogue.seek(index.offset[slot]) || !catalogue.write(header.data(), header.size())) return false;
  std::uint32_t chunk = first_chunk(body_size);
  for (std::uint32_t left = body_size; left != 0; left -= chunk, chunk = SAMPLE_CHUNK_SIZE) {
    if (!package_stream.read_exact(buffer.data(), chunk) || !catalogue.write(buffer.data(), chunk)) return false;
  }
  std::array<std::uint8_t, 4> size_bytes;
  store_le32(size_bytes.data(), body_size);
  if (!catalogue.seek(slot * SAMPLE_INDEX_ENTRY_SIZE + 4) || !catalogue.write(size_bytes.data(), size_bytes.size())) {
    return false;
  }

  if (shift < 0) {
    // The later records have moved down and the new sample is in place: the
    // freed bytes at the end go.
    std::int64_t now = catalogue.size();
    if (now < 0 || now + shift < 0 || !catalogue.resize(static_cast<std::uint32_t>(now + shift))) return false;
  }
  if (!catalogue.close() || !replace_with_temporary(temporary_path, path)) return false;
  print_progress();
  return true;
}

}  // namespace ixtrove
