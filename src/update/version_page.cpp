#include "update/version_page.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>

#include <fmt/format.h>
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

struct NamedReference {
  std::string_view name;
  std::string_view text;
};

constexpr auto NAMED_REFERENCES = std::to_array<NamedReference>({
#include "update/html_entities.inc"
});

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_alphanumeric(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9');
}

// White space between the parts of a tag: tab, line feed, form feed, carriage return and blank.
bool is_tag_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

const NamedReference* find_named_reference(std::string_view name) {
  const auto* const end = NAMED_REFERENCES.end();
  const auto* const found =
      std::lower_bound(NAMED_REFERENCES.begin(), end, name,
                       [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  return found != end && found->name == name ? &*found : nullptr;
}

// The code point a numeric character reference stands for, as browsers read it: nothing valid
// becomes U+FFFD, and the C1 controls are the Windows-1252 characters that pages mean by them.
char32_t numeric_reference_value(std::uint32_t value) {
  static constexpr std::array<char16_t, 32> WINDOWS_1252{
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0xFFFD;
  }
  if (value >= 0x80 && value <= 0x9F) {
    return WINDOWS_1252[value - 0x80];
  }
  return value;
}

// Decodes the character reference at `page[position]` (an ampersand) into `out` and returns the
// position after it; an ampersand that starts no reference is taken as it is. In an attribute
// value a named reference without its semicolon followed by "=" or a letter or digit stays as
// written, as browsers keep it.
std::size_t decode_reference(std::string_view page, std::size_t position, bool in_attribute, std::string& out) {
  std::size_t next = position + 1;
  if (next < page.size() && page[next] == '#') {
    ++next;
    const bool hexadecimal = next < page.size() && (page[next] == 'x' || page[next] == 'X');
    if (hexadecimal) {
      ++next;
    }
    const std::size_t digits_start = next;
    std::uint32_t value = 0;
    for (; next < page.size(); ++next) {
      const char c = page[next];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (hexadecimal && lower_char(c) >= 'a' && lower_char(c) <= 'f') {
        digit = static_cast<std::uint32_t>(lower_char(c) - 'a' + 10);
      } else {
        break;
      }
      // Beyond the last code point the value only has to stay beyond it.
      value = std::min<std::uint32_t>(value * (hexadecimal ? 16 : 10) + digit, 0x110000);
    }
    if (next == digits_start) {
      out.append(page.substr(position, next - position));
      return next;
    }
    if (next < page.size() && page[next] == ';') {
      ++next;
    }
    append_utf8(out, numeric_reference_value(value));
    return next;
  }
  std::size_t run_end = next;
  while (run_end < page.size() && run_end - next < 40 && is_ascii_alphanumeric(page[run_end])) {
    ++run_end;
  }
  // The longest name the table knows: with its semicolon, else a legacy name, however short.
  if (run_end > next && run_end < page.size() && page[run_end] == ';') {
    if (const NamedReference* found = find_named_reference(page.substr(next, run_end + 1 - next))) {
      out.append(found->text);
      return run_end + 1;
    }
  }
  for (std::size_t end = run_end; end > next; --end) {
    const NamedReference* found = find_named_reference(page.substr(next, end - next));
    if (found == nullptr) {
      continue;
    }
    if (in_attribute && end < page.size() && (page[end] == '=' || is_ascii_alphanumeric(page[end]))) {
      break;
    }
    out.append(found->text);
    return end;
  }
  out += '&';
  return position + 1;
}

struct Attribute {
  std::string name;
  std::optional<std::string> value;  // absent for a bare attribute ("<script type>")
};

struct Tag {
  bool end = false;
  std::string name;
  // The first `type` attribute, the only one the page reading asks for (a later one with the same
  // name does not count, as in browsers).
  std::optional<Attribute> type;
  std::size_t next = 0;  // the position after the tag
};

// Reads the tag at `page[position]` ("<" followed by a letter, or "</" followed by a letter).
// Nothing when the page ends inside it: browsers drop such a tag.
std::optional<Tag> read_tag(std::string_view page, std::size_t position) {
  Tag tag;
  std::size_t at = position + 1;
  if (page[at] == '/') {
    tag.end = true;
    ++at;
  }
  while (at < page.size() && !is_tag_space(page[at]) && page[at] != '/' && page[at] != '>') {
    tag.name += lower_char(page[at++]);
  }
  for (;;) {
    while (at < page.size() && (is_tag_space(page[at]) || page[at] == '/')) {
      ++at;
    }
    if (at >= page.size()) {
      return std::nullopt;
    }
    if (page[at] == '>') {
      tag.next = at + 1;
      return tag;
    }
    Attribute attribute;
    // A name may begin with "=", and runs to white space, "/", ">" or "=".
    do {
      attribute.name += lower_char(page[at++]);
    } while (at < page.size() && !is_tag_space(page[at]) && page[at] != '/' && page[at] != '>' && page[at] != '=');
    std::size_t after_name = at;
    while (after_name < page.size() && is_tag_space(page[after_name])) {
      ++after_name;
    }
    if (after_name < page.size() && page[after_name] == '=') {
      at = after_name + 1;
      while (at < page.size() && is_tag_space(page[at])) {
        ++at;
      }
      if (at >= page.size()) {
        return std::nullopt;
      }
      std::string value;
      if (page[at] == '"' || page[at] == '\'') {
        const char quote = page[at++];
        while (at < page.size() && page[at] != quote) {
          if (page[at] == '&') {
            at = decode_reference(page, at, true, value);
          } else {
            value += page[at++];
          }
        }
        if (at >= page.size()) {
          return std::nullopt;
        }
        ++at;
      } else {
        // Unquoted, possibly empty ("type=>").
        while (at < page.size() && !is_tag_space(page[at]) && page[at] != '>') {
          if (page[at] == '&') {
            at = decode_reference(page, at, true, value);
          } else {
            value += page[at++];
          }
        }
      }
      attribute.value = std::move(value);
    }
    if (!tag.type && attribute.name == "type") {
      tag.type = std::move(attribute);
    }
  }
}

// Where the end tag of the raw-text element `name` starts at or after `position`: "</", the name
// in any letter case, then white space, "/" or ">". npos when the page has none.
std::size_t find_raw_text_end(std::string_view page, std::size_t position, std::string_view name) {
  for (std::size_t at = page.find("</", position); at != std::string_view::npos; at = page.find("</", at + 1)) {
    const std::size_t after = at + 2 + name.size();
    if (after >= page.size()) {
      return std::string_view::npos;
    }
    bool same = true;
    for (std::size_t index = 0; index < name.size() && same; ++index) {
      same = lower_char(page[at + 2 + index]) == name[index];
    }
    if (same && (is_tag_space(page[after]) || page[after] == '/' || page[after] == '>')) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The position after the markup declaration, comment or processing instruction at `position`.
std::size_t skip_bogus_markup(std::string_view page, std::size_t position) {
  if (page.substr(position, 4) == "<!--") {
    // "<!-->" and "<!--->" are complete, empty comments.
    for (const std::string_view abrupt : {std::string_view("<!-->"), std::string_view("<!--->")}) {
      if (page.substr(position, abrupt.size()) == abrupt) {
        return position + abrupt.size();
      }
    }
    for (std::size_t at = position + 4; at < page.size(); ++at) {
      if (page.substr(at, 3) == "-->") {
        return at + 3;
      }
      if (page.substr(at, 4) == "--!>") {
        return at + 4;
      }
    }
    return page.size();
  }
  const std::size_t close = page.find('>', position);
  return close == std::string_view::npos ? page.size() : close + 1;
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

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (lower_char(c) >= 'a' && lower_char(c) <= 'f');
}

// The code unit of a "\uXXXX" escape at `text[position]`, if there is one.
std::optional<std::uint32_t> unicode_escape_at(std::string_view text, std::size_t position) {
  if (position + 6 > text.size() || text[position] != '\\' || text[position + 1] != 'u' ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(position + 2),
                   text.begin() + static_cast<std::ptrdiff_t>(position + 6), is_hex_digit)) {
    return std::nullopt;
  }
  std::uint32_t unit = 0;
  for (std::size_t index = position + 2; index < position + 6; ++index) {
    const char c = lower_char(text[index]);
    unit = unit * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return unit;
}

bool is_json_number(std::string_view token) {
  std::size_t at = token.starts_with('-') ? 1 : 0;
  const auto digits = [&token, &at] {
    const std::size_t start = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9') {
      ++at;
    }
    return at - start;
  };
  const std::size_t integer_start = at;
  const std::size_t integer_digits = digits();
  if (integer_digits == 0 || (integer_digits > 1 && token[integer_start] == '0')) {
    return false;
  }
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (digits() == 0) {
      return false;
    }
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
      ++at;
    }
    if (digits() == 0) {
      return false;
    }
  }
  return at == token.size();
}

// The JSON text with what is valid JSON but refused by the JSON library made readable to it,
// nothing else changed: a lone surrogate escape ("\ud83d" of a cut emoji) becomes the escape of a
// private-use character of its own (U+10F000 plus its distance from U+D800, so that two member
// names stay apart), and a number beyond a double becomes 0 (a number is never a version here).
// Anything invalid stays as it is and is refused as before.
std::string json_the_reader_accepts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      out += c;
      ++at;
      while (at < text.size() && text[at] != '"') {
        if (text[at] != '\\') {
          out += text[at++];
          continue;
        }
        const auto unit = unicode_escape_at(text, at);
        if (!unit) {
          out.append(text.substr(at, 2));
          at += 2;
          continue;
        }
        const auto low = *unit >= 0xD800 && *unit <= 0xDBFF ? unicode_escape_at(text, at + 6) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          out.append(text.substr(at, 12));
          at += 12;
        } else if (*unit >= 0xD800 && *unit <= 0xDFFF) {
          const std::uint32_t stand_in = 0x10F000 + (*unit - 0xD800) - 0x10000;
          out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (stand_in >> 10), 0xDC00 + (stand_in & 0x3FF));
          at += 6;
        } else {
          out.append(text.substr(at, 6));
          at += 6;
        }
      }
      if (at < text.size()) {
        out += text[at++];
      }
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = at;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '-' || text[end] == '+' ||
                                   text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
        ++end;
      }
      const std::string_view token = text.substr(at, end - at);
      double value = 0.0;
      const auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (is_json_number(token) && error == std::errc::result_out_of_range) {
        out += '0';
      } else {
        out.append(token);
      }
      at = end;
      continue;
    }
    out += c;
    ++at;
  }
  return out;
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
  // A small tokenizer in page order: only script and style content is raw text, every other tag
  // is a tag wherever it stands, and no tree is built, so nothing is moved, dropped or repaired.
  std::string pending;  // the text since the last tag, comment or declaration
  const auto flush = [this, &pending] {
    if (!pending.empty()) {
      text(pending);
      pending.clear();
    }
  };
  std::string raw_text_element;  // the open script or style element, if any
  std::size_t at = 0;
  while (at < page.size()) {
    if (!raw_text_element.empty()) {
      const std::size_t end = find_raw_text_end(page, at, raw_text_element);
      const std::size_t stop = end == std::string_view::npos ? page.size() : end;
      pending.append(page.substr(at, stop - at));
      flush();
      raw_text_element.clear();
      at = stop;
      continue;
    }
    const char c = page[at];
    if (c == '&') {
      at = decode_reference(page, at, false, pending);
      continue;
    }
    if (c != '<') {
      const std::size_t stop = page.find_first_of("<&", at);
      const std::size_t end = stop == std::string_view::npos ? page.size() : stop;
      pending.append(page.substr(at, end - at));
      at = end;
      continue;
    }
    const char next = at + 1 < page.size() ? page[at + 1] : '\0';
    const char after_slash = at + 2 < page.size() ? page[at + 2] : '\0';
    if (is_ascii_alpha(next) || (next == '/' && is_ascii_alpha(after_slash))) {
      flush();
      const std::optional<Tag> tag = read_tag(page, at);
      if (!tag) {
        break;  // the page ends inside the tag
      }
      at = tag->next;
      if (tag->end) {
        end_tag(tag->name);
        continue;
      }
      bool json_ld = false;
      if (tag->name == "script") {
        if (const auto& type = tag->type) {
          if (!type->value) {
            throw InvalidValueError(std::string(SCRIPT_TYPE_WITHOUT_VALUE_MESSAGE));
          }
          json_ld = lower_ascii(*type->value) == JSON_LD_TYPE;
        }
      }
      start_tag(tag->name, json_ld);
      if (tag->name == "script" || tag->name == "style") {
        raw_text_element = tag->name;  // also after "<script/>": browsers ignore the slash here
      }
      continue;
    }
    if (next == '/' && after_slash == '>') {
      at += 3;  // "</>" is nothing at all
      continue;
    }
    if (next == '!' || next == '?' || (next == '/' && at + 2 < page.size())) {
      flush();
      at = skip_bogus_markup(page, at);
      continue;
    }
    pending += '<';
    ++at;
  }
  flush();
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
    const Json document = Json::parse(json_the_reader_accepts(script), nullptr, /*allow_exceptions=*/false);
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
