/*
 * Turns the antenna and tunes the radio from menus and buttons without blocking the GUI on the
 * network. The GUI side places settings, turns and tunes in a mutex-guarded state and wakes one
 * worker thread, which alone sends commands to the daemons. The worker puts its results into a
 * list in the same state, and a timer on the GUI side collects them and turns them into the
 * heading, the status text and signals. The dialog edits a copy of the settings and hands it over
 * only when all fields parse. On shutdown the connections are closed first, so that a blocked
 * worker can end.
 */
#include "ui/station_control_center.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "presentation/labels.hpp"
#include "ui/detail_window.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {

namespace sc = station_control;

namespace {

constexpr const char* GROUP = "station_control";
// Upper bound of results waiting for the GUI; beyond it the oldest is dropped.
constexpr std::size_t MAX_OUTCOMES = 32;

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::get("station_control");
  return instance;
}

QString to_q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string heading_text(double bearing_deg) {
  // Rounding can reach 360: 359.7 becomes 360, and the remainder turns that into 000. Smaller
  // values are padded, so 7 reads 007.
  return fmt::format("{:03d}\u00b0", round_half_even_int(sc::compass_deg(bearing_deg)) % 360);
}

// A turn as the worker needs it: the bearing already accounts for the long path, and the text only
// goes into the status message.
struct TurnJob {
  double bearing_deg = 0.0;
  std::string what;  // "Tokyo (JA), short path"
};

// Holds the spots and the time as they were at the click, so the worker can choose a frequency
// without asking the GUI for anything.
struct TuneJob {
  AmateurBand band = AmateurBand::M20;
  std::string region_key;
  SpotList spots;
  Instant now;
};

// One result on its way from the worker to the GUI. The GUI reads the azimuth only for HEADING and
// the text for the other kinds.
struct Outcome {
  enum class Kind { HEADING, ROTATOR_ERROR, ACTION_DONE, ACTION_ERROR } kind = Kind::HEADING;
  double azimuth_deg = 0.0;
  std::string text;
};

}  // namespace

// Shared by the GUI thread and the worker; the worker owns it too, so a detached worker is safe.
struct StationWorkerState {
  // Guards every field below. Network calls are made without it, so the GUI never waits for a
  // daemon to answer.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Each kind of request has one slot, empty when nothing is pending. A new request overwrites one
  // the worker has not taken yet.
  std::optional<StationControlSettings> configure;
  std::optional<TurnJob> turn;
  std::optional<TuneJob> tune;
  std::vector<Outcome> outcomes;
  // The clients in use, so the GUI thread can end a blocked read when the program closes.
  std::shared_ptr<sc::RotatorClient> rotator;
  std::shared_ptr<sc::RigClient> rig;

  void publish(Outcome outcome) {
    const std::lock_guard lock(mutex);
    // Keeps the list bounded while the GUI is not collecting; the newest results survive.
    if (outcomes.size() >= MAX_OUTCOMES) {
      outcomes.erase(outcomes.begin());
    }
    outcomes.push_back(std::move(outcome));
  }
};

namespace {

// The worker: one command at a time against each daemon, the rotator polled about once a second.
// Only the newest pending turn and tune are kept: an impatient second click replaces the first.
void run_worker(const std::shared_ptr<StationWorkerState>& state, const StopSignal& stop) {
  using Clock = std::chrono::steady_clock;
  // The worker's own handles, used without the lock. The copies in the shared state exist so that
  // another thread can shut the connections down.
  std::shared_ptr<sc::RotatorClient> rotator;
  std::shared_ptr<sc::RigClient> rig;
  auto next_poll = Clock::now();
  for (;;) {
    std::optional<StationControlSettings> configure;
    std::optional<TurnJob> turn;
    std::optional<TuneJob> tune;
    {
      std::unique_lock lock(state->mutex);
      // Waits until the next poll is due, but no longer than 200 ms. The stop signal is not part
      // of the wake condition, so this limit is what gets it checked: with a poll 700 ms away, the
      // worker still looks after 200 ms.
      const auto until = rotator ? std::min(next_poll, Clock::now() + std::chrono::milliseconds(200))
                                 : Clock::now() + std::chrono::milliseconds(200);
      state->wake.wait_until(lock, until,
                             [&] { return state->stopping || state->configure || state->turn || state->tune; });
      if (state->stopping) {
        return;
      }
      // Swapping with empty locals takes the requests and clears their slots in one step under the
      // lock. Anything posted from here on waits for the next pass.
      configure.swap(state->configure);
      turn.swap(state->turn);
      tune.swap(state->tune);
    }
    if (stop.requested()) {
      return;
    }
    // Settings come before the jobs taken in the same pass, so a turn or tune posted together with
    // new settings goes to the new clients.
    if (configure) {
      rotator.reset();
      rig.reset();
      try {
        if (configure->rotator_enabled) {
          sc::ConnectionOptions options;
          options.address = sc::parse_server_address(configure->rotator_address, sc::DEFAULT_ROTATOR_PORT);
          rotator = std::make_shared<sc::RotatorClient>(options, configure->azimuth_range);
        }
        if (configure->rig_enabled) {
          sc::ConnectionOptions options;
          options.address = sc::parse_server_address(configure->rig_address, sc::DEFAULT_RIG_PORT);
          rig = std::make_shared<sc::RigClient>(options);
        }
      } catch (const InvalidValueError& error) {
        // The rotator is built before the radio, so a bad radio address leaves a working rotator
        // client and no radio. A bad rotator address or azimuth setting leaves neither.
        state->publish(Outcome{Outcome::Kind::ACTION_ERROR, 0.0, error.what()});
      }
      {
        const std::lock_guard lock(state->mutex);
        // The shared state still holds the previous clients here. They are shut down before being
        // replaced, also when the new settings switch them off and the new handle is null.
        if (state->rotator && state->rotator != rotator) {
          state->rotator->connection().shutdown();
        }
        if (state->rig && state->rig != rig) {
          state->rig->connection().shutdown();
        }
        state->rotator = rotator;
        state->rig = rig;
      }
      // Polls in this same pass, so the heading appears without waiting for the old schedule.
      next_poll = Clock::now();
    }
    if (turn) {
      // The handle is null when the rotator is switched off and also when its client could not be
      // built from the settings; both give this message.
      if (!rotator) {
        state->publish(Outcome{Outcome::Kind::ACTION_ERROR, 0.0,
                               "Rotator is off: switch it on in Tools \u2192 Station control\u2026"});
      } else {
        try {
          rotator->connection().retry_now();
          const sc::TurnResult turned = rotator->turn_to(turn->bearing_deg);
          state->publish(Outcome{Outcome::Kind::ACTION_DONE, turned.rotator_azimuth_deg,
                                 fmt::format("Turning to {} ({})", heading_text(turn->bearing_deg), turn->what)});
          // Makes the poll at the end of this pass due, so the heading is read again right after
          // the command.
          next_poll = Clock::now();
        } catch (const sc::StationControlError& error) {
          state->publish(Outcome{Outcome::Kind::ACTION_ERROR, 0.0, error.what()});
        }
      }
    }
    if (tune) {
      if (!rig) {
        state->publish(Outcome{Outcome::Kind::ACTION_ERROR, 0.0,
                               "Radio is off: switch it on in Tools \u2192 Station control\u2026"});
      } else {
        // The frequency is chosen here on the worker, from the spots and time stored in the job.
        // The radio is set to CW whatever the band.
        const sc::TuneTarget target =
            sc::tune_target(tune->spots, tune->band, std::optional<std::string_view>(tune->region_key), tune->now);
        try {
          rig->connection().retry_now();
          const sc::RigState tuned = rig->tune(target.frequency_hz(), sc::RigMode::CW);
          state->publish(Outcome{Outcome::Kind::ACTION_DONE, 0.0, sc::radio_status_text(tuned)});
        } catch (const sc::StationControlError& error) {
          state->publish(Outcome{Outcome::Kind::ACTION_ERROR, 0.0, error.what()});
        }
      }
    }
    if (rotator && Clock::now() >= next_poll) {
      try {
        state->publish(Outcome{Outcome::Kind::HEADING, rotator->position().azimuth_deg, {}});
      } catch (const sc::StationControlError& error) {
        // A failed poll is a result like any other: the loop goes on and tries again at the next
        // interval.
        state->publish(Outcome{Outcome::Kind::ROTATOR_ERROR, 0.0, error.what()});
      }
      // The interval counts from the end of the poll, so a slow answer delays the next one instead
      // of causing several in a row.
      next_poll = Clock::now() + std::chrono::milliseconds(ROTATOR_POLL_INTERVAL_MS);
    }
  }
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

StationControlSettings load_station_control_settings(QSettings& settings) {
  StationControlSettings values;
  settings.beginGroup(QString::fromLatin1(GROUP));
  const StationControlSettings defaults;
  // Returns the stored text when it parses. Otherwise it returns the default and clears `enabled`,
  // so the program does not connect to an address the user never chose. The caller must therefore
  // read the flag before calling this, as both uses below do.
  const auto address = [&settings](const char* key, const std::string& fallback, int port, bool& enabled) {
    std::string text = settings.value(QString::fromLatin1(key), to_q(fallback)).toString().toStdString();
    try {
      (void)sc::parse_server_address(text, port);
      return text;
    } catch (const InvalidValueError& error) {
      logger()->warn("Settings: {} is not usable ({}); switched off", key, error.what());
      enabled = false;
      return fallback;
    }
  };
  values.rotator_enabled = settings.value(QStringLiteral("rotator_enabled"), false).toBool();
  values.rotator_address =
      address("rotator_address", defaults.rotator_address, sc::DEFAULT_ROTATOR_PORT, values.rotator_enabled);
  values.rig_enabled = settings.value(QStringLiteral("rig_enabled"), false).toBool();
  values.rig_address = address("rig_address", defaults.rig_address, sc::DEFAULT_RIG_PORT, values.rig_enabled);
  const std::string range = settings.value(QStringLiteral("azimuth_range")).toString().toStdString();
  // Empty text means no range was set. Text that does not parse also leaves the range absent, but
  // the rotator stays switched on.
  if (!range.empty()) {
    try {
      values.azimuth_range = sc::parse_azimuth_range(range);
    } catch (const InvalidValueError& error) {
      logger()->warn("Settings: azimuth_range is not usable ({}); the rotator's own range is used", error.what());
    }
  }
  settings.endGroup();
  return values;
}

void save_station_control_settings(QSettings& settings, const StationControlSettings& values) {
  settings.beginGroup(QString::fromLatin1(GROUP));
  settings.setValue(QStringLiteral("rotator_enabled"), values.rotator_enabled);
  settings.setValue(QStringLiteral("rotator_address"), to_q(values.rotator_address));
  // An absent range is written as empty text, which the loader reads back as absent.
  settings.setValue(QStringLiteral("azimuth_range"),
                    values.azimuth_range ? to_q(sc::azimuth_range_text(*values.azimuth_range)) : QString());
  settings.setValue(QStringLiteral("rig_enabled"), values.rig_enabled);
  settings.setValue(QStringLiteral("rig_address"), to_q(values.rig_address));
  settings.endGroup();
  settings.sync();
}

// ---- the centre -----------------------------------------------------------------------------

StationControlCenter::StationControlCenter(const QString& settings_file, StationLocation station, QWidget& window)
    : settings_store_(settings_file, QSettings::IniFormat),
      settings_(load_station_control_settings(settings_store_)),
      station_(std::move(station)),
      window_(window),
      state_(std::make_shared<StationWorkerState>()) {
  // Set before the thread starts, so no lock is needed, and the worker builds its clients on its
  // first pass.
  state_->configure = settings_;
  // The lambda holds its own shared pointer to the state and does not capture `this`, so the
  // worker never touches the centre itself.
  worker_ = BackgroundThread("station-control", [state = state_](const StopSignal& stop) { run_worker(state, stop); });
  poll_timer_.setInterval(STATION_CONTROL_POLL_MS);
  connect(&poll_timer_, &QTimer::timeout, this, &StationControlCenter::poll);
  poll_timer_.start();
  action_text_timer_.setSingleShot(true);
  connect(&action_text_timer_, &QTimer::timeout, this, [this] { set_action_text({}); });
}

StationControlCenter::~StationControlCenter() {
  poll_timer_.stop();
  std::shared_ptr<sc::RotatorClient> rotator;
  std::shared_ptr<sc::RigClient> rig;
  {
    // Sets the flag and copies the handles under one lock. The worker cannot store new clients
    // between the two, and the shutdowns below run with the lock released.
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    rotator = state_->rotator;
    rig = state_->rig;
  }
  state_->wake.notify_all();
  // Ends a read the worker is blocked in; a connect in progress ends by its own time-out, and the
  // worker, detached then, owns what it uses.
  if (rotator) {
    rotator->connection().shutdown();
  }
  if (rig) {
    rig->connection().shutdown();
  }
  // Comes after the wake-up and the shutdowns, so the worker is normally on its way out already.
  // The wait in the GUI thread is limited to one second.
  worker_.stop_and_join(std::chrono::milliseconds(1000));
}

void StationControlCenter::apply_settings(const StationControlSettings& values) {
  settings_ = values;
  save_station_control_settings(settings_store_, values);
  {
    const std::lock_guard lock(state_->mutex);
    state_->configure = values;
  }
  state_->wake.notify_all();
  // Clears the display at once instead of waiting for the worker. Headings still in the result
  // list are ignored by poll() because the rotator is now off.
  if (!values.rotator_enabled) {
    heading_.reset();
    emit heading_changed();
    set_rotator_text({});
  }
  // Sent last, when the settings are stored and queued, so listeners that read them see the new
  // values.
  emit settings_changed();
}

void StationControlCenter::turn_antenna(const std::string& region_key, bool long_path) {
  double bearing = 0.0;
  std::string name = region_key;
  try {
    bearing = sc::region_bearing_deg(station_, region_key);
  } catch (const UnknownKeyError&) {
    // A region without a known bearing leaves everything as it was: no job is queued and no
    // message appears.
    return;
  }
  for (const DxRegion& region : dx_regions()) {
    // The display name replaces the key in the message; a key not found in the list is shown as it
    // is.
    if (region.key == region_key) {
      name = presentation::display_region_name(region.name);
    }
  }
  if (long_path) {
    bearing = sc::long_path_deg(bearing);
  }
  {
    const std::lock_guard lock(state_->mutex);
    state_->turn = TurnJob{bearing, fmt::format("{}, {} path", name, long_path ? "long" : "short")};
  }
  state_->wake.notify_all();
}

void StationControlCenter::tune_radio(AmateurBand band, const std::string& region_key, SpotList spots,
                                      const Instant& now) {
  {
    const std::lock_guard lock(state_->mutex);
    // Replaces a tune the worker has not taken yet, so after quick clicks on two regions only the
    // second may reach the radio.
    state_->tune = TuneJob{band, region_key, std::move(spots), now};
  }
  state_->wake.notify_all();
}

void StationControlCenter::poll() {
  std::vector<Outcome> outcomes;
  {
    const std::lock_guard lock(state_->mutex);
    // Takes the whole list and releases the lock before any signal is sent. A slot may then call
    // back into the centre, which locks the same mutex, without a deadlock.
    outcomes.swap(state_->outcomes);
  }
  for (const Outcome& outcome : outcomes) {
    switch (outcome.kind) {
      case Outcome::Kind::HEADING:
        // A heading read before the rotator was switched off can still arrive here; it must not
        // bring the old display back.
        if (settings_.rotator_enabled) {
          const double heading = sc::compass_deg(outcome.azimuth_deg);
          // The signal is sent only for a changed heading, so a resting antenna does not cause a
          // redraw at each poll.
          if (heading_ != heading) {
            heading_ = heading;
            emit heading_changed();
          }
          set_rotator_text(to_q(sc::rotator_status_text(outcome.azimuth_deg)));
        }
        break;
      case Outcome::Kind::ROTATOR_ERROR:
        if (settings_.rotator_enabled) {
          // The last heading is dropped on an error, so that views do not go on showing a
          // direction nobody can confirm. Repeated errors send the signal once.
          if (heading_) {
            heading_.reset();
            emit heading_changed();
          }
          set_rotator_text(to_q(outcome.text));
        }
        break;
      case Outcome::Kind::ACTION_DONE:
      case Outcome::Kind::ACTION_ERROR:
        set_action_text(to_q(outcome.text));
        // Starting the timer again resets it, so a new message gets the full display time even
        // when an older one was about to expire.
        action_text_timer_.start(STATION_STATUS_SHOW_MS);
        break;
    }
  }
}

// Both parts are shown when present, with a bullet between them; a missing part leaves no
// separator behind.
QString StationControlCenter::status_text() const {
  if (rotator_text_.isEmpty()) {
    return action_text_;
  }
  if (action_text_.isEmpty()) {
    return rotator_text_;
  }
  return rotator_text_ + QStringLiteral("  \u2022  ") + action_text_;
}

void StationControlCenter::set_rotator_text(QString text) {
  // Polling sets the same text again and again; the comparison keeps listeners from being told
  // about unchanged text.
  if (text != rotator_text_) {
    rotator_text_ = std::move(text);
    emit status_changed(status_text());
  }
}

void StationControlCenter::set_action_text(QString text) {
  if (text != action_text_) {
    action_text_ = std::move(text);
    emit status_changed(status_text());
  }
}

void StationControlCenter::add_actions(QMenu& menu, AmateurBand band, const std::string& region_key,
                                       const std::function<SpotList()>& spots, const std::function<Instant()>& now) {
  QAction* turn = menu.addAction(QStringLiteral("Turn antenna"));
  QAction* turn_long = menu.addAction(QStringLiteral("Turn antenna (long path)"));
  QAction* tune = menu.addAction(QStringLiteral("Tune radio"));
  // The state is taken once, while the menu is being filled; later changes of the settings do not
  // reach these entries.
  turn->setEnabled(settings_.rotator_enabled);
  turn_long->setEnabled(settings_.rotator_enabled);
  tune->setEnabled(settings_.rig_enabled);
  connect(turn, &QAction::triggered, this, [this, region_key] { turn_antenna(region_key, false); });
  connect(turn_long, &QAction::triggered, this, [this, region_key] { turn_antenna(region_key, true); });
  // The two functions are called on the click, not while the menu is built, so the radio is tuned
  // from the spots current at that moment.
  connect(tune, &QAction::triggered, this,
          [this, band, region_key, spots, now] { tune_radio(band, region_key, spots(), now()); });
}

void StationControlCenter::add_detail_controls(DetailWindow& window, const std::function<SpotList()>& spots,
                                               const std::function<Instant()>& now) {
  QHBoxLayout* row = window.action_row();
  auto* turn = new QPushButton(QStringLiteral("Turn antenna"), &window);
  auto* turn_long = new QPushButton(QStringLiteral("Turn antenna (long path)"), &window);
  auto* tune = new QPushButton(QStringLiteral("Tune radio"), &window);
  turn->setObjectName(QStringLiteral("turnAntenna"));
  turn_long->setObjectName(QStringLiteral("turnAntennaLongPath"));
  tune->setObjectName(QStringLiteral("tuneRadio"));
  for (QPushButton* button : {turn, turn_long, tune}) {
    // Keeps the Enter key in a dialog from pressing one of these buttons and moving the antenna by
    // accident.
    button->setAutoDefault(false);
    set_named_style(*button, "Button");
    row->addWidget(button);
  }
  row->addStretch(1);
  // Copied now, so the click handlers below need nothing from the window.
  const AmateurBand band = window.band();
  const std::string region_key = window.region_key();
  const auto follow = [this, turn, turn_long, tune] {
    turn->setEnabled(settings_.rotator_enabled);
    turn_long->setEnabled(settings_.rotator_enabled);
    tune->setEnabled(settings_.rig_enabled);
  };
  follow();
  // The window is the context object, so the connection ends with it and `follow` is never called
  // with pointers to deleted buttons.
  connect(this, &StationControlCenter::settings_changed, &window, follow);
  connect(turn, &QPushButton::clicked, this, [this, region_key] { turn_antenna(region_key, false); });
  connect(turn_long, &QPushButton::clicked, this, [this, region_key] { turn_antenna(region_key, true); });
  connect(tune, &QPushButton::clicked, this,
          [this, band, region_key, spots, now] { tune_radio(band, region_key, spots(), now()); });
}

StationControlDialog* StationControlCenter::show_dialog() {
  // The dialog deletes itself when closed, which makes this guarded pointer null. While it is
  // open, a second call brings the same dialog to the front, with unsaved edits kept. The returned
  // pointer is valid only until the dialog closes.
  if (dialog_.isNull()) {
    dialog_ = new StationControlDialog(*this, &window_);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  return dialog_.data();
}

// ---- the dialog -----------------------------------------------------------------------------

StationControlDialog::StationControlDialog(StationControlCenter& center, QWidget* parent)
    : QDialog(parent), center_(center) {
  setObjectName(QStringLiteral("velmaroStationControlDialog"));
  setWindowTitle(QStringLiteral("Station control"));
  // Needed for the centre to build a new dialog next time, filled from the settings then in force.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setStyleSheet(QStringLiteral("QDialog#velmaroStationControlDialog { background: #111820; }"
                               "QLabel, QCheckBox { color: #eaf1f6; font-family: \"%1\"; font-size: 10pt; }"
                               "QLabel[velmaroStyle=\"Section\"] { font-weight: bold; font-size: 11pt; }"
                               "QLineEdit { background: #18242f; color: #eaf1f6; border: 1px solid #293846; "
                               "padding: 4px; font-family: \"%1\"; font-size: 10pt; }"
                               "QLineEdit:disabled { color: #6b7c8a; }")
                    .arg(ui_font_family()));
  const StationControlSettings& values = center.settings();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  auto* intro = new QLabel(
      QStringLiteral("Velmaro turns the antenna and tunes the radio through Hamlib's network daemons: rotctld for "
                     "the rotator, rigctld (or a program serving the same protocol) for the radio. Start them for "
                     "your station, then switch them on here."),
      this);
  intro->setWordWrap(true);
  set_named_style(*intro, "AboutBody");
  column->addWidget(intro);

  column->addSpacing(6);
  auto* rotator_title = new QLabel(QStringLiteral("Rotator"), this);
  set_named_style(*rotator_title, "Section");
  column->addWidget(rotator_title);
  rotator_enabled_ = new QCheckBox(QStringLiteral("Use a rotator (rotctld)"), this);
  rotator_enabled_->setChecked(values.rotator_enabled);
  column->addWidget(rotator_enabled_);
  auto* rotator_form = new QFormLayout();
  rotator_address_ = new QLineEdit(to_q(values.rotator_address), this);
  rotator_address_->setPlaceholderText(QStringLiteral("127.0.0.1:4533"));
  azimuth_range_ =
      new QLineEdit(values.azimuth_range ? to_q(sc::azimuth_range_text(*values.azimuth_range)) : QString(), this);
  azimuth_range_->setPlaceholderText(QStringLiteral("as the rotator reports, or e.g. 0..450"));
  rotator_form->addRow(QStringLiteral("Address (host:port)"), rotator_address_);
  rotator_form->addRow(QStringLiteral("Azimuth range"), azimuth_range_);
  column->addLayout(rotator_form);

  column->addSpacing(6);
  auto* rig_title = new QLabel(QStringLiteral("Radio"), this);
  set_named_style(*rig_title, "Section");
  column->addWidget(rig_title);
  rig_enabled_ = new QCheckBox(QStringLiteral("Use a radio (rigctld)"), this);
  rig_enabled_->setChecked(values.rig_enabled);
  column->addWidget(rig_enabled_);
  auto* rig_form = new QFormLayout();
  rig_address_ = new QLineEdit(to_q(values.rig_address), this);
  rig_address_->setPlaceholderText(QStringLiteral("127.0.0.1:4532"));
  rig_form->addRow(QStringLiteral("Address (host:port)"), rig_address_);
  column->addLayout(rig_form);
  column->addStretch(1);

  // Fields of a switched-off device are greyed out but keep their text, so switching it on again
  // brings the address back.
  const auto follow = [this] {
    rotator_address_->setEnabled(rotator_enabled_->isChecked());
    azimuth_range_->setEnabled(rotator_enabled_->isChecked());
    rig_address_->setEnabled(rig_enabled_->isChecked());
  };
  follow();
  connect(rotator_enabled_, &QCheckBox::toggled, this, follow);
  connect(rig_enabled_, &QCheckBox::toggled, this, follow);

  auto* buttons = new QHBoxLayout();
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::close);
  connect(save_, &QPushButton::clicked, this, [this] {
    // Closes only after a complete set of values was read. After a complaint the dialog stays open
    // with the entries as typed, and nothing has been applied.
    if (const auto values = read_fields()) {
      center_.apply_settings(*values);
      close();
    }
  });
  resize(520, 420);
}

// Builds the settings from the fields, checking them from top to bottom and stopping at the first
// that does not parse, so one save attempt shows at most one message. Both addresses are checked
// even when their device is switched off.
std::optional<StationControlSettings> StationControlDialog::read_fields() {
  StationControlSettings values;
  values.rotator_enabled = rotator_enabled_->isChecked();
  values.rig_enabled = rig_enabled_->isChecked();
  const auto complain = [this](const QString& field, const char* message) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Station control"),
                                field + QStringLiteral(": ") + QString::fromUtf8(message), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the caller gets its absent result while the message is still
    // showing. The box deletes itself when closed.
    box->open();
  };
  try {
    const std::string text = rotator_address_->text().trimmed().toStdString();
    // The text is parsed and written out again, so what is saved is the form address_text gives,
    // not the user's own spelling.
    values.rotator_address = sc::address_text(sc::parse_server_address(text, sc::DEFAULT_ROTATOR_PORT));
  } catch (const InvalidValueError& error) {
    complain(QStringLiteral("Rotator address"), error.what());
    return std::nullopt;
  }
  try {
    const QString range = azimuth_range_->text().trimmed();
    // An empty field is valid and leaves the range absent, as the placeholder tells the user.
    if (!range.isEmpty()) {
      values.azimuth_range = sc::parse_azimuth_range(range.toStdString());
    }
  } catch (const InvalidValueError& error) {
    complain(QStringLiteral("Azimuth range"), error.what());
    return std::nullopt;
  }
  try {
    const std::string text = rig_address_->text().trimmed().toStdString();
    values.rig_address = sc::address_text(sc::parse_server_address(text, sc::DEFAULT_RIG_PORT));
  } catch (const InvalidValueError& error) {
    complain(QStringLiteral("Radio address"), error.what());
    return std::nullopt;
  }
  return values;
}

}  // namespace velmaro::ui
