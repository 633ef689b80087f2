#pragma once
// What the window tests share: one QApplication on the offscreen platform, a provider that serves
// the spots a test puts in, and real spots for chosen band/region pairs.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/spot_provider.hpp"
#include "service/service.hpp"
#include "service/snapshot_logging.hpp"

namespace velmaro::test {

// The process's application object (QT_QPA_PLATFORM=offscreen is set by the test support before
// main). It lives from the first test to the end of the last one: destroyed by the test environment
// inside main, never among the exit handlers, where Qt's own globals are already gone.
inline QApplication& application() {
  static int argc = 1;
  static char name[] = "velmaro_ui_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    new QApplication(argc, argv);  // NOLINT(cppcoreguidelines-owning-memory): deleted by QtEnvironment
    // Tests close windows without an event loop; nothing should try to quit one.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  return *qApp;
}

inline const Instant WINDOW_NOW = make_utc_instant(2026, 3, 4, 18, 0, 0);
inline constexpr GeoPoint NEAR_BERLIN{52.5, 13.35};
inline constexpr GeoPoint NEAR_LONDON{51.5, -0.12};

// Serves whatever the test puts in and counts starts and stops.
class FixedSpotProvider final : public SpotProvider {
 public:
  SpotList spots;
  std::optional<std::string> connection;
  std::string status_text = "bereit";
  int starts = 0;
  int stops = 0;
  int requests = 0;

  [[nodiscard]] std::string name() const override { return "Simulation"; }
  void start() override { ++starts; }
  void stop() override { ++stops; }
  [[nodiscard]] SpotList get_spots(const Instant& /*now*/) override {
    ++requests;
    return spots;
  }
  [[nodiscard]] std::string status() const override { return status_text; }
  [[nodiscard]] std::optional<std::string> connection_state() const override { return connection; }

  // The spots of the operator's own calls.
  HeardSpotList heard;
  [[nodiscard]] HeardSpotList heard_spots(const Instant& /*now*/) override { return heard; }
};

// `dx_count` CQ spots of distinct DX stations in `region_key` on `band`, heard a minute before `now`
// by one skimmer at `skimmer_location`. More DX stations give a higher score.
inline SpotList pair_spots(AmateurBand band, const std::string& region_key, int dx_count,
                           const Instant& now = WINDOW_NOW, GeoPoint skimmer_location = NEAR_BERLIN,
                           const std::string& skimmer = "DL0ABC") {
  SpotList spots;
  const auto receiver = make_skimmer(RbnSkimmer{Text(skimmer), skimmer_location, Text("Fed. Rep. of Germany")});
  const auto region = make_dx_details({.region_key = Text(region_key)});
  for (int index = 0; index < dx_count; ++index) {
    RbnSpot spot{.timestamp = now - std::chrono::minutes{1} - std::chrono::seconds{index},
                 .skimmer = receiver,
                 .dx_callsign = region_key + "DX" + std::to_string(index),
                 .dx = region,
                 .snr_db = 12.0,
                 .band = band,
                 .is_cq = true};
    spots.push_back(make_spot(std::move(spot)));
  }
  return spots;
}

inline void append(SpotList& into, const SpotList& more) {
  into.insert(into.end(), more.begin(), more.end());
}

// A service over a fixed provider with a snapshot logger that never writes.
struct ServiceFixture {
  std::shared_ptr<FixedSpotProvider> provider = std::make_shared<FixedSpotProvider>();
  std::shared_ptr<SnapshotCsvLogger> logger = std::make_shared<SnapshotCsvLogger>("unused", 60, false);
  std::shared_ptr<PropagationService> service = std::make_shared<PropagationService>(provider, logger);
};

// The top-level dialogs of one kind, found by object name among `owner`'s children.
inline std::vector<QDialog*> dialogs_named(const QWidget& owner, const char* object_name) {
  std::vector<QDialog*> found;
  for (QDialog* dialog : owner.findChildren<QDialog*>(QString::fromLatin1(object_name))) {
    found.push_back(dialog);
  }
  return found;
}

}  // namespace velmaro::test
