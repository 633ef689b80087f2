/*
 * Builds the start-up dialog that asks where the station stands and, in live mode, which callsign
 * logs in. The constructor lays out the widgets and starts a background load of the country file;
 * a timer on the GUI side picks up the result through a mutex-guarded struct shared with the
 * loader. Once the file is there, the typed callsign fills the home entity until the user edits
 * that field. The button, and Return, lead to start(), which validates the input, stores the
 * selection and closes the dialog. select_station_location() runs the dialog modally and reads the
 * stored selection afterwards.
 */
#include "ui/station_selector.hpp"

#include <algorithm>
#include <mutex>

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "feed/providers.hpp"
#include "geo/maidenhead.hpp"
#include "ui/program_icon.hpp"
#include "ui/wrapping_label.hpp"

namespace velmaro::ui {
namespace {

// Covers both the main Return key and the keypad's Enter. Other event types leave early, so the
// filter can pass in whatever it receives.
bool is_return_key(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) {
    return false;
  }
  const auto* key_event = dynamic_cast<const QKeyEvent*>(event);
  if (key_event == nullptr) {
    return false;
  }
  const int key = key_event->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

constexpr int COUNTRY_FILE_POLL_MS = 50;
constexpr int LOCATOR_FIELD_SPACING_PX = 4;

// Passes the length explicitly because a string_view need not end in a null byte.
QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Compares whole stations, not display names: a remembered station that merely shares a preset's
// name but differs under == counts as a locator station.
bool is_preset(const StationLocation& station) {
  const auto& presets = station_locations();
  return std::any_of(presets.begin(), presets.end(), [&](const StationLocation& preset) { return preset == station; });
}

}  // namespace

// Handed from the loading thread to the window.
struct StationLocationSelector::CountryFileResult {
  // Guards both fields below; the loader writes them and the GUI thread reads them.
  std::mutex mutex;
  // Kept apart from the pointer because a null database is a valid outcome: it means the load
  // finished without a usable file, not that it is still running.
  bool done = false;
  CtyDatabasePtr database;
};

// A database without a single rule is returned as null, so the dialog treats it like a failed
// load: no entity is filled in and a typed one is not checked.
CtyDatabasePtr load_startup_country_file() {
  auto snapshot = CtyCache().load();
  return snapshot->database->rule_count() == 0 ? nullptr : snapshot->database;
}

void MessageBoxSelectorMessages::show_error(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::critical(owner, title, text);
}

bool is_live_mode(std::string_view data_source_mode) {
  return to_lower_ascii(trim(data_source_mode)) == "rbn_live";
}

const StationLocation& startup_default_station_location() {
  return default_station_location();
}

StationLocationSelector::StationLocationSelector(bool live_mode, std::shared_ptr<SelectorMessages> messages,
                                                 QWidget* parent, SelectorStart start)
    : QDialog(parent),
      live_mode_(live_mode),
      messages_(messages ? std::move(messages) : std::make_shared<MessageBoxSelectorMessages>()),
      locator_panel_(new QWidget(this)),
      locator_field_(new QLineEdit(locator_panel_)),
      station_name_field_(new QLineEdit(locator_panel_)),
      home_entity_field_(new QLineEdit(locator_panel_)),
      country_file_result_(std::make_shared<CountryFileResult>()),
      station_list_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Select station location"));
  icon_image_ = load_program_icon(this);
  apply_program_icon(*this, icon_image_);

  // One column with 20 pixels around it; the grid's own spacing stays 0 so the gaps are exact.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 1);
  // Neither direction is resizable.
  grid->setSizeConstraint(QLayout::SetFixedSize);

  // Each widget and each gap takes its own row, so the optional callsign block simply pushes the
  // rest down: the Start button lands in row 6 without it and in row 11 with it.
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("Select station location"), this), row++, 0, Qt::AlignLeft);
  grid->addItem(new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);

  station_list_->setEditable(false);
  for (const StationLocation& station : station_locations()) {
    station_list_->addItem(QString::fromStdString(station.display_name));
  }
  station_list_->addItem(QString::fromUtf8(MY_LOCATOR_ENTRY));
  station_list_->setToolTip(
      QStringLiteral("Your station's position: a preset city, or \u201cMy locator\u2026\u201d for the centre of your "
                     "own Maidenhead locator. Skimmer weights, beam headings and the map follow it."));
  // The reference points into the `start` parameter or at the default station; both outlive the
  // constructor body.
  const StationLocation& preselected = start.remembered ? *start.remembered : startup_default_station_location();
  const bool remembered_locator = !is_preset(preselected);
  // Set before currentTextChanged is connected, so this does not trigger show_locator_fields();
  // the explicit call further down sets the panel's first state.
  station_list_->setCurrentText(remembered_locator ? QString::fromUtf8(MY_LOCATOR_ENTRY)
                                                   : QString::fromStdString(preselected.display_name));
  // 30 characters wide, like the entry below is 32.
  station_list_->setMinimumContentsLength(30);
  station_list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  grid->addWidget(station_list_, row++, 0);

  // "My locator…": locator, optional name, home entity.
  locator_panel_->setObjectName(QStringLiteral("locatorPanel"));
  auto* fields = new QGridLayout(locator_panel_);
  fields->setContentsMargins(0, 10, 0, 0);
  fields->setHorizontalSpacing(8);
  fields->setVerticalSpacing(LOCATOR_FIELD_SPACING_PX);
  locator_field_->setPlaceholderText(QStringLiteral("JO62 or JO62QM"));
  locator_field_->setMaxLength(8);
  station_name_field_->setPlaceholderText(QStringLiteral("the locator"));
  home_entity_field_->setPlaceholderText(QStringLiteral("from your callsign, such as Austria"));
  home_entity_field_->setToolTip(
      QStringLiteral("The country-file entity whose stations count as home stations for the return evidence. It "
                     "follows your callsign; change it for a portable or club call."));
  fields->addWidget(new QLabel(QStringLiteral("Locator"), locator_panel_), 0, 0);
  fields->addWidget(locator_field_, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Station name"), locator_panel_), 1, 0);
  fields->addWidget(station_name_field_, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("Home entity"), locator_panel_), 2, 0);
  fields->addWidget(home_entity_field_, 2, 1);
  auto* locator_note = new WrappingLabel(320, locator_panel_);
  locator_note->setText(QStringLiteral("4 or 6 characters; the station stands at the centre of the locator."));
  fields->addWidget(locator_note, 3, 0, 1, 2);
  grid->addWidget(locator_panel_, row++, 0);
  if (remembered_locator) {
    locator_field_->setText(QString::fromStdString(preselected.id).toUpper());
    // A name equal to the upper-cased locator is left out so the placeholder shows instead: id
    // "jo62qm" with the name "JO62QM" leaves the field empty.
    if (preselected.display_name != to_upper_ascii(preselected.id)) {
      station_name_field_->setText(QString::fromStdString(preselected.display_name));
    }
    home_entity_field_->setText(QString::fromStdString(preselected.home_entity));
    // A remembered entity counts as typed, otherwise the first callsign entered would overwrite
    // it.
    home_entity_typed_ = true;
  }
  // textEdited fires for user edits but not for setText(), so fill_home_entity() can write the
  // field without locking itself out. Clearing the field by hand counts as an edit too.
  connect(home_entity_field_, &QLineEdit::textEdited, this, [this] { home_entity_typed_ = true; });
  connect(station_list_, &QComboBox::currentTextChanged, this, [this] { show_locator_fields(); });
  grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);

  // Outside live mode callsign_field_ stays null; code that uses it must test for that or for
  // live_mode_ first.
  if (live_mode_) {
    grid->addWidget(new QLabel(QStringLiteral("Your callsign for RBN login"), this), row++, 0, Qt::AlignLeft);
    grid->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);
    callsign_field_ = new QLineEdit(this);
    callsign_field_->setMinimumWidth(callsign_field_->fontMetrics().averageCharWidth() * 32);
    grid->addWidget(callsign_field_, row++, 0);
    grid->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);
    auto* note = new WrappingLabel(320, this);
    note->setText(QStringLiteral("Sent unencrypted to RBN; not saved by Velmaro."));
    grid->addWidget(note, row++, 0, Qt::AlignLeft);
  }

  grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);
  start_button_ = new QPushButton(QStringLiteral("Start"), this);
  // Keeps the dialog from treating Start as its automatic default button; Return is handled by
  // eventFilter() and keyPressEvent() instead.
  start_button_->setAutoDefault(false);
  grid->addWidget(start_button_, row++, 0, Qt::AlignRight);
  connect(start_button_, &QPushButton::clicked, this, &StationLocationSelector::start);

  // Return anywhere in the window starts, whichever widget has the focus.
  for (QWidget* child : findChildren<QWidget*>()) {
    // The search is recursive but covers just the widgets that exist now, so a field added to the
    // window must be created above this loop to get the same Return handling.
    child->installEventFilter(this);
  }
  station_list_->setFocus(Qt::OtherFocusReason);
  // The window is not visible yet, so this sets the panel's visibility without taking the focus
  // just given to the station list.
  show_locator_fields();
  if (callsign_field_ != nullptr) {
    connect(callsign_field_, &QLineEdit::textChanged, this, [this] { fill_home_entity(); });
  }

  // The country file names the callsign's entity; it is read off the GUI thread.
  country_file_poll_.setInterval(COUNTRY_FILE_POLL_MS);
  connect(&country_file_poll_, &QTimer::timeout, this, &StationLocationSelector::poll_country_file);
  country_file_poll_.start();
  // The thread's function captures the shared result and the load function, not the dialog, so it
  // touches no widget or member. It ignores the stop signal: a load that has begun runs to its
  // end.
  country_file_loader_ =
      BackgroundThread("selector-cty-load",
                       [result = country_file_result_,
                        load = start.country_file ? start.country_file : CountryFileLoader(load_startup_country_file)](
                           const StopSignal& /*stop*/) {
                         CtyDatabasePtr database;
                         try {
                           database = load();
                         } catch (const std::exception&) {
                           database = nullptr;  // the entity is then typed by hand
                         }
                         // Locked only after the load is over, so a poll on the GUI thread never
                         // waits for file reading. Both fields change under one lock, and `done`
                         // is set after a failure as well, which ends the polling.
                         const std::lock_guard lock(result->mutex);
                         result->database = std::move(database);
                         result->done = true;
                       });
}

StationLocationSelector::~StationLocationSelector() = default;

// Runs at construction and on each change of the list. Because the grid has a fixed-size
// constraint, the window grows or shrinks with the panel.
void StationLocationSelector::show_locator_fields() {
  const bool locator = station_list_->currentText() == QString::fromUtf8(MY_LOCATOR_ENTRY);
  locator_panel_->setVisible(locator);
  if (locator && isVisible()) {
    locator_field_->setFocus(Qt::OtherFocusReason);
  }
}

// Returns at once while the load is running, and the timer tries again 50 ms later. After copying
// the pointer, the GUI thread works on its own country_file_ and needs no lock.
void StationLocationSelector::poll_country_file() {
  {
    const std::lock_guard lock(country_file_result_->mutex);
    if (!country_file_result_->done) {
      return;
    }
    country_file_ = country_file_result_->database;
  }
  country_file_poll_.stop();
  country_file_ready_ = true;
  // Looks up a callsign that was typed while the file was still loading.
  fill_home_entity();
}

// Runs on each change of the callsign and once when the file arrives. A callsign without a match
// empties the field, so an entity found for an earlier, partly typed callsign does not linger.
void StationLocationSelector::fill_home_entity() {
  if (home_entity_typed_ || !country_file_ || callsign_field_ == nullptr) {
    return;
  }
  const auto entity = home_entity_of_callsign(*country_file_, callsign_field_->text().toStdString());
  home_entity_field_->setText(entity ? to_qstring(*entity) : QString());
}

// Checks the locator first, then the entity. The first failure shows one message and returns
// nothing, which leaves the window open for a correction.
std::optional<StationLocation> StationLocationSelector::chosen_locator_station() {
  std::string locator;
  try {
    locator = normalize_station_locator(locator_field_->text().toStdString());
  } catch (const InvalidValueError& error) {
    messages_->show_error(this, QStringLiteral("Station locator"), QString::fromStdString(error.what()));
    return std::nullopt;
  }
  // Trimmed first, so an entry of blanks is reported as missing.
  std::string entity = home_entity_field_->text().trimmed().toStdString();
  if (entity.empty()) {
    messages_->show_error(this, QStringLiteral("Home entity"),
                          QStringLiteral("Enter the home entity: the country-file name of the country whose stations "
                                         "count as home stations, such as Austria."));
    return std::nullopt;
  }
  // While the file is still loading, or when it could not be loaded, the entity is accepted as
  // typed. Otherwise it must be found, and the name the lookup returns replaces the typed text.
  if (country_file_) {
    const auto known = cty_entity_named(*country_file_, entity);
    if (!known) {
      messages_->show_error(
          this, QStringLiteral("Home entity"),
          QStringLiteral("The country file has no entity named \u201c%1\u201d.").arg(QString::fromStdString(entity)));
      return std::nullopt;
    }
    entity = *known;
  }
  return locator_station(locator, entity, station_name_field_->text().toStdString());
}

// A failed check returns before anything is stored, so selected_location_ stays absent until a
// selection is accepted. The callsign is checked before the station and kept in a local until both
// are settled.
void StationLocationSelector::start() {
  std::string callsign;
  if (live_mode_) {
    try {
      callsign = normalize_login_callsign(callsign_field_->text().toStdString());
    } catch (const InvalidValueError& error) {
      messages_->show_error(this, QStringLiteral("RBN login"), QString::fromStdString(error.what()));
      return;
    }
  }
  if (station_list_->currentText() == QString::fromUtf8(MY_LOCATOR_ENTRY)) {
    auto station = chosen_locator_station();
    if (!station) {
      return;
    }
    selected_location_ = std::move(station);
  } else {
    selected_location_ = station_location_by_display_name(station_list_->currentText().toStdString());
  }
  selected_login_callsign_ = std::move(callsign);
  accept();
}

bool StationLocationSelector::eventFilter(QObject* watched, QEvent* event) {
  if (is_return_key(event)) {
    // The key is consumed even when start() rejects the input. Passing it on could let the focused
    // widget or the dialog act on the same key press again.
    start();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Handles keys that reach the dialog itself; Return pressed in a filtered child has already been
// taken by eventFilter().
void StationLocationSelector::keyPressEvent(QKeyEvent* event) {
  if (is_return_key(event)) {
    start();
    return;
  }
  // The window closes only through its close control: Escape does not cancel.
  if (event->key() == Qt::Key_Escape) {
    // Not forwarded, because QDialog's own handler would reject the dialog on Escape.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

std::optional<StartupSelection> select_station_location(bool force_simulation,
                                                        std::shared_ptr<SelectorMessages> messages,
                                                        SelectorStart start) {
  // Forcing simulation wins over the configured mode, so the dialog has no callsign field and the
  // returned callsign is empty.
  StationLocationSelector selector(!force_simulation && is_live_mode(DATA_SOURCE_MODE), std::move(messages), nullptr,
                                   std::move(start));
  selector.exec();
  // The stored selection decides, not the result of exec(): closing the window without a
  // successful start() leaves it absent.
  if (!selector.selected_location()) {
    return std::nullopt;
  }
  return StartupSelection{*selector.selected_location(), selector.selected_login_callsign()};
}

}  // namespace velmaro::ui
