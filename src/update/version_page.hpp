#pragma once
// The product download page and the one version it announces. The publisher's page states the
// version twice: in a JSON-LD SoftwareApplication entry for "Velmaro" and in visible text
// ("Version 1.2.3"). Only a page where both agree on exactly one version is believed, so a
// half-updated or unrelated page never prompts the user to update.

#include <string>
#include <string_view>
#include <vector>

namespace velmaro::update {

inline constexpr std::string_view INCONSISTENT_VERSION_MESSAGE =
    "Product version is missing, ambiguous, or inconsistent.";
// A script start tag with a bare `type` attribute: a page the check does not try to interpret.
inline constexpr std::string_view SCRIPT_TYPE_WITHOUT_VALUE_MESSAGE = "Product page has a script type without a value.";

// Collects, while an HTML page is tokenized, the texts of its JSON-LD script elements and its
// visible text pieces, both in page order. The tokens are read as they stand in the page (no tree
// is built, so nothing is moved or repaired). Character references in text and attribute values
// are decoded; only script and style content is raw text (title, textarea and the rest hold tags
// and references like any element); comments and declarations are ignored and end a text piece.
class ProductPageParser {
 public:
  // Tokenizes the whole page (UTF-8). Throws InvalidValueError for a script start tag whose
  // `type` attribute has no value (a bare `type`; `type=""` has the empty value).
  void feed(std::string_view page);

  [[nodiscard]] const std::vector<std::string>& scripts() const { return scripts_; }
  [[nodiscard]] const std::vector<std::string>& visible() const { return visible_; }

 private:
  void start_tag(std::string_view name, bool json_ld);
  void end_tag(std::string_view name);
  void text(std::string_view piece);

  bool collecting_ = false;
  std::vector<std::string> collected_parts_;
  std::vector<std::string> scripts_;
  std::vector<std::string> visible_;
  int hidden_depth_ = 0;
};

// Three groups of one or more decimal digits joined by dots, and nothing else ("0.10.0").
[[nodiscard]] bool is_version_number(std::string_view text);

// Whether `candidate` is greater than `installed`, both version numbers, compared as three
// integers left to right (0.10.0 is newer than 0.9.4). Groups of any length compare correctly.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view installed);

// Every distinct version number that follows the word "Version" (any letter case, at a word
// boundary) after white space (the no-break space included) and ends at a word boundary.
[[nodiscard]] std::vector<std::string> visible_version_mentions(std::string_view text);

// The page's one version. Throws InvalidValueError(INCONSISTENT_VERSION_MESSAGE) unless the JSON-LD
// entries name exactly one version and the visible text mentions that version and no other.
[[nodiscard]] std::string parse_version_page(std::string_view html);

}  // namespace velmaro::update
