// The product page's one version: JSON-LD and visible text must agree, or the page is not believed.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "update/version_page.hpp"

namespace velmaro::update {
namespace {

using ::testing::ElementsAre;

// Neither argument is escaped, so the JSON and the type reach the page exactly as given. The type
// is written between double quotes, which is why the cases for an unquoted, empty or missing type
// value spell out their script tags by hand.
std::string json_ld(const std::string& json, const std::string& type = "application/ld+json") {
  return "<script type=\"" + type + "\">" + json + "</script>";
}

// The three arguments are pasted in as raw JSON, so a string value must bring its own quotes.
// R"("1.0.0")" yields "softwareVersion":"1.0.0", while plain 1.0 yields a JSON number, which
// version_as_a_json_number relies on. In the same way the type can be an array or an object.
std::string application(const std::string& version, const std::string& type = R"("SoftwareApplication")",
                        const std::string& name = R"("Velmaro")") {
  return R"({"@context":"https://schema.org","@type":)" + type + R"(,"name":)" + name + R"(,"softwareVersion":)" +
         version + "}";
}

// "[a,b,...]"
std::string json_array(std::initializer_list<std::string> elements) {
  std::string array = "[";
  for (const auto& element : elements) {
    // A size above 1 means that something already follows the opening bracket, so a comma is due.
    // For a and b the text grows from "[" to "[a" to "[a,b". An empty first element would leave
    // the size at 1 and lose its comma. An empty list gives "[]".
    array += (array.size() > 1 ? "," : "") + element;
  }
  return array + "]";
}

// The fixed title and heading name the product but hold no version mention, so what the parser
// finds comes from the case's own head and body. Both are inserted unescaped, which lets a case
// pass broken or unclosed markup.
std::string page(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velmaro downloads</title>\n" + head +
         "\n</head>\n<body><h1>Velmaro</h1>\n" + body + "\n</body></html>\n";
}

struct PageCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  // The complete input for parse_version_page. Most rows build it with page(), but the frameset
  // and empty-page rows give it directly because that frame would spoil them.
  std::string html;
  std::optional<std::string> version;  // absent: the page is rejected
};

std::vector<PageCase> page_cases() {
  // A valid entry for 1.0.0 that many rows share, so that the rest of the page decides their
  // result. Rows that test the entry itself build their own.
  const std::string entry = json_ld(application(R"("1.0.0")"));
  // Order matters in the rows about a stopping type. A number, null or boolean as @type ends the
  // walk of that script's JSON: [{"@type":5}, entry] yields no version, while [entry 1.0.0,
  // {"@type":null}, entry 2.0.0] yields 1.0.0 because the last entry is not reached. In
  // lone_surrogate_member_names_stay_apart both members must survive, giving 2.0.0 and 1.0.0 and
  // so a rejection; if the two names merged and the later one won, the page would wrongly pass.
  return {
      {"json_ld_and_visible_agree", page(entry, "<p>Version 1.0.0</p>"), "1.0.0"},
      {"visible_word_in_any_letter_case", page(entry, "<p>version 1.0.0</p><p>VERSION 1.0.0</p>"), "1.0.0"},
      {"no_break_space_from_a_character_reference", page(entry, "<p>Version&nbsp;1.0.0</p>"), "1.0.0"},
      {"no_break_space_written_out_and_mixed_white_space", page(entry, "<p>Version\u00a0\n\t 1.0.0</p>"), "1.0.0"},
      {"no_visible_mention", page(entry, "<p>Download Velmaro 1.0.0 now</p>"), std::nullopt},
      {"a_further_visible_version", page(entry, "<p>Version 1.0.0</p><p>Version 0.9.3 (old)</p>"), std::nullopt},
      {"two_entries_with_different_versions",
       page(entry + json_ld(application(R"("1.0.1")")), "<p>Version 1.0.0</p><p>Version 1.0.1</p>"), std::nullopt},
      {"two_entries_in_one_array_differ",
       page(json_ld(json_array({application(R"("1.0.0")"), application(R"("2.0.0")")})), "<p>Version 1.0.0</p>"),
       std::nullopt},
      {"two_entries_with_the_same_version", page(entry + entry, "<p>Version 1.0.0</p>"), "1.0.0"},
      {"a_repeated_mention_counts_once",
       page(entry, "<p>Version 1.0.0</p><footer>Velmaro Version 1.0.0 - version 1.0.0</footer>"), "1.0.0"},
      {"type_array_with_the_application",
       page(json_ld(application(R"("1.0.0")", R"(["WebPage","SoftwareApplication"])")), "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"type_object_counts_its_member_names",
       page(json_ld(application(R"("1.0.0")", R"({"SoftwareApplication":1})")), "<p>Version 1.0.0</p>"), "1.0.0"},
      {"type_object_without_the_application",
       page(json_ld(application(R"("1.0.0")", R"({"WebPage":"SoftwareApplication"})")), "<p>Version 1.0.0</p>"),
       std::nullopt},
      {"name_in_another_letter_case",
       page(json_ld(application(R"("1.0.0")", R"("SoftwareApplication")", R"("velmaro")")), "<p>Version 1.0.0</p>"),
       std::nullopt},
      {"another_product_does_not_count",
       page(entry + json_ld(application(R"("2.0.0")", R"("SoftwareApplication")", R"("Other")")),
            "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"version_as_a_json_number", page(json_ld(application("1.0")), "<p>Version 1.0</p>"), std::nullopt},
      {"version_not_a_version_number", page(json_ld(application(R"("v1.0.0")")), "<p>Version 1.0.0</p>"), std::nullopt},
      {"entry_nested_in_a_graph",
       page(json_ld(R"({"@context":"https://schema.org","@graph":[{"@type":"WebPage"},)" + application(R"("1.0.0")") +
                    "]}"),
            "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"number_type_ends_the_walk_before_the_entry",
       page(json_ld(json_array({R"({"@type":5})", application(R"("1.0.0")")})), "<p>Version 1.0.0</p>"), std::nullopt},
      {"null_type_ends_the_walk_after_the_entry",
       page(json_ld(json_array({application(R"("1.0.0")"), R"({"@type":null})", application(R"("2.0.0")")})),
            "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"boolean_type_ends_only_its_own_text", page(json_ld(R"({"@type":true})") + entry, "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"nested_member_after_a_stopping_type_is_not_walked",
       page(json_ld(R"({"@type":false,"offers":)" + application(R"("1.0.0")") + "}"), "<p>Version 1.0.0</p>"),
       std::nullopt},
      {"invalid_json_is_skipped", page(json_ld("{\"@type\": ") + entry, "<p>Version 1.0.0</p>"), "1.0.0"},
      {"script_type_in_upper_case",
       page(json_ld(application(R"("1.0.0")"), "Application/LD+JSON"), "<p>Version 1.0.0</p>"), "1.0.0"},
      {"other_script_type_is_not_json_ld",
       page(json_ld(application(R"("1.0.0")"), "application/json"), "<p>Version 1.0.0</p>"), std::nullopt},
      {"empty_script_type_is_no_failure", page(entry + "<script type=\"\">var a;</script>", "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"version_in_a_plain_script_is_not_visible",
       page(entry + "<script>var label = 'Version 2.0.0';</script>", "<p>Version 1.0.0</p>"), "1.0.0"},
      {"version_in_a_style_is_not_visible",
       page(entry + "<style>/* Version 2.0.0 */ p::after { content: 'Version 2.0.0'; }</style>",
            "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"version_in_a_comment_is_not_visible", page(entry, "<!-- Version 2.0.0 --><p>Version 1.0.0</p>"), "1.0.0"},
      {"unclosed_script_hides_the_rest", page(entry, "<p>Version 1.0.0</p><script>document.write('Version 2.0.0')"),
       "1.0.0"},
      {"text_split_by_markup_is_joined_with_a_blank", page(entry, "<p><span>Version</span><strong>1.0.0</strong></p>"),
       "1.0.0"},
      {"word_split_by_markup_does_not_match", page(entry, "<p>Ver<b>sion</b> 1.0.0</p>"), std::nullopt},
      {"letters_before_the_word", page(entry, "<p>Subversion 1.0.0</p><p>Version 1.0.0</p>"), "1.0.0"},
      {"only_a_mention_without_word_boundary", page(entry, "<p>Subversion 1.0.0</p>"), std::nullopt},
      {"unicode_letter_before_the_word", page(entry, "<p>\u00e9Version 1.0.0</p>"), std::nullopt},
      {"underscore_before_the_word", page(entry, "<p>_Version 1.0.0</p>"), std::nullopt},
      {"letter_after_the_number", page(entry, "<p>Version 1.0.0a</p>"), std::nullopt},
      {"fourth_group_ends_at_the_dot", page(entry, "<p>Version 1.0.0.4</p>"), "1.0.0"},
      {"longer_last_group_is_another_number", page(entry, "<p>Version 1.0.00</p>"), std::nullopt},
      {"no_white_space_after_the_word", page(entry, "<p>Version1.0.0</p>"), std::nullopt},
      {"no_json_ld_at_all", page("", "<p>Version 1.0.0</p>"), std::nullopt},
      {"unquoted_empty_script_type_is_no_failure",
       page(entry + "<script type=>var a;</script><script type= >var b;</script>", "<p>Version 1.0.0</p>"), "1.0.0"},
      // Only script and style content is raw text: in every other element a tag is a tag.
      {"script_inside_a_textarea_hides_its_text",
       page(entry, "<p>Version 1.0.0</p><textarea><script>var v = 'Version 2.0.0';</script></textarea>"), "1.0.0"},
      {"json_ld_inside_a_textarea_counts", page("", "<textarea>" + entry + "</textarea><p>Version 1.0.0</p>"), "1.0.0"},
      {"style_inside_a_title_hides_its_text",
       page("<title><style>Version 2.0.0</style></title>" + entry, "Version 1.0.0"), "1.0.0"},
      {"script_inside_xmp_noembed_and_noframes",
       page(entry,
            "Version 1.0.0<xmp><script>Version 2.0.0</script></xmp><noembed><script>Version 2.0.1</script></noembed>"
            "<noframes><style>Version 2.0.2</style></noframes>"),
       "1.0.0"},
      {"style_inside_a_select_stays_hidden", page(entry, "Version 1.0.0<select><style>Version 2.0.0</style></select>"),
       "1.0.0"},
      // Pieces come in page order: text in a table is not moved in front of it.
      {"table_text_keeps_its_place", page(entry, "<table><tr><td>Version</td></tr>1.0.0</table>"), "1.0.0"},
      {"json_ld_in_a_frameset_counts",
       "<!DOCTYPE html><html><head><title>Velmaro</title></head><frameset>" + entry +
           "<frame src=\"a.html\"></frameset><noframes><p>Version 1.0.0</p></noframes></html>",
       "1.0.0"},
      {"self_closing_style_still_hides_its_text", page(entry, "<style/>Version 2.0.0</style>Version 1.0.0"), "1.0.0"},
      // Valid JSON the JSON library alone would refuse.
      {"lone_surrogate_escape_in_the_entry",
       page(json_ld(R"({"@type":"SoftwareApplication","name":"Velmaro","softwareVersion":"1.0.0",)"
                    R"("description":"Propagation \ud83d"})"),
            "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"number_beyond_a_double_in_the_entry",
       page(json_ld(R"({"@type":"SoftwareApplication","fileSize":1e400,"rating":-2E+999,"name":"Velmaro",)"
                    R"("softwareVersion":"1.0.0"})"),
            "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"lone_surrogate_member_names_stay_apart",
       page(json_ld(R"({"\ud800":)" + application(R"("2.0.0")") + R"(,"\udbff":)" + application(R"("1.0.0")") + "}"),
            "<p>Version 1.0.0</p>"),
       std::nullopt},
      {"invalid_json_with_a_huge_number_is_still_skipped",
       page(
           json_ld(R"({"@type":"SoftwareApplication","name":"Velmaro","softwareVersion":"2.0.0","n":1e400 1})") + entry,
           "<p>Version 1.0.0</p>"),
       "1.0.0"},
      {"empty_page", "", std::nullopt},
  };
}

// Carries no state of its own; it exists to hand one PageCase to the parameterised test.
class ParseVersionPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ParseVersionPage, ReturnsTheOneConsistentVersionOrRejectsThePage) {
  const PageCase& page_case = GetParam();
  if (page_case.version) {
    EXPECT_EQ(parse_version_page(page_case.html), *page_case.version) << page_case.html;
    // Leaves before the rejection half, which would report an accepted page as a failure.
    return;
  }
  // A try block rather than EXPECT_THROW, because the message has to be compared as well as the
  // type. An exception of another type is not caught here and fails the test.
  try {
    const std::string version = parse_version_page(page_case.html);
    // Without this line a page that should be rejected but is accepted would pass unnoticed.
    ADD_FAILURE() << "accepted " << version << " from " << page_case.html;
  } catch (const InvalidValueError& error) {
    // Rows without a version must all fail with this one message. A page that fails for another
    // reason needs a test of its own, as the script type without a value has.
    EXPECT_EQ(error.what(), INCONSISTENT_VERSION_MESSAGE);
  }
}

// The prefix keeps these tests in the suite Pages/ParseVersionPage, apart from the plain tests
// below that use the bare name ParseVersionPage.
INSTANTIATE_TEST_SUITE_P(Pages, ParseVersionPage, ::testing::ValuesIn(page_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(ParseVersionPage, ScriptTypeWithoutValueFailsThePage) {
  const std::string html =
      page(json_ld(application(R"("1.0.0")")) + "<script type>var a;</script>", "<p>Version 1.0.0</p>");
  try {
    (void)parse_version_page(html);
    ADD_FAILURE() << "accepted";
  } catch (const InvalidValueError& error) {
    EXPECT_EQ(error.what(), SCRIPT_TYPE_WITHOUT_VALUE_MESSAGE);
  }
}

TEST(ParseVersionPage, DeeplyNestedMarkupAndJsonEndWithoutExhaustingStackOrMemory) {
  // The tokenizer keeps no stack of open elements, and the JSON walk is iterative.
  std::string nested_markup;
  // The spans are never closed, so a parser that recursed for each open element would go 20000
  // levels deep before it reached the version text.
  for (int i = 0; i < 20000; ++i) {
    nested_markup += "<span>";
  }
  std::string nested_json;
  // The opening and closing loops must run the same number of times. Unbalanced brackets would
  // make the JSON invalid, its script would be skipped, and the page would be rejected for having
  // no entry.
  for (int i = 0; i < 100000; ++i) {
    nested_json += '[';
  }
  nested_json += application(R"("1.0.0")");
  for (int i = 0; i < 100000; ++i) {
    nested_json += ']';
  }
  // The entry sits in the innermost array and the mention behind the last span, so the result
  // proves that both were read to the full depth rather than given up early.
  EXPECT_EQ(parse_version_page(page(json_ld(nested_json), nested_markup + "Version 1.0.0")), "1.0.0");
}

// The same reference is treated in two ways: &amp; stays as written inside a JSON-LD script,
// because script content is raw text, but becomes & in visible text. Style, comment and plain
// script content appears in neither list.
TEST(ProductPageParser, CollectsJsonLdTextsRawAndVisiblePiecesDecodedInPageOrder) {
  ProductPageParser parser;
  // No white space stands between the tags, so the exact lists below do not depend on how blank
  // pieces are handled.
  parser.feed(
      "<html><head><style>h1 { color: red }</style>"
      "<script type='application/ld+json'>{\"a\": \"&amp;\"}</script></head>"
      "<body><p>Fish &amp; chips</p><!-- hidden --><script>var x;</script><p>Version&#160;1</p>"
      "<script type=application/ld+json>[1]</script></body></html>");
  EXPECT_THAT(parser.scripts(), ElementsAre("{\"a\": \"&amp;\"}", "[1]"));
  // The reference &#160; turns into a no-break space and is kept as one, not changed to an
  // ordinary blank. The two paragraphs stay separate pieces.
  EXPECT_THAT(parser.visible(), ElementsAre("Fish & chips", "Version\u00a01"));
}

TEST(ProductPageParser, ReadsTokensInPageOrderWithTheStandardsCharacterReferences) {
  // Some rows are easy to misread. Of the numeric references, 0, 0x110000, 0xD800 and the overlong
  // number become U+FFFD, while 150 becomes U+2013, an en dash. Comments, declarations and "</ x>"
  // end a piece, but "</>" vanishes without ending it, so "g</>h" is read as "gh".
  const struct {
    const char* name;
    std::string html;
    // Both lists are compared whole, so an empty one states that nothing of that kind may be
    // found.
    std::vector<std::string> visible;
    std::vector<std::string> scripts;
  } cases[] = {
      {"references", "a&amp;b &lt;&gt;&quot; &NewLine;&Vopf;", {"a&b <>\" \n\U0001D54D"}, {}},
      {"legacy names without semicolon", "&nbsp|&copy2026|&notit;", {"\u00a0|\u00a92026|\u00acit;"}, {}},
      {"numeric references",
       "&#65;&#x42;&#X43&#0;&#x110000;&#xD800;&#150;&#99999999999;",
       {"ABC\ufffd\ufffd\ufffd\u2013\ufffd"},
       {}},
      {"not references", "&#; &#x; &unknown; & a &", {"&#; &#x; &unknown; & a &"}, {}},
      {"a lone less-than sign is text", "a < b <3 <", {"a < b <3 <"}, {}},
      {"comments, declarations and bogus markup end a piece",
       "a<!-- x -->b<!-->c<!--->d<!DOCTYPE html>e<?php x ?>f</ x>g</>h",
       {"a", "b", "c", "d", "e", "f", "gh"},
       {}},
      {"a tag cut off by the end of the page", "a<p class=\"x", {"a"}, {}},
      {"raw text ends only at its own end tag",
       "<script type=application/ld+json>if (a</b) \"</scripts>\" &amp;</SCRIPT\t>after",
       {"after"},
       {"if (a</b) \"</scripts>\" &amp;"}},
      {"attribute values: quotes, references, first of a name",
       "<script type='application&#47;ld+json' type=other>[1]</script>"
       "<script data-x=\"a>b\" type=\"application/ld+json\">[2]</script><script TYPE=text/javascript>[3]</script>",
       {},
       {"[1]", "[2]"}},
      {"unclosed json-ld at the end of the page", "x<script type=application/ld+json>[4]", {"x"}, {}},
  };
  for (const auto& item : cases) {
    // A new parser for each row, so that no text or open element carries over from the row before.
    ProductPageParser parser;
    // No closing call follows, so text still open at the end of the input must be in the lists
    // when feed returns: the unclosed script has to yield [4]. A tag cut off by the end is
    // dropped, and the text before it is kept.
    parser.feed(item.html);
    EXPECT_EQ(parser.visible(), item.visible) << item.name;
    EXPECT_EQ(parser.scripts(), item.scripts) << item.name;
  }
}

TEST(VisibleVersionMentions, FindsEachNumberOnceAtWordBoundaries) {
  // The second mention of 1.2.3 differs in letter case but adds nothing, and numbers keep the
  // order of their first appearance. An ideographic space followed by a blank counts as white
  // space, and the x before "version" rules out 7.8.9.
  EXPECT_THAT(visible_version_mentions("Version 1.2.3, version 1.2.3 and VeRsIoN\u3000 4.5.6; xversion 7.8.9"),
              ElementsAre("1.2.3", "4.5.6"));
  // The first number runs straight into a letter, and the second "Version" follows a digit, so
  // neither has a word boundary where it needs one. Just the third mention is left.
  EXPECT_THAT(visible_version_mentions("Version 1.2.3Version 4.5.6 Version 10.20.30"), ElementsAre("10.20.30"));
  // The first word is followed by another word, not a number; the search must still pick up the
  // second one.
  EXPECT_THAT(visible_version_mentions("Version Version 1.2.3"), ElementsAre("1.2.3"));
  // Letters outside ASCII count as word characters, so ü before the word and ä after the number
  // both spoil a match. A hyphen is a boundary, so "1.2.3-beta" is read as 1.2.3.
  EXPECT_THAT(visible_version_mentions("\u00fcVersion 1.2.3 Version 1.2.3\u00e4 Version 1.2.3-beta"),
              ElementsAre("1.2.3"));
}

TEST(VersionNumbers, RecognisesExactlyThreeDigitGroups) {
  // Leading zeros and groups of several digits are allowed.
  for (const char* text : {"0.9.4", "0.10.0", "10.20.30", "007.0.0"}) {
    EXPECT_TRUE(is_version_number(text)) << text;
  }
  // The whole text must match, so even a trailing blank or line break is refused. The Arabic-Indic
  // digits show that ASCII digits alone count.
  for (const char* text : {"", "1.0", "1.0.0.0", "1..0", ".1.0", "1.0.", "v1.0.0", "1.0.0 ", "1.0.0\n", "1.0.a",
                           "\u0661.\u0660.\u0660", "-1.0.0", "1,0,0"}) {
    EXPECT_FALSE(is_version_number(text)) << text;
  }
}

TEST(VersionNumbers, NewerComparesThreeIntegersLeftToRight) {
  struct Comparison {
    const char* candidate;
    const char* installed;
    // Strictly newer: equal versions give false, also when they are written differently, as 0.9.04
    // and 0.9.4 are.
    bool newer;
  };
  // The groups are compared as numbers, from the left: 0.9.10 beats 0.9.9 although it sorts lower
  // as text, and 0.9.40 loses to 0.10.0 because 9 against 10 settles it before 40 is looked at.
  // The last two rows set the largest unsigned 64-bit value against a longer number. Clamping the
  // longer one to 64 bits would make the two equal, and the first of these rows would then fail.
  for (const auto& comparison : std::vector<Comparison>{
           {"1.0.0", "0.9.4", true},
           {"0.10.0", "0.9.4", true},
           {"0.9.10", "0.9.9", true},
           {"0.9.5", "0.9.4", true},
           {"0.9.4", "0.9.4", false},
           {"0.9.3", "0.9.4", false},
           {"0.9.40", "0.10.0", false},
           {"00.9.5", "0.9.4", true},
           {"0.9.04", "0.9.4", false},
           {"99999999999999999999999.0.0", "18446744073709551615.0.0", true},
           {"18446744073709551615.0.0", "99999999999999999999999.0.0", false},
       }) {
    EXPECT_EQ(is_newer_version(comparison.candidate, comparison.installed), comparison.newer)
        << comparison.candidate << " vs " << comparison.installed;
  }
}

}  // namespace
}  // namespace velmaro::update
