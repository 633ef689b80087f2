/*
 * Loads the country database and the node list from a given file or, without one, from the
 * program's cache. A given file is binding: if it cannot be used, the caller gets a message and
 * null, with no fallback to the cache.
 */
#include "cli/reference_files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "core/config.hpp"
#include "core/platform.hpp"

namespace velmaro::cli {

CtyDatabasePtr load_country_file(const std::optional<std::filesystem::path>& cty, std::ostream& errors) {
  if (cty) {
    try {
      return std::make_shared<const CtyDatabase>(read_cty_file(*cty).database);
    } catch (const std::exception& error) {
      fmt::print(errors, "error: cannot use country file {}: {}\n", platform::utf8_text(*cty), error.what());
      return nullptr;
    }
  }
  auto snapshot = CtyCache().load();
  // The cache's load() result is judged by its content: a database without rules counts as nothing
  // found.
  if (snapshot->database->rule_count() == 0) {
    fmt::print(errors, "error: no usable country file in the cache or among the start-up copies\n");
    return nullptr;
  }
  return snapshot->database;
}

NodeCacheSnapshotPtr load_node_list(const std::optional<std::filesystem::path>& nodes, std::ostream& errors) {
  if (nodes) {
    try {
      std::ifstream input(*nodes, std::ios::binary);
      if (!input) {
        throw std::runtime_error("cannot open the file");
      }
      const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
      // The first character that is not white space decides the format: "\n [" starts a raw array,
      // while "{" goes to the cache file reader. So does an empty or blank file, for which `first`
      // is npos.
      const auto first = bytes.find_first_not_of(" \t\r\n");
      if (first != std::string::npos && bytes[first] == '[') {
        const NodeList list = parse_node_list(bytes);
        // A raw array comes without a fetch time, hence the nullopt.
        return std::make_shared<const NodeCacheSnapshot>(std::nullopt, std::string(RBN_NODE_LIST_URL),
                                                         list.record_count, list.nodes);
      }
      return std::make_shared<const NodeCacheSnapshot>(read_node_cache_file(*nodes, std::string(RBN_NODE_LIST_URL)));
    } catch (const std::exception& error) {
      fmt::print(errors, "error: cannot use node list {}: {}\n", platform::utf8_text(*nodes), error.what());
      return nullptr;
    }
  }
  auto snapshot = RbnNodeCache().load();
  // Both signs must be missing for an error: an empty list with a fetch time is accepted, and so
  // is a filled list without one.
  if (!snapshot->fetched_at() && snapshot->nodes().empty()) {
    fmt::print(errors, "error: no usable RBN node list in the cache or among the start-up copies\n");
    return nullptr;
  }
  return snapshot;
}

}  // namespace velmaro::cli
