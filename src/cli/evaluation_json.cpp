#include "cli/evaluation_json.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/numeric.hpp"

namespace velmaro::cli {
namespace {

OrderedJson optional_real(const std::optional<double>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::string real_text(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  std::string text = format_shortest(value);
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";  // keep reals recognisable as reals: 62.0, not 62
  }
  return text;
}

void append_json(std::string& out, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ',';
        }
        first = false;
        out += OrderedJson(key).dump();
        out += ':';
        append_json(out, member);
      }
      out += '}';
      break;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_json(out, element);
      }
      out += ']';
      break;
    }
    case OrderedJson::value_t::number_float:
      out += real_text(value.get<double>());
      break;
    default:
      out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      break;
  }
}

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

}  // namespace

OrderedJson score_breakdown_to_json(const ScoreBreakdown& b) {
  OrderedJson result = OrderedJson::object();
  result["active_skimmers"] = b.active_skimmers;
  result["active_weight_basis"] = b.active_weight_basis;
  result["region_skimmers"] = b.region_skimmers;
  result["region_skimmer_weight"] = b.region_skimmer_weight;
  result["coverage"] = b.coverage;
  result["unique_dx"] = b.unique_dx;
  result["unique_cq_dx"] = b.unique_cq_dx;
  result["independent_observations"] = b.independent_observations;
  result["deduplicated_spots"] = b.deduplicated_spots;
  result["median_snr_db"] = optional_real(b.median_snr_db);
  result["coverage_points"] = b.coverage_points;
  result["unique_dx_points"] = b.unique_dx_points;
  result["skimmer_points"] = b.skimmer_points;
  result["cq_points"] = b.cq_points;
  result["snr_points"] = b.snr_points;
  result["propagation_score"] = b.propagation_score;
  result["confidence"] = b.confidence;
  result["ranking_score"] = b.ranking_score;
  return result;
}

OrderedJson outbound_breakdown_to_json(const OutboundBreakdown& b) {
  OrderedJson result = OrderedJson::object();
  result["active_remote_skimmers"] = b.active_remote_skimmers;
  result["remote_skimmers_hearing_dl"] = b.remote_skimmers_hearing_dl;
  result["coverage"] = b.coverage;
  result["unique_dl_calls"] = b.unique_dl_calls;
  result["unique_cq_dl_calls"] = b.unique_cq_dl_calls;
  result["independent_pairs"] = b.independent_pairs;
  result["deduplicated_spots"] = b.deduplicated_spots;
  result["median_snr_db"] = optional_real(b.median_snr_db);
  result["coverage_points"] = b.coverage_points;
  result["unique_dl_points"] = b.unique_dl_points;
  result["skimmer_points"] = b.skimmer_points;
  result["cq_points"] = b.cq_points;
  result["snr_points"] = b.snr_points;
  result["score"] = b.score;
  result["confidence"] = b.confidence;
  return result;
}

OrderedJson evaluation_to_json(const PropagationEvaluation& evaluation) {
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(evaluation.band));
  result["region_key"] = evaluation.region.key;
  result["region_name"] = evaluation.region.name;
  result["azimuth_deg"] = evaluation.azimuth_deg;
  result["score"] = evaluation.score;
  result["trend"] = std::string(text_value(evaluation.trend));
  result["recommendation"] = evaluation.recommendation;
  result["confidence"] = evaluation.confidence;
  result["confidence_label"] = evaluation.confidence_label;
  result["ranking_score"] = evaluation.ranking_score;
  result["reciprocity_status"] = evaluation.reciprocity_status;
  result["breakdown"] = score_breakdown_to_json(evaluation.breakdown);
  OrderedJson outbound = OrderedJson::object();
  outbound["score"] = evaluation.outbound.score;
  outbound["confidence"] = evaluation.outbound.confidence;
  outbound["confidence_label"] = evaluation.outbound.confidence_label;
  outbound["trend"] = std::string(text_value(evaluation.outbound.trend));
  outbound["breakdown"] = outbound_breakdown_to_json(evaluation.outbound.breakdown);
  result["outbound"] = std::move(outbound);
  return result;
}

std::string dump_json(const OrderedJson& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string evaluations_json_text(std::span<const PropagationEvaluation> evaluations) {
  if (evaluations.empty()) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (std::size_t index = 0; index < evaluations.size(); ++index) {
    text += dump_json(evaluation_to_json(evaluations[index]));
    text += index + 1 < evaluations.size() ? ",\n" : "\n";
  }
  text += "]\n";
  return text;
}

std::string format_evaluation_table(std::span<const PropagationEvaluation> evaluations) {
  constexpr std::size_t REGION_WIDTH = 20;
  std::string text = fmt::format("{:>4}  {:<5}  {}  {:>7}  {:>5}  {:<14}  {:<15}  {:<15}  {}\n", "Rank", "Band",
                                 pad_right("Region", REGION_WIDTH), "Azimuth", "Score", "Trend", "Confidence",
                                 "Return evidence", "Reciprocity");
  std::size_t rank = 0;
  for (const PropagationEvaluation& evaluation : evaluations) {
    ++rank;
    const std::string heading = fmt::format("{:03d}\u00b0", evaluation.azimuth_deg);
    const std::string confidence =
        fmt::format("{} {}", format_fixed(evaluation.confidence, 2), evaluation.confidence_label);
    const std::string outbound = fmt::format("{} {}", evaluation.outbound.score, evaluation.outbound.confidence_label);
    text += fmt::format("{:>4}  {:<5}  {}  {}  {:>5}  {:<14}  {}  {}  {}\n", rank, label(evaluation.band),
                        pad_right(evaluation.region.name, REGION_WIDTH), pad_left(heading, 7), evaluation.score,
                        text_value(evaluation.trend), pad_right(confidence, 15), pad_right(outbound, 15),
                        evaluation.reciprocity_status);
  }
  return text;
}

}  // namespace velmaro::cli
