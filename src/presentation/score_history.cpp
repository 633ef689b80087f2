/*
 * Keeps the scores of past refreshes in memory and can refill them from CSV snapshot files. Each
 * refresh becomes one frame with a packed value per (band, region) slot, held in a ring buffer of
 * fixed capacity whose times strictly ascend; series() reads one slot back as points. On the other
 * path scan_records and split_record parse the files, read_history_backfill groups their rows into
 * frames, and HistoryBackfill runs this on a background thread until take() hands the frames over.
 * prepend() puts such older frames before the recorded ones.
 */
#include "presentation/score_history.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <map>

#include "core/logging.hpp"
#include "core/station_locations.hpp"
#include "service/snapshot_logging.hpp"

namespace velmaro::presentation {
namespace {

// A snapshot row is a few hundred bytes; a record far longer is damage (an unclosed quote).
constexpr std::size_t MAX_RECORD_BYTES = std::size_t{64} * 1024;
constexpr std::size_t READ_BLOCK_BYTES = std::size_t{64} * 1024;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

std::uint8_t pack_score(int score) {
  return static_cast<std::uint8_t>(std::clamp(score, 0, PackedHistoryValue::NO_VALUE - 1));
}

// A whole-field decimal score 0..100; absent for anything else.
std::optional<int> parse_score(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // `stop != end` rejects trailing text: "74" gives 74, while "7.5" stops at the point and "101"
  // fails the range.
  if (text.empty() || error != std::errc{} || stop != end || value < 0 || value > 100) {
    return std::nullopt;
  }
  return value;
}

// Splits one CSV record (without its line feed) into fields, undoing the quoting.
void split_record(std::string_view record, std::vector<std::string>& fields) {
  fields.clear();
  std::size_t position = 0;
  while (true) {
    std::string field;
    if (position < record.size() && record[position] == '"') {
      ++position;
      while (position < record.size()) {
        if (record[position] == '"') {
          if (position + 1 < record.size() && record[position + 1] == '"') {
            field.push_back('"');
            position += 2;
            continue;
          }
          ++position;
          break;
        }
        field.push_back(record[position++]);
      }
      // Anything between a closing quote and the next separator is kept as written.
      while (position < record.size() && record[position] != ';') {
        field.push_back(record[position++]);
      }
    } else {
      const std::size_t separator = std::min(record.find(';', position), record.size());
      field.assign(record.substr(position, separator - position));
      position = separator;
    }
    fields.push_back(std::move(field));
    // A separator at the end still yields an empty last field, because the loop runs once more
    // with nothing left: a;b; gives "a", "b" and "". An empty record gives one empty field.
    if (position >= record.size()) {
      return;
    }
    ++position;  // the separator
  }
}

// Hands every complete record (ended by a line feed outside quotes) of a stream to `record`.
template <typename OnRecord>
void scan_records(std::istream& input, OnRecord&& record) {
  std::string block(READ_BLOCK_BYTES, '\0');
  std::string current;
  bool in_quotes = false;
  bool skipping = false;
  while (input) {
    input.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(input.gcount());
    for (std::size_t index = 0; index < got; ++index) {
      const char character = block[index];
      if (skipping) {
        // After an over-long record, start again at the next line.
        if (character == '\n') {
          skipping = false;
          in_quotes = false;
        }
        continue;
      }
      if (character == '\n' && !in_quotes) {
        record(std::string_view(current));
        current.clear();
        continue;
      }
      if (character == '"') {
        // A doubled quote flips the flag twice and so leaves it as it was, even when a block
        // boundary falls between the two.
        in_quotes = !in_quotes;
      }
      current.push_back(character);
      if (current.size() > MAX_RECORD_BYTES) {
        current.clear();
        skipping = true;
      }
    }
  }
  // A last record without its line feed was cut off while written: left out.
}

UtcTime day_start(const UtcTime& time) {
  return std::chrono::floor<std::chrono::days>(time);
}

}  // namespace

// The slot depends on the order of the centres: band index 2 and the fourth centre give 2 *
// HISTORY_REGION_SLOTS + 3. Recording, backfill and series() all come through here, so they agree
// on the layout.
std::optional<std::size_t> history_pair_slot(AmateurBand band, std::string_view region_key) {
  const auto& centres = target_reference_centers();
  const auto* const found =
      std::find_if(centres.begin(), centres.end(), [&](const auto& centre) { return centre.key() == region_key; });
  if (found == centres.end()) {
    return std::nullopt;
  }
  return band_index(band) * HISTORY_REGION_SLOTS + static_cast<std::size_t>(found - centres.begin());
}

// A capacity of 0 becomes 1, since the ring arithmetic takes remainders by frames_.size().
ScoreHistory::ScoreHistory(std::size_t capacity, std::chrono::microseconds span)
    : frames_(std::max<std::size_t>(capacity, 1)), span_(span) {}

// Index 0 is the oldest frame and count_ - 1 the newest. With 5 places and first_ at 3, index 4
// lies at (3 + 4) % 5 = 2.
const HistoryFrame& ScoreHistory::frame_at(std::size_t index) const {
  return frames_[(first_ + index) % frames_.size()];
}

std::optional<UtcTime> ScoreHistory::oldest() const {
  return count_ == 0 ? std::nullopt : std::optional<UtcTime>(frame_at(0).time);
}

std::optional<UtcTime> ScoreHistory::newest() const {
  return count_ == 0 ? std::nullopt : std::optional<UtcTime>(frame_at(count_ - 1).time);
}

void ScoreHistory::record(const Instant& time, const std::vector<PropagationEvaluation>& evaluations) {
  HistoryFrame frame;
  frame.time = time.utc;
  for (const PropagationEvaluation& evaluation : evaluations) {
    const auto slot = history_pair_slot(evaluation.band, evaluation.region.key);
    if (slot) {
      frame.values[*slot] =
          PackedHistoryValue{pack_score(evaluation.score), pack_score(evaluation.outbound.score), evaluation.trend};
    }
  }
  record(frame);
}

// Keeps the times strictly ascending, which oldest(), newest() and drop_outside_span() rely on. A
// frame with the newest time replaces that frame, one older by up to CLOCK_SLEW_TOLERANCE is
// ignored, and one older still first removes the frames at or after its time.
void ScoreHistory::record(const HistoryFrame& frame) {
  if (count_ > 0) {
    const UtcTime last = *newest();
    if (frame.time == last) {
      frames_[(first_ + count_ - 1) % frames_.size()] = frame;
      return;
    }
    if (frame.time < last) {
      if (last - frame.time <= CLOCK_SLEW_TOLERANCE) {
        return;
      }
      // Otherwise the frames from here on would block recording until the clock caught up again.
      std::size_t dropped = 0;
      // With frames at 12:00, 12:30 and 13:00 and a tolerance below 30 minutes, a frame for 12:30
      // removes the last two and is then appended after 12:00.
      while (count_ > 0 && frame_at(count_ - 1).time >= frame.time) {
        --count_;
        ++dropped;
      }
      log::get("history")->warn("The clock went back from {} to {}: the score history drops the {} refreshes after it",
                                format_iso_utc(Instant::from_utc(last)), format_iso_utc(Instant::from_utc(frame.time)),
                                dropped);
    }
  }
  // When the ring is full the oldest frame gives up its place: with 3 places, first_ 0 and count_
  // 3 become 1 and 2, and the new frame goes to (1 + 2) % 3 = 0.
  if (count_ == frames_.size()) {
    first_ = (first_ + 1) % frames_.size();
    --count_;
  }
  frames_[(first_ + count_) % frames_.size()] = frame;
  ++count_;
  drop_outside_span();
}

void ScoreHistory::drop_outside_span() {
  if (count_ == 0) {
    return;
  }
  // Measured from the newest frame, not from the clock, so an outage alone removes nothing. A
  // frame exactly span_ older than the newest stays.
  const UtcTime earliest_kept = *newest() - span_;
  while (count_ > 0 && frame_at(0).time < earliest_kept) {
    first_ = (first_ + 1) % frames_.size();
    --count_;
  }
}

// Rebuilds the ring from a merged copy, because record() overwrites the places frame_at() reads.
// `older` must be in ascending time order, or record() would ignore frames or drop some already
// added.
void ScoreHistory::prepend(const std::vector<HistoryFrame>& older) {
  std::vector<HistoryFrame> merged;
  merged.reserve(std::min(older.size() + count_, frames_.size() + count_));
  const std::optional<UtcTime> recorded_oldest = oldest();
  for (const HistoryFrame& frame : older) {
    // Strictly older, so where both sides cover the same time the recorded frames win.
    if (!recorded_oldest || frame.time < *recorded_oldest) {
      merged.push_back(frame);
    }
  }
  for (std::size_t index = 0; index < count_; ++index) {
    merged.push_back(frame_at(index));
  }
  first_ = 0;
  count_ = 0;
  // Only the newest `capacity` frames can stay; record() keeps the order and the span.
  const std::size_t skip = merged.size() > frames_.size() ? merged.size() - frames_.size() : 0;
  for (std::size_t index = skip; index < merged.size(); ++index) {
    record(merged[index]);
  }
}

// Both ends of the range are included. A refresh without a value for the pair gives no point
// rather than a zero, and the times carry the offset of `to`.
std::vector<HistoryPoint> ScoreHistory::series(AmateurBand band, std::string_view region_key, const Instant& from,
                                               const Instant& to) const {
  std::vector<HistoryPoint> points;
  const auto slot = history_pair_slot(band, region_key);
  if (!slot) {
    return points;
  }
  for (std::size_t index = 0; index < count_; ++index) {
    const HistoryFrame& frame = frame_at(index);
    if (frame.time < from.utc || frame.time > to.utc) {
      continue;
    }
    const PackedHistoryValue& value = frame.values[*slot];
    if (value.score == PackedHistoryValue::NO_VALUE) {
      continue;
    }
    HistoryPoint point;
    point.time = Instant::from_utc(frame.time).with_offset(to.utc_offset);
    point.score = value.score;
    if (value.outbound_score != PackedHistoryValue::NO_VALUE) {
      point.outbound_score = value.outbound_score;
    }
    point.trend = value.trend;
    points.push_back(point);
  }
  return points;
}

// Streams the file, passes each usable row on and returns their number; a file that cannot be
// opened counts as 0 rows. The first record is taken as the header, so column order does not
// matter and unknown columns are ignored.
std::size_t read_snapshot_series(const std::filesystem::path& file,
                                 const std::function<void(const SnapshotSeriesFields&)>& row) {
  std::ifstream input(file, std::ios::binary);
  if (!input) {
    return 0;
  }
  struct Columns {
    std::optional<std::size_t> timestamp, band, region, score, outbound, trend;
  };
  std::optional<Columns> columns;
  std::size_t field_count = 0;
  bool header_seen = false;
  std::size_t rows = 0;
  std::vector<std::string> fields;
  scan_records(input, [&](std::string_view record) {
    if (!header_seen) {
      header_seen = true;
      if (record.starts_with(UTF8_BOM)) {
        record.remove_prefix(UTF8_BOM.size());
      }
      split_record(record, fields);
      field_count = fields.size();
      Columns found;
      for (std::size_t index = 0; index < fields.size(); ++index) {
        const std::string_view name = fields[index];
        if (name == "timestamp_utc" && !found.timestamp) {
          found.timestamp = index;
        } else if (name == "band" && !found.band) {
          found.band = index;
        } else if (name == "region_key" && !found.region) {
          found.region = index;
        } else if (name == "inbound_score" && !found.score) {
          found.score = index;
        } else if (name == "outbound_score" && !found.outbound) {
          found.outbound = index;
        } else if (name == "inbound_trend" && !found.trend) {
          found.trend = index;
        }
      }
      // Without these four columns `columns` stays empty and all later records are skipped. The
      // outbound score and the trend may be absent.
      if (found.timestamp && found.band && found.region && found.score) {
        columns = found;
      }
      return;
    }
    if (!columns) {
      return;
    }
    split_record(record, fields);
    // The equal field count also keeps the column positions found in the header inside `fields`.
    if (fields.size() != field_count) {
      return;
    }
    const auto value = [&](const std::optional<std::size_t>& column) {
      return column ? std::string_view(fields[*column]) : std::string_view();
    };
    // The values are views into `fields`, which the next record overwrites, so the callback has to
    // copy what it keeps.
    row(SnapshotSeriesFields{value(columns->timestamp), value(columns->band), value(columns->region),
                             value(columns->score), value(columns->outbound), value(columns->trend)});
    ++rows;
  });
  return rows;
}

// Rows that share a timestamp merge into one frame, and the map's order yields the ascending times
// prepend() needs. If a time and pair occur twice, the later row wins. A row with an unreadable
// time, band or score is skipped, while a bad outbound score or trend only loses that value.
std::vector<HistoryFrame> read_history_backfill(const std::filesystem::path& directory, const Instant& now) {
  const UtcTime today = day_start(now.utc);
  const UtcTime yesterday = today - std::chrono::days(1);
  const UtcTime earliest = now.utc - std::chrono::duration_cast<Microseconds>(ScoreHistory::DEFAULT_SPAN);
  std::map<UtcTime, HistoryFrame> frames;
  for (const UtcTime& day : {yesterday, today}) {
    const auto path = directory / snapshot_file_name(Instant::from_utc(day));
    read_snapshot_series(path, [&](const SnapshotSeriesFields& fields) {
      const auto time = parse_iso8601(fields.timestamp_utc);
      const auto band = band_from_text(fields.band);
      const auto score = parse_score(fields.inbound_score);
      if (!time || !band || !score || time->utc < earliest || time->utc > now.utc) {
        return;
      }
      const auto slot = history_pair_slot(*band, fields.region_key);
      if (!slot) {
        return;
      }
      HistoryFrame& frame = frames[time->utc];
      frame.time = time->utc;
      const auto outbound = parse_score(fields.outbound_score);
      frame.values[*slot] =
          PackedHistoryValue{pack_score(*score), outbound ? pack_score(*outbound) : PackedHistoryValue::NO_VALUE,
                             trend_from_text(fields.inbound_trend).value_or(Trend::UNCLEAR)};
    });
  }
  std::vector<HistoryFrame> ordered;
  ordered.reserve(frames.size());
  for (auto& [time, frame] : frames) {
    ordered.push_back(frame);
  }
  return ordered;
}

// The thread holds its own share of the result, so the storage it writes to does not depend on
// this object. Reading runs without the lock, which covers just the handover.
HistoryBackfill::HistoryBackfill(std::filesystem::path directory, const Instant& now)
    : result_(std::make_shared<Result>()) {
  thread_ = BackgroundThread(
      "history-backfill", [result = result_, directory = std::move(directory), now](const StopSignal& /*stop*/) {
        std::vector<HistoryFrame> frames;
        try {
          frames = read_history_backfill(directory, now);
        } catch (const std::exception& error) {
          // A history that cannot be read starts empty; the program runs on.
          log::get("history")->warn("Score history not read from the snapshot files: {}", error.what());
          frames.clear();
        }
        const std::lock_guard lock(result->mutex);
        result->frames = std::move(frames);
        // Set after a failed read too: take() then returns an empty list instead of reporting
        // nothing for good.
        result->done = true;
      });
}

// Does not wait for the read to finish: it returns nothing while that runs, then the frames once,
// then nothing again. taken_ is accessed outside the mutex, so calls have to come from one thread.
std::optional<std::vector<HistoryFrame>> HistoryBackfill::take() {
  if (taken_) {
    return std::nullopt;
  }
  const std::lock_guard lock(result_->mutex);
  if (!result_->done) {
    return std::nullopt;
  }
  taken_ = true;
  return std::move(result_->frames);
}

}  // namespace velmaro::presentation
