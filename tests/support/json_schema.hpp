#pragma once
// A JSON document checked against one of the repository's JSON Schema files (draft 7), with
// valijson, the validator Debian packages for C++.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmaro::test {

class JsonSchema {
 public:
  explicit JsonSchema(const std::filesystem::path& file);
  ~JsonSchema();
  JsonSchema(const JsonSchema&) = delete;
  JsonSchema& operator=(const JsonSchema&) = delete;

  // Every violation as "<path>: <description>"; empty when the document conforms.
  [[nodiscard]] std::vector<std::string> errors(const nlohmann::json& document) const;
  [[nodiscard]] std::vector<std::string> errors(const nlohmann::ordered_json& document) const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// docs/verdict.schema.json.
[[nodiscard]] const JsonSchema& verdict_schema();

}  // namespace velmaro::test
