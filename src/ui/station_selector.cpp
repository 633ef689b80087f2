#include "ui/station_selector.hpp"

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
#include "ui/program_icon.hpp"
#include "ui/wrapping_label.hpp"

namespace velmaro::ui {
namespace {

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

}  // namespace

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
                                                 QWidget* parent)
    : QDialog(parent),
      live_mode_(live_mode),
      messages_(messages ? std::move(messages) : std::make_shared<MessageBoxSelectorMessages>()),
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

  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("Select station location"), this), row++, 0, Qt::AlignLeft);
  grid->addItem(new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);

  station_list_->setEditable(false);
  for (const StationLocation& station : station_locations()) {
    station_list_->addItem(QString::fromStdString(station.display_name));
  }
  station_list_->setCurrentText(QString::fromStdString(startup_default_station_location().display_name));
  // 30 characters wide, like the entry below is 32.
  station_list_->setMinimumContentsLength(30);
  station_list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  grid->addWidget(station_list_, row++, 0);
  grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);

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
  start_button_->setAutoDefault(false);
  grid->addWidget(start_button_, row++, 0, Qt::AlignRight);
  connect(start_button_, &QPushButton::clicked, this, &StationLocationSelector::start);

  // Return anywhere in the window starts, whichever widget has the focus.
  for (QWidget* child : findChildren<QWidget*>()) {
    child->installEventFilter(this);
  }
  station_list_->setFocus(Qt::OtherFocusReason);
}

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
  selected_login_callsign_ = std::move(callsign);
  selected_location_ = station_location_by_display_name(station_list_->currentText().toStdString());
  accept();
}

bool StationLocationSelector::eventFilter(QObject* watched, QEvent* event) {
  if (is_return_key(event)) {
    start();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void StationLocationSelector::keyPressEvent(QKeyEvent* event) {
  if (is_return_key(event)) {
    start();
    return;
  }
  // The window closes only through its close control: Escape does not cancel.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

std::optional<StartupSelection> select_station_location(bool force_simulation,
                                                        std::shared_ptr<SelectorMessages> messages) {
  StationLocationSelector selector(!force_simulation && is_live_mode(DATA_SOURCE_MODE), std::move(messages));
  selector.exec();
  if (!selector.selected_location()) {
    return std::nullopt;
  }
  return StartupSelection{*selector.selected_location(), selector.selected_login_callsign()};
}

}  // namespace velmaro::ui
