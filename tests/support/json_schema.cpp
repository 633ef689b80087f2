/*
 * Loads a JSON Schema file as draft 7 and checks documents against it, turning each validation
 * error into a line of text. The constructor fills the parsed schema that errors() reads later,
 * and verdict_schema() shares one such object among its callers.
 */
#include "support/json_schema.hpp"

#include <fstream>
#include <stdexcept>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "support/test_support.hpp"

namespace velmaro::test {

struct JsonSchema::Parsed {
  valijson::Schema schema;
};

JsonSchema::JsonSchema(const std::filesystem::path& file) : parsed_(std::make_unique<Parsed>()) {
  std::ifstream input(file);
  if (!input) {
    throw std::runtime_error("cannot read " + file.string());
  }
  const nlohmann::json document = nlohmann::json::parse(input);
  valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
  const valijson::adapters::NlohmannJsonAdapter adapter(document);
  parser.populateSchema(adapter, parsed_->schema);
}

// Defaulted here, where Parsed is complete, as unique_ptr needs that to delete it.
JsonSchema::~JsonSchema() = default;

std::vector<std::string> JsonSchema::errors(const nlohmann::json& document) const {
  valijson::Validator validator;
  valijson::ValidationResults results;
  const valijson::adapters::NlohmannJsonAdapter adapter(document);
  std::vector<std::string> errors;
  // An empty list means the document is valid.
  if (validator.validate(parsed_->schema, adapter, &results)) {
    return errors;
  }
  valijson::ValidationResults::Error error;
  while (results.popError(error)) {
    std::string where;
    for (const std::string& part : error.context) {
      where += part;
    }
    errors.push_back(where + ": " + error.description);
  }
  return errors;
}

std::vector<std::string> JsonSchema::errors(const nlohmann::ordered_json& document) const {
  // Dumped and parsed again to get the type the other overload takes; key order is lost.
  return errors(nlohmann::json::parse(document.dump()));
}

const JsonSchema& verdict_schema() {
  // Built on the first call; if that throws, the next call tries again.
  static const JsonSchema schema(source_directory() / "docs" / "verdict.schema.json");
  return schema;
}

}  // namespace velmaro::test
