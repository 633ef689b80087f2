#include "cli/evaluation_json.hpp"

#include <array>
#include <string_view>

#include "presentation/window_texts.hpp"

namespace velmaro::cli {
namespace {

// Display width of UTF-8 text in code points (the table's texts have no wide characters).
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    width += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  }
  return width;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string result(text);
  const std::size_t current = display_width(text);
  if (current < width) {
    result.append(width - current, ' ');
  }
  return result;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t current = display_width(text);
  return current < width ? std::string(width - current, ' ') + std::string(text) : std::string(text);
}

// "[", one compact JSON value per line with "," between, "]": diff-friendly and still one array.
template <typename ToJson>
std::string json_array_text(std::span<const PropagationEvaluation> evaluations, const ToJson& to_json) {
  if (evaluations.empty()) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (std::size_t index = 0; index < evaluations.size(); ++index) {
    text += dump_json(to_json(evaluations[index]));
    text += index + 1 < evaluations.size() ? ",\n" : "\n";
  }
  text += "]\n";
  return text;
}

}  // namespace

std::string evaluations_json_text(std::span<const PropagationEvaluation> evaluations) {
  return json_array_text(evaluations,
                         [](const PropagationEvaluation& evaluation) { return evaluation_to_json(evaluation); });
}

std::string evaluations_display_json_text(std::span<const PropagationEvaluation> evaluations, const DataState& state) {
  return json_array_text(evaluations, [&state](const PropagationEvaluation& evaluation) {
    return evaluation_display_to_json(evaluation, state);
  });
}

std::string format_evaluation_table(std::span<const PropagationEvaluation> evaluations) {
  // Each column as wide as its heading or its longest usual text ("Rio de Janeiro (PY)", "very
  // good", "none observed"); a longer text widens its own line only.
  constexpr std::array<std::size_t, 8> WIDTHS{5, 19, 7, 5, 9, 7, 8, 15};
  constexpr std::array<bool, 8> RIGHT_ALIGNED{false, false, true, true, false, false, false, false};
  const auto line = [&](std::string_view rank, const auto& cells) {
    std::string text = pad_left(rank, 4);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const std::string_view cell = cells[column];
      text += "  ";
      if (column + 1 == cells.size()) {
        text += cell;  // no trailing blanks
      } else {
        text += RIGHT_ALIGNED[column] ? pad_left(cell, WIDTHS[column]) : pad_right(cell, WIDTHS[column]);
      }
    }
    return text + "\n";
  };
  std::array<std::string_view, 8> headings{};
  for (std::size_t column = 0; column < headings.size(); ++column) {
    headings[column] = presentation::TABLE_COLUMNS[column].heading;
  }
  std::string text = line("Rank", headings);
  std::size_t rank = 0;
  for (const PropagationEvaluation& evaluation : evaluations) {
    text += line(std::to_string(++rank), presentation::table_row_values(evaluation));
  }
  return text;
}

}  // namespace velmaro::cli
