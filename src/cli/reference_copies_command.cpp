// velmaro-cli reference-copies: writes the start-up copies of the reference files (data/) from a
// country file and a raw RBN node list, with the program's own writers, so they are byte for byte
// what a download would have left in the cache.

#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "core/platform.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::cli {
namespace {

// The two times stay text here; write_copies parses them and refuses both with one message.
struct CopiesOptions {
  std::filesystem::path cty;
  std::string cty_downloaded_at;
  std::filesystem::path nodes;
  std::string nodes_fetched_at;
  std::filesystem::path out_directory;
};

// Binary mode keeps the bytes as they are, since Windows text mode would turn CR LF into LF and
// the copy would differ from its source. An empty file gives an empty string; a file that cannot
// be opened throws, which write_copies turns into its error message.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    throw std::runtime_error("cannot open " + platform::utf8_text(path));
  }
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// Both times are checked before any file is touched. The country files are saved before the node
// list is read, so a bad node list can end the run with status 2 while cty.dat and its metadata
// are already in the output directory.
int write_copies(const CopiesOptions& options, std::ostream& output, std::ostream& errors) {
  const auto downloaded_at = parse_iso8601(options.cty_downloaded_at);
  const auto fetched_at = parse_iso8601(options.nodes_fetched_at);
  if (!downloaded_at || !fetched_at) {
    fmt::print(errors, "error: --cty-downloaded-at and --nodes-fetched-at must be ISO 8601 times\n");
    return 2;
  }
  try {
    const std::string raw = read_all(options.cty);
    // Parsing comes before the save, so a country file that makes the parser throw is not written
    // out. The save then takes the raw bytes together with the database made from them.
    auto database = std::make_shared<const CtyDatabase>(parse_cty_bytes(raw));
    CtyCacheSettings cty_settings;
    cty_settings.data_path = options.out_directory / "cty.dat";
    cty_settings.metadata_path = options.out_directory / "cty_metadata.json";
    (void)CtyCache(cty_settings).save(raw, database, *downloaded_at);

    const NodeList list = parse_node_list(read_all(options.nodes));
    RbnNodeCacheSettings node_settings;
    node_settings.path = options.out_directory / "rbn_nodes.json";
    const RbnNodeCache node_cache(node_settings);
    // The source address stored in the snapshot is the cache object's own, not the path given with
    // --nodes.
    node_cache.save(NodeCacheSnapshot(*fetched_at, node_cache.source_url(), list.record_count, list.nodes));
    // The paths are printed only after both saves have returned, so a run that fails with an
    // exception lists no files.
    fmt::print(output, "{}\n{}\n{}\n", platform::utf8_text(*cty_settings.data_path),
               platform::utf8_text(*cty_settings.metadata_path), platform::utf8_text(*node_settings.path));
    return 0;
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
}

}  // namespace

// All five options are required, so CLI11 rejects an incomplete command line before the callback
// runs and write_copies needs no test for missing values.
void add_reference_copies_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<CopiesOptions>();
  auto* command =
      app.add_subcommand("reference-copies", "Write the start-up copies cty.dat, cty_metadata.json and rbn_nodes.json");
  command->add_option("--cty", options->cty, "country file (CTY.DAT)")->required();
  command
      ->add_option("--cty-downloaded-at", options->cty_downloaded_at, "when the country file was obtained (ISO 8601)")
      ->required();
  command->add_option("--nodes", options->nodes, "raw RBN node list (JSON array of call/grid objects)")->required();
  command->add_option("--nodes-fetched-at", options->nodes_fetched_at, "when the node list was obtained (ISO 8601)")
      ->required();
  command->add_option("--out", options->out_directory, "directory to write the three files into")->required();
  command->callback([options, &exit_code] { exit_code = write_copies(*options, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
