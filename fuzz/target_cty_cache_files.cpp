// The country-file cache reading its two files: the input is the metadata file, then (after a line
// "----8<----") the data file; without the marker the data file is a small valid country file.
// Loading never fails: it gives the copy (with or without download time) or the empty snapshot.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"

using namespace velmaro;

namespace {
constexpr std::string_view SMALL_CTY =
    "Fed. Rep. of Germany:     14:  28:  EU:   51.00:   -10.00:    -1.0:  DL:\n"
    "    DA,DB,DC,DD,DE,DF,DG,DH,DI,DJ,DK,DL,DM,DN,DO,DP,DQ,DR,=VER20260915;\n";
constexpr std::string_view MARKER = "\n----8<----\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_logging();
  const std::string_view input = fuzz::as_text(data, size);
  const auto split = input.find(MARKER);
  const std::string_view metadata = input.substr(0, split);
  const std::string_view cty = split == std::string_view::npos ? SMALL_CTY : input.substr(split + MARKER.size());
  CtyCacheSettings settings;
  settings.metadata_path = fuzz::write_scratch_file("cty_metadata.json", metadata);
  settings.data_path = fuzz::write_scratch_file("cty.dat", cty);
  settings.source_url = "https://example.invalid/cty/cty.dat";
  const CtyCache cache(settings);
  const auto snapshot = cache.load();
  if (!snapshot || !snapshot->database) {
    fuzz::fail("load gave no snapshot or no database");
  }
  (void)cache.is_stale(*snapshot, make_utc_instant(2026, 12, 15));
  if (snapshot->file_size != 0 && snapshot->file_size != cty.size()) {
    fuzz::fail("the snapshot's file size is not the data file's");
  }
  return 0;
}
