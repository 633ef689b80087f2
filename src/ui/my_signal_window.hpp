#pragma once
// "My signal": the skimmers that heard the operator's own callsigns in the last 10, 30 or 60
// minutes, newest first, with a line per band. Fed by the main window at every refresh from the
// service's copy of the own-call store, so it never waits for the feed.

#include <string>
#include <vector>

#include <QDialog>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/own_call.hpp"
#include "heard/heard_summary.hpp"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QTreeWidget;

namespace velmaro::ui {

class MySignalWindow : public QDialog {
  Q_OBJECT

 public:
  // `callsigns`: the own callsigns looked for, named in the title line.
  explicit MySignalWindow(std::vector<std::string> callsigns, QWidget* parent = nullptr);

  // The own-call spots of the latest refresh, measured from `station`.
  void set_spots(HeardSpotList spots, const GeoPoint& station, const Instant& now);

  [[nodiscard]] int minutes() const { return minutes_; }
  void set_minutes(int minutes);
  [[nodiscard]] const heard::HeardSummary& summary() const { return summary_; }

  // Widgets, for the tests.
  [[nodiscard]] QTreeWidget* table() const { return table_; }
  [[nodiscard]] QLabel* headline() const { return headline_; }
  [[nodiscard]] QLabel* band_lines() const { return band_lines_; }
  [[nodiscard]] QLabel* empty_note() const { return empty_note_; }
  // The span buttons: 10, 30 and 60 minutes.
  [[nodiscard]] QAbstractButton* minutes_button(int minutes) const;

 signals:
  void minutes_changed(int minutes);

 private:
  void render();

  std::vector<std::string> callsigns_;
  HeardSpotList spots_;
  GeoPoint station_;
  Instant now_;
  int minutes_ = heard::DEFAULT_WINDOW_MINUTES;
  heard::HeardSummary summary_;

  QButtonGroup* spans_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* band_lines_ = nullptr;
  QLabel* empty_note_ = nullptr;
  QTreeWidget* table_ = nullptr;
};

}  // namespace velmaro::ui
