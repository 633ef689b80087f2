#pragma once
// "My signal": the skimmers that heard the operator's own callsigns in the last 10, 30 or 60
// minutes, newest first, with a line per band. Fed by the main window at every refresh from the
// service's copy of the own-call store, so it never waits for the feed. A field takes the further
// own callsigns (a contest or club call) looked for beside the login callsign.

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
class QLineEdit;
class QTreeWidget;

namespace velmaro::ui {

class MySignalWindow : public QDialog {
  Q_OBJECT

 public:
  // `login_callsign` (may be empty) and `further_callsigns`: the own callsigns looked for, named in
  // the title line; the further ones fill the field.
  MySignalWindow(std::string login_callsign, std::vector<std::string> further_callsigns, QWidget* parent = nullptr);
  // QDialog's destructor hides the window, which takes the focus from the callsign field and would
  // call this window's slot when it is already half destroyed: the field is cut loose first.
  ~MySignalWindow() override;
  MySignalWindow(const MySignalWindow&) = delete;
  MySignalWindow& operator=(const MySignalWindow&) = delete;
  MySignalWindow(MySignalWindow&&) = delete;
  MySignalWindow& operator=(MySignalWindow&&) = delete;

  // The own-call spots of the latest refresh, measured from `station`.
  void set_spots(HeardSpotList spots, const GeoPoint& station, const Instant& now);

  [[nodiscard]] int minutes() const { return minutes_; }
  void set_minutes(int minutes);
  [[nodiscard]] const heard::HeardSummary& summary() const { return summary_; }
  [[nodiscard]] const std::vector<std::string>& further_callsigns() const { return further_callsigns_; }
  // Reads the field: a valid list replaces the further callsigns (announced when it differs); an
  // entry that is no callsign leaves them as they were and says why under the field.
  void apply_callsign_field();

  // Widgets, for the tests.
  [[nodiscard]] QTreeWidget* table() const { return table_; }
  [[nodiscard]] QLabel* headline() const { return headline_; }
  [[nodiscard]] QLabel* band_lines() const { return band_lines_; }
  [[nodiscard]] QLabel* empty_note() const { return empty_note_; }
  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QLineEdit* callsign_field() const { return callsign_field_; }
  [[nodiscard]] QLabel* callsign_error() const { return callsign_error_; }
  [[nodiscard]] QAbstractButton* close_button() const { return close_button_; }
  // The span buttons: 10, 30 and 60 minutes.
  [[nodiscard]] QAbstractButton* minutes_button(int minutes) const;

 signals:
  void minutes_changed(int minutes);
  void further_callsigns_changed(const std::vector<std::string>& callsigns);

 private:
  void render();
  void show_title();

  std::string login_callsign_;
  std::vector<std::string> further_callsigns_;
  HeardSpotList spots_;
  GeoPoint station_;
  Instant now_;
  int minutes_ = heard::DEFAULT_WINDOW_MINUTES;
  heard::HeardSummary summary_;

  QButtonGroup* spans_ = nullptr;
  QLabel* title_ = nullptr;
  QLineEdit* callsign_field_ = nullptr;
  QLabel* callsign_error_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* band_lines_ = nullptr;
  QLabel* empty_note_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QAbstractButton* close_button_ = nullptr;
};

}  // namespace velmaro::ui
