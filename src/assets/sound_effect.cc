#include "assets/sound_effect.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "console/console.h"
#include "game/game_paths.h"
#include "journal/write_path.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr int NO_EFFECT = -1;

struct SampleIndex {
  std::array<std::uint32_t, SAMPLE_SLOT_COUNT> offset{};
  std::array<std::uint32_t, SAMPLE_SLOT_COUNT> size{};
};

// Where slot `slot`'s stretch ends: at the next slot's record, or at the end
// of the file for the last slot.
std::uint64_t stretch_end(const SampleIndex& index, std::uint32_t slot, std::uint64_t length) {
  return slot + 1 < SAMPLE_SLOT_COUNT ? index.offset[slot + 1] : length;
}

// A slot of size 0 whose stretch is empty (it starts where the next record
// or the file ends) holds no record; catalogues whose last slots are empty
// end with the record before them.
bool slot_is_empty(const SampleIndex& index, std::uint32_t slot, std::uint64_t length) {
  return index.size[slot] == 0 && index.offset[slot] == stretch_end(index, slot, length);
}

// Whether every record lies behind the index and inside the file, and ends
// before the next slot's record begins: the records are in slot order and
// none shares its bytes with another.
bool index_holds(const SampleIndex& index, std::uint64_t length) {
  if (index.offset[0] < SAMPLE_INDEX_SIZE) return false;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    if (slot_is_empty(index, slot, length)) continue;
    std::uint64_t record_end = std::uint64_t{index.offset[slot]} + SAMPLE_HEADER_SIZE + index.size[slot];
    if (record_end > stretch_end(index, slot, length)) return false;
  }
  return true;
}

SampleIndex parse_index(const std::array<std::uint8_t, SAMPLE_INDEX_SIZE>& bytes) {
  SampleIndex index;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    index.offset[slot] = load_le32(bytes.data() + slot * SAMPLE_INDEX_ENTRY_SIZE);
    index.size[slot] = load_le32(bytes.data() + slot * SAMPLE_INDEX_ENTRY_SIZE + 4);
  }
  return index;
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

// Writes the new catalogue through one buffer: small pieces are gathered in
// it, copies read straight into its free part, and it goes out whole when it
// is full.
class CatalogueWriter {
 public:
  explicit CatalogueWriter(File& out) : out_(out), buffer_(SAMPLE_COPY_BUFFER_SIZE) {}

  bool put(const std::uint8_t* data, std::size_t count) {
    while (count != 0) {
      std::size_t piece = std::min(count, buffer_.size() - held_);
      std::copy_n(data, piece, buffer_.data() + held_);
      held_ += piece;
      data += piece;
      count -= piece;
      if (held_ == buffer_.size() && !drain()) return false;
    }
    return true;
  }

  // Copies `count` bytes of `in` from `position` on; `in_position` tracks
  // where `in` stands, so that runs of copies need no seek.
  bool copy(File& in, std::int64_t& in_position, std::int64_t position, std::uint64_t count) {
    if (count == 0) return true;
    if (in_position != position) {
      if (failed_ = in.seek(position); !failed_) return false;
      in_position = position;
    }
    while (count != 0) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - held_));
      if (failed_ = in.read_exact(buffer_.data() + held_, piece); !failed_) return false;
      held_ += piece;
      in_position += static_cast<std::int64_t>(piece);
      count -= piece;
      if (held_ == buffer_.size() && !drain()) return false;
    }
    return true;
  }

  bool finish() { return drain(); }
  std::uint64_t written() const { return written_ + held_; }
  // Why a put, copy or finish failed.
  const Status& failed() const { return failed_; }

 private:
  bool drain() {
    if (failed_ = out_.write(buffer_.data(), held_); !failed_) return false;
    written_ += held_;
    held_ = 0;
    return true;
  }

  File& out_;
  std::vector<std::uint8_t> buffer_;
  std::size_t held_ = 0;
  std::uint64_t written_ = 0;
  Status failed_;
};

// The new catalogue's pieces: the new index, the bytes between the index and
// the first record, then each slot's stretch: its record, old or new, and
// whatever stood behind the old one.
struct CatalogueLayout {
  const SampleIndex& old_index;
  const SampleIndex& index;
  std::int64_t old_length;
  const std::array<int, SAMPLE_SLOT_COUNT>& source;
  std::span<const SoundEffect> effects;
  File& catalogue;
  File& package_stream;
};

bool lay_out_catalogue(CatalogueWriter& writer, const CatalogueLayout& layout, std::int64_t& catalogue_at,
                       std::int64_t& package_at) {
  const SampleIndex& old_index = layout.old_index;
  std::array<std::uint8_t, SAMPLE_INDEX_SIZE> new_index;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    store_le32(new_index.data() + slot * SAMPLE_INDEX_ENTRY_SIZE, layout.index.offset[slot]);
    store_le32(new_index.data() + slot * SAMPLE_INDEX_ENTRY_SIZE + 4, layout.index.size[slot]);
  }
  if (!writer.put(new_index.data(), new_index.size()) ||
      !writer.copy(layout.catalogue, catalogue_at, SAMPLE_INDEX_SIZE, old_index.offset[0] - SAMPLE_INDEX_SIZE)) {
    return false;
  }
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    const std::uint64_t start = old_index.offset[slot];
    const std::uint64_t end = stretch_end(old_index, slot, static_cast<std::uint64_t>(layout.old_length));
    if (layout.source[slot] == NO_EFFECT) {
      if (!writer.copy(layout.catalogue, catalogue_at, static_cast<std::int64_t>(start), end - start)) return false;
      continue;
    }
    const SoundEffect& effect = layout.effects[static_cast<std::size_t>(layout.source[slot])];
    const std::array<std::uint8_t, SAMPLE_HEADER_SIZE> header = {
        0x02, static_cast<std::uint8_t>(sample_class_digit(static_cast<std::uint8_t>(slot))), 0x00};
    const std::uint64_t old_record_end = start + SAMPLE_HEADER_SIZE + old_index.size[slot];
    if (!writer.put(header.data(), header.size()) ||
        !writer.copy(layout.package_stream, package_at, effect.body_start, effect.body_size) ||
        !writer.copy(layout.catalogue, catalogue_at, static_cast<std::int64_t>(old_record_end), end - old_record_end)) {
      return false;
    }
  }
  return true;
}

// Puts a whole new file in place of `path` through the write path: `write`
// fills a temporary file created new at `temporary_path` beside it, which then
// takes the old file's place (moved aside into the journal). A failure is
// taken back with the step it belongs to.
template <typename Write>
Status replace_game_file(const InstallContext& context, std::string_view path, std::string_view temporary_path,
                         Write write) {
  TemporaryFile temporary(context, temporary_path, /*buffered=*/false);
  if (!temporary) return temporary.status();
  Status written = write(temporary.file());
  Status closed = temporary.close();
  if (!written) return written.operation == Operation::WRITE ? named(std::move(written), temporary.shown()) : written;
  if (!closed) return closed;
  return temporary.commit(path);
}

// The outcome of one effect as installing it alone would give it.
struct Outcome {
  int dots = 0;
  bool planned = false;                       // the index changes were worked out; the sample goes in
  Status why = failure(Operation::CHECK, 0);  // when it fails
};

}  // namespace

char sample_class_digit(std::uint8_t slot) {
  if (slot <= 4) return '0';
  if (slot <= 17) return '1';
  if (slot <= 20) return '0';
  if (slot <= 26) return '1';
  if (slot <= 31) return '2';
  return '1';
}

void install_sound_effects(const InstallContext& context, File& package_stream, std::string_view game_dir,
                           std::span<const SoundEffect> effects, const std::function<void(Status)>& verdict) {
  const std::string path = game_file_path(game_dir, "SOUND\\SAMPLE.CAT");
  std::vector<Outcome> outcomes(effects.size());

  File catalogue;
  const bool any_slot = std::any_of(effects.begin(), effects.end(),
                                    [](const SoundEffect& effect) { return effect.sample_number < SAMPLE_SLOT_COUNT; });
  if (any_slot) {
    (void)make_game_file_writable(context, path);
    catalogue = open_game_file(context, path, "rb", /*buffered=*/false);
  }
  const Status unopened = catalogue ? Status{} : named(catalogue.open_status(), "SOUND\\SAMPLE.CAT");

  // The index as it stands, and as each effect in turn leaves it.
  std::array<std::uint8_t, SAMPLE_INDEX_SIZE> index_bytes{};
  const std::int64_t old_length = catalogue ? catalogue.size() : -1;
  const bool index_read = old_length >= SAMPLE_INDEX_SIZE && old_length <= UINT32_MAX && catalogue.seek(0) &&
                          catalogue.read_exact(index_bytes.data(), index_bytes.size());
  const SampleIndex old_index = parse_index(index_bytes);
  SampleIndex index = old_index;
  std::int64_t length = old_length;
  std::int64_t catalogue_at = index_read ? SAMPLE_INDEX_SIZE : -1;

  const std::int64_t package_length = package_stream.size();
  std::array<int, SAMPLE_SLOT_COUNT> source;
  source.fill(NO_EFFECT);
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const SoundEffect& effect = effects[i];
    const std::uint32_t slot = effect.sample_number;
    if (slot >= SAMPLE_SLOT_COUNT) continue;
    if (!catalogue) {
      if (!unopened.ok()) outcomes[i].why = unopened;
      continue;
    }
    outcomes[i].dots = 1;
    if (!index_read || !index_holds(index, static_cast<std::uint64_t>(length))) continue;
    // An empty slot has no record to replace: a new one would grow the file
    // by its header too, which the later offsets could not follow.
    if (slot_is_empty(index, slot, static_cast<std::uint64_t>(length))) continue;
    const std::int64_t shift = static_cast<std::int64_t>(effect.body_size) - index.size[slot];
    if (length + shift > UINT32_MAX) continue;
    // A package whose length cannot be told is left to its reads.
    if (package_length >= 0 && (effect.body_start < 0 || package_length - effect.body_start < effect.body_size)) {
      continue;
    }
    index.size[slot] = effect.body_size;
    for (std::uint32_t later = slot + 1; later < SAMPLE_SLOT_COUNT; ++later) {
      index.offset[later] = static_cast<std::uint32_t>(index.offset[later] + shift);
    }
    length += shift;
    source[slot] = static_cast<int>(i);
    outcomes[i] = {2, true};
  }

  // The lines of the effects before the first one that goes in do not
  // depend on the write; they come first, so that the write belongs to the
  // line (and the step) of the first effect it installs.
  auto print_line = [&](std::size_t i) {
    step_print(context, slot_label(path, effects[i].sample_number));
    for (int dot = 0; dot < outcomes[i].dots; ++dot) step_progress(context);
    verdict(outcomes[i].planned ? Status{} : outcomes[i].why);
  };
  const std::size_t first_planned = static_cast<std::size_t>(
      std::find_if(outcomes.begin(), outcomes.end(), [](const Outcome& outcome) { return outcome.planned; }) -
      outcomes.begin());
  for (std::size_t i = 0; i < first_planned; ++i) print_line(i);

  if (first_planned < effects.size()) {
    std::int64_t package_at = -1;
    const CatalogueLayout layout{old_index, index, old_length, source, effects, catalogue, package_stream};
    auto write_catalogue = [&](File& out) {
      CatalogueWriter writer(out);
      Status whole;
      if (!lay_out_catalogue(writer, layout, catalogue_at, package_at) || !writer.finish()) {
        whole = writer.failed();
      } else if (writer.written() != static_cast<std::uint64_t>(length)) {
        whole = failure(Operation::CHECK, 0);
      }
      // The old catalogue is closed before the new one is renamed over it
      // (Windows renames no file that is open).
      catalogue.close();
      return whole;
    };
    const Status replaced =
        replace_game_file(context, path, game_file_path(game_dir, CATALOGUE_TEMPORARY), write_catalogue);
    for (Outcome& outcome : outcomes) {
      if (outcome.planned && replaced) outcome.dots = 3;
      if (outcome.planned && !replaced) outcome.why = replaced;
      outcome.planned = outcome.planned && replaced.ok();
    }
  }
  catalogue.close();
  for (std::size_t i = first_planned; i < effects.size(); ++i) print_line(i);
}

}  // namespace ixtrove
