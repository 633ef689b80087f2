#include "update/version_page.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>

#include <gumbo.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"

namespace velmaro::update {
namespace {

constexpr std::string_view JSON_LD_TYPE = "application/ld+json";

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

struct GumboOutputDeleter {
  const GumboOptions* options;
  void operator()(GumboOutput* output) const noexcept { gumbo_destroy_output(options, output); }
};

// gumbo's nodes are a C tagged union: `type` says which member is live.
// NOLINTBEGIN(cppcoreguidelines-pro-type-union-access)
const GumboVector* children_of(const GumboNode& node) {
  switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
      return &node.v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node.v.element.children;
    default:
      return nullptr;
  }
}

// gumbo 0.10 gives a bare attribute its name as "original value" (the documented form is an empty
// piece); a written value, even "", starts elsewhere in the page.
bool has_no_value(const GumboAttribute& attribute) {
  return attribute.original_value.length == 0 || attribute.original_value.data == attribute.original_name.data;
}

// NOLINTEND(cppcoreguidelines-pro-type-union-access)

bool is_hiding_tag(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE;
}

// An HTML script or style element is raw text up to its end tag, so a missing end tag means the
// page ended inside it: no end tag reaches the parser then.
bool end_tag_in_page(const GumboElement& element) {
  return !(element.tag_namespace == GUMBO_NAMESPACE_HTML && is_hiding_tag(element.tag) &&
           element.original_end_tag.length == 0);
}

// Unicode word characters as the word boundary sees them: letters, numbers and the underscore.
bool is_word_character(UChar32 c) {
  return c == '_' || (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
}

bool word_boundary_before(std::string_view text, std::size_t position) {
  if (position == 0) {
    return true;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): ICU's UTF-8 macros read bytes
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto offset = static_cast<std::int32_t>(position);
  UChar32 c = 0;
  U8_PREV(bytes, 0, offset, c);
  return !is_word_character(c);
}

bool word_boundary_after(std::string_view text, std::size_t position) {
  if (position >= text.size()) {
    return true;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): ICU's UTF-8 macros read bytes
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto offset = static_cast<std::int32_t>(position);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, static_cast<std::int32_t>(text.size()), c);
  return !is_word_character(c);
}

// The digit groups of a version number without leading zeros, so that groups of any length
// compare as integers: first by length, then digit by digit.
std::array<std::string_view, 3> version_groups(std::string_view version) {
  std::array<std::string_view, 3> groups{};
  for (auto& group : groups) {
    const auto dot = version.find('.');
    group = version.substr(0, dot);
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    while (group.size() > 1 && group.front() == '0') {
      group.remove_prefix(1);
    }
  }
  return groups;
}

using Json = nlohmann::ordered_json;

// Adds the softwareVersion of every SoftwareApplication entry named "Velmaro" in `root`, visiting
// arrays and member values in document order. An "@type" that is a number, a boolean or null ends
// the walk (what was found before it stays). Iterative: the page may nest JSON deeply.
void collect_json_ld_versions(const Json& root, std::set<std::string>& versions) {
  std::vector<const Json*> pending{&root};
  std::vector<const Json*> members;
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    if (value->is_array()) {
      for (auto element = value->rbegin(); element != value->rend(); ++element) {
        pending.push_back(&*element);
      }
      continue;
    }
    if (!value->is_object()) {
      continue;
    }
    bool is_application = false;
    if (const auto type = value->find("@type"); type != value->end()) {
      if (type->is_string()) {
        is_application = type->get_ref<const std::string&>() == "SoftwareApplication";
      } else if (type->is_array()) {
        is_application = std::any_of(type->begin(), type->end(), [](const Json& element) {
          return element.is_string() && element.get_ref<const std::string&>() == "SoftwareApplication";
        });
      } else if (type->is_object()) {
        is_application = type->contains("SoftwareApplication");
      } else {
        return;
      }
    }
    if (is_application) {
      const auto name = value->find("name");
      const auto version = value->find("softwareVersion");
      if (name != value->end() && name->is_string() && name->get_ref<const std::string&>() == "Velmaro" &&
          version != value->end() && version->is_string() &&
          is_version_number(version->get_ref<const std::string&>())) {
        versions.insert(version->get<std::string>());
      }
    }
    members.clear();
    for (const auto& member : value->items()) {
      if (member.value().is_object() || member.value().is_array()) {
        members.push_back(&member.value());
      }
    }
    pending.insert(pending.end(), members.rbegin(), members.rend());
  }
}

}  // namespace

void ProductPageParser::feed(std::string_view page) {
  GumboOptions options = kGumboDefaultOptions;
  // Recorded parse errors copy the open-element stack each: quadratic memory on deeply nested
  // pages (gigabytes for 64 KiB of "<div>"). The check needs none of them.
  options.max_errors = 0;
  const std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
      gumbo_parse_with_options(&options, page.data(), page.size()), GumboOutputDeleter{&options});
  if (!output) {
    return;
  }

  // Depth-first through the tree in page order, so the events arrive as the tokenizer met them.
  struct Frame {
    const GumboNode* node;
    unsigned int next_child;
  };
  std::vector<Frame> stack{{output->document, 0}};
  // NOLINTBEGIN(cppcoreguidelines-pro-type-union-access): `type` says which member is live
  while (!stack.empty()) {
    const GumboNode* node = stack.back().node;
    const GumboVector* children = children_of(*node);
    if (children != nullptr && stack.back().next_child < children->length) {
      const auto* child = static_cast<const GumboNode*>(children->data[stack.back().next_child++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
          text(child->v.text.text);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& element = child->v.element;
          bool json_ld = false;
          if (element.tag == GUMBO_TAG_SCRIPT) {
            if (const GumboAttribute* type = gumbo_get_attribute(&element.attributes, "type"); type != nullptr) {
              if (has_no_value(*type)) {
                throw InvalidValueError(std::string(SCRIPT_TYPE_WITHOUT_VALUE_MESSAGE));
              }
              json_ld = lower_ascii(type->value) == JSON_LD_TYPE;
            }
          }
          start_tag(is_hiding_tag(element.tag) ? gumbo_normalized_tagname(element.tag) : "", json_ld);
          stack.push_back({child, 0});
          break;
        }
        default:  // comments and CDATA sections
          break;
      }
      continue;
    }
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& element = node->v.element;
      if (end_tag_in_page(element)) {
        end_tag(is_hiding_tag(element.tag) ? gumbo_normalized_tagname(element.tag) : "");
      }
    }
    stack.pop_back();
  }
  // NOLINTEND(cppcoreguidelines-pro-type-union-access)
}

void ProductPageParser::start_tag(std::string_view name, bool json_ld) {
  if (name != "script" && name != "style") {
    return;
  }
  ++hidden_depth_;
  if (json_ld) {
    collecting_ = true;
    collected_parts_.clear();
  }
}

void ProductPageParser::end_tag(std::string_view name) {
  if (name == "script" && collecting_) {
    std::string joined;
    for (const auto& part : collected_parts_) {
      joined += part;
    }
    scripts_.push_back(std::move(joined));
    collected_parts_.clear();
    collecting_ = false;
  }
  if ((name == "script" || name == "style") && hidden_depth_ > 0) {
    --hidden_depth_;
  }
}

void ProductPageParser::text(std::string_view piece) {
  if (collecting_) {
    collected_parts_.emplace_back(piece);
  } else if (hidden_depth_ == 0) {
    visible_.emplace_back(piece);
  }
}

bool is_version_number(std::string_view text) {
  int groups = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0 && groups < 2) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

bool is_newer_version(std::string_view candidate, std::string_view installed) {
  const auto left = version_groups(candidate);
  const auto right = version_groups(installed);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].size() != right[i].size()) {
      return left[i].size() > right[i].size();
    }
    if (left[i] != right[i]) {
      return left[i] > right[i];
    }
  }
  return false;
}

std::vector<std::string> visible_version_mentions(std::string_view text) {
  // White space as Unicode defines it (the no-break space included). RE2 has no Unicode word
  // boundary, so both boundaries are checked around each candidate; the digits are greedy, so a
  // candidate rejected at its end has no shorter match either.
  static const RE2 mention(R"((?i)version[\t\n\x0B\f\r\x{85}\p{Z}]+([0-9]+\.[0-9]+\.[0-9]+))");
  std::vector<std::string> found;
  std::array<re2::StringPiece, 2> groups;
  const re2::StringPiece input(text.data(), text.size());
  std::size_t position = 0;
  while (position < text.size() &&
         mention.Match(input, position, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const auto end = start + groups[0].size();
    if (word_boundary_before(text, start) && word_boundary_after(text, end)) {
      std::string version(groups[1].data(), groups[1].size());
      if (std::find(found.begin(), found.end(), version) == found.end()) {
        found.push_back(std::move(version));
      }
      position = end;
    } else {
      position = start + 1;
    }
  }
  return found;
}

std::string parse_version_page(std::string_view html) {
  ProductPageParser parser;
  parser.feed(html);

  std::set<std::string> json_ld_versions;
  for (const auto& script : parser.scripts()) {
    const Json document = Json::parse(script, nullptr, /*allow_exceptions=*/false);
    if (!document.is_discarded()) {
      collect_json_ld_versions(document, json_ld_versions);
    }
  }

  std::string visible_text;
  for (const auto& piece : parser.visible()) {
    if (&piece != &parser.visible().front()) {
      visible_text += ' ';
    }
    visible_text += piece;
  }
  const auto mentions = visible_version_mentions(visible_text);
  const std::set<std::string> visible_versions(mentions.begin(), mentions.end());

  if (json_ld_versions.size() != 1 || visible_versions != json_ld_versions) {
    throw InvalidValueError(std::string(INCONSISTENT_VERSION_MESSAGE));
  }
  return *json_ld_versions.begin();
}

}  // namespace velmaro::update
