/*
 * Keeps the desktop's MQTT settings, runs the publisher built from them and offers a dialog to
 * edit them. Settings are read from the INI file when MqttCenter is constructed. After that, the
 * dialog hands new values to apply_settings, which saves them and calls start to replace the
 * publisher. Refreshes pass through publish to whichever publisher is current and are dropped when
 * there is none. The centre's settings and problem text are the shared state: the dialog fills its
 * fields from them when built and writes back only through apply_settings.
 */
#include "ui/mqtt_center.hpp"

#include <utility>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/platform.hpp"
#include "station_control/station_control.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {
namespace {

// Loading and saving both go through this group, so a changed name would leave values already
// stored unread.
constexpr const char* GROUP = "mqtt";

QString to_q(const std::string& text) {
  return QString::fromStdString(text);
}

// Blank text counts as "not set": "  ca.pem " gives "ca.pem", while "   " gives nullopt. Loading
// and the dialog share this rule, so a field with only spaces never becomes a path or a user name.
std::optional<std::string> non_empty(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed.toStdString());
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

MqttDesktopSettings load_mqtt_settings(QSettings& settings) {
  MqttDesktopSettings values;
  settings.beginGroup(QString::fromLatin1(GROUP));
  values.enabled = settings.value(QStringLiteral("enabled"), false).toBool();
  values.values.broker = settings.value(QStringLiteral("broker")).toString().trimmed().toStdString();
  // A missing or blank prefix falls back to the one MqttSettings starts with, so an emptied prefix
  // that was saved comes back as the default on the next load.
  values.values.topic_prefix =
      non_empty(settings.value(QStringLiteral("topic_prefix")).toString()).value_or(values.values.topic_prefix);
  // Assigned only when there is text, since the other code tests ca_file for presence. An empty
  // stored value therefore means no file, not a file with an empty name.
  if (const auto ca_file = non_empty(settings.value(QStringLiteral("ca_file")).toString())) {
    values.values.ca_file = *ca_file;
  }
  values.values.home_assistant = settings.value(QStringLiteral("home_assistant"), false).toBool();
  values.values.username = non_empty(settings.value(QStringLiteral("username")).toString());
  if (const auto password_file = non_empty(settings.value(QStringLiteral("password_file")).toString())) {
    values.values.password_file = *password_file;
  }
  // Closes the group opened above. Without it, later reads and writes through the same QSettings
  // object would land under "mqtt/" as well.
  settings.endGroup();
  return values;
}

// Writes all seven keys each time, so the stored group matches the given values and nothing from
// an earlier save lingers.
void save_mqtt_settings(QSettings& settings, const MqttDesktopSettings& values) {
  settings.beginGroup(QString::fromLatin1(GROUP));
  settings.setValue(QStringLiteral("enabled"), values.enabled);
  settings.setValue(QStringLiteral("broker"), to_q(values.values.broker));
  settings.setValue(QStringLiteral("topic_prefix"), to_q(values.values.topic_prefix));
  // An absent path is written as an empty string, which overwrites a path stored earlier.
  // load_mqtt_settings turns the empty string back into "not set".
  settings.setValue(QStringLiteral("ca_file"),
                    values.values.ca_file ? to_q(platform::utf8_text(*values.values.ca_file)) : QString());
  settings.setValue(QStringLiteral("home_assistant"), values.values.home_assistant);
  settings.setValue(QStringLiteral("username"), to_q(values.values.username.value_or(std::string())));
  settings.setValue(QStringLiteral("password_file"),
                    values.values.password_file ? to_q(platform::utf8_text(*values.values.password_file)) : QString());
  settings.endGroup();
  // Writes the file now instead of leaving it to Qt's own later flush.
  settings.sync();
}

// ---- the centre -----------------------------------------------------------------------------

MqttCenter::MqttCenter(const QString& settings_file, StationLocation station, QWidget& window)
    : settings_store_(settings_file, QSettings::IniFormat),
      settings_(load_mqtt_settings(settings_store_)),
      station_(std::move(station)),
      window_(window) {
  // The store is declared before settings_, so it is open when load_mqtt_settings reads from it in
  // the initialiser list. start() needs settings_ and station_, so it runs only once all members
  // exist. It catches InvalidValueError, so unusable stored settings don't stop the centre from
  // being built.
  start();
}

// Asks for the close that doesn't wait before the member itself is destroyed, as start() does when
// it replaces a publisher.
MqttCenter::~MqttCenter() {
  if (publisher_) {
    publisher_->close_without_waiting();
  }
}

// The values are kept and saved before start() tries them. Settings it rejects therefore remain in
// the file and in settings(), and a newly opened dialog shows them together with the problem text.
void MqttCenter::apply_settings(const MqttDesktopSettings& values) {
  settings_ = values;
  save_mqtt_settings(settings_store_, settings_);
  start();
}

// Shared by the constructor and apply_settings. On return there is either a publisher and an empty
// problem_, or no publisher; problem_ then has text only if enabled settings were rejected.
void MqttCenter::start() {
  // The old connection says "offline" on its own thread; the window never waits for the broker.
  if (publisher_) {
    publisher_->close_without_waiting();
  }
  // Dropped before anything new is tried, so neither switching off nor a throwing constructor can
  // leave the old publisher running with outdated settings.
  publisher_.reset();
  problem_.clear();
  if (!settings_.enabled) {
    return;
  }
  // If the constructor throws, the assignment never happens and publisher_ stays null. Only
  // InvalidValueError becomes a problem text; other exceptions pass on to the caller.
  try {
    publisher_ = std::make_unique<mqtt::VerdictPublisher>(settings_.values, station_);
  } catch (const InvalidValueError& error) {
    problem_ = QString::fromUtf8(error.what());
    log::get("mqtt")->warn("MQTT is switched off: {}", error.what());
  }
}

// A refresh that arrives while publisher_ is null is not stored, so switching publishing on later
// does not send it.
void MqttCenter::publish(const verdict::Refresh& refresh, const std::vector<verdict::Event>& events) {
  if (publisher_) {
    publisher_->publish(refresh, events);
  }
}

// At most one dialog is tracked. The dialog deletes itself on close, which nulls the QPointer, so
// the next call builds a new one from the current settings. A dialog still open is only brought to
// the front and keeps its unsaved entries.
MqttDialog* MqttCenter::show_dialog() {
  if (dialog_.isNull()) {
    dialog_ = new MqttDialog(*this, &window_);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  return dialog_.data();
}

// ---- the dialog -----------------------------------------------------------------------------

MqttDialog::MqttDialog(MqttCenter& center, QWidget* parent)
    : QDialog(parent), center_(center), problem_(new QLabel(center.problem(), this)) {
  setObjectName(QStringLiteral("velmaroMqttDialog"));
  setWindowTitle(QStringLiteral("MQTT"));
  // MqttCenter relies on this deletion to get a fresh dialog each time. Pointers to the dialog or
  // its fields must not be kept past closing.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // The one arg() call fills both %1 markers with the font family. The selectors match object
  // names, so the names set on the dialog and on the problem label must stay in step with them.
  setStyleSheet(QStringLiteral("QDialog#velmaroMqttDialog { background: #111820; }"
                               "QLabel, QCheckBox { color: #eaf1f6; font-family: \"%1\"; font-size: 10pt; }"
                               "QLabel[velmaroStyle=\"Section\"] { font-weight: bold; font-size: 11pt; }"
                               "QLabel#mqttProblem { color: #ffd080; }"
                               "QLineEdit { background: #18242f; color: #eaf1f6; border: 1px solid #293846; "
                               "padding: 4px; font-family: \"%1\"; font-size: 10pt; }"
                               "QLineEdit:disabled { color: #6b7c8a; }")
                    .arg(ui_font_family()));
  const MqttDesktopSettings& values = center.settings();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  auto* intro = new QLabel(
      QStringLiteral("Velmaro publishes every refresh to an MQTT broker for home automation: one retained topic per "
                     "band and region (PREFIX/STATION/BAND/REGION), a state topic and the watched pairs' opening and "
                     "closing events. The password is never kept here: set VELMARO_MQTT_PASSWORD, or name a file "
                     "holding it that only you may read."),
      this);
  intro->setWordWrap(true);
  set_named_style(*intro, "AboutBody");
  column->addWidget(intro);

  enabled_ = new QCheckBox(QStringLiteral("Publish to an MQTT broker"), this);
  enabled_->setChecked(values.enabled);
  column->addWidget(enabled_);
  auto* form = new QFormLayout();
  broker_ = new QLineEdit(to_q(values.values.broker), this);
  // Only a hint: an empty field is read as an empty broker, not as this address.
  broker_->setPlaceholderText(QStringLiteral("127.0.0.1:1883"));
  topic_prefix_ = new QLineEdit(to_q(values.values.topic_prefix), this);
  ca_file_ = new QLineEdit(values.values.ca_file ? to_q(platform::utf8_text(*values.values.ca_file)) : QString(), this);
  ca_file_->setPlaceholderText(QStringLiteral("none: no TLS"));
  username_ = new QLineEdit(to_q(values.values.username.value_or(std::string())), this);
  username_->setPlaceholderText(QStringLiteral("none, or VELMARO_MQTT_USERNAME"));
  password_file_ = new QLineEdit(
      values.values.password_file ? to_q(platform::utf8_text(*values.values.password_file)) : QString(), this);
  password_file_->setPlaceholderText(QStringLiteral("none, or VELMARO_MQTT_PASSWORD"));
  form->addRow(QStringLiteral("Broker (host:port)"), broker_);
  form->addRow(QStringLiteral("Topic prefix"), topic_prefix_);
  form->addRow(QStringLiteral("CA file (TLS)"), ca_file_);
  form->addRow(QStringLiteral("User name"), username_);
  form->addRow(QStringLiteral("Password file"), password_file_);
  column->addLayout(form);
  home_assistant_ = new QCheckBox(
      QStringLiteral("Home Assistant discovery (an \u201copen\u201d and a score sensor per watched pair)"), this);
  home_assistant_->setChecked(values.values.home_assistant);
  column->addWidget(home_assistant_);
  problem_->setObjectName(QStringLiteral("mqttProblem"));
  problem_->setWordWrap(true);
  // Shows why the last start() failed, if it did. Afterwards read_fields() reuses the same label
  // for its own errors.
  problem_->setVisible(!center.problem().isEmpty());
  column->addWidget(problem_);
  column->addStretch(1);

  // Disabled fields keep their text and read_fields() still reads them, so switching publishing
  // off loses no entries. Save is left out of the list because it is needed to store the "off"
  // state.
  const auto follow = [this] {
    for (QWidget* field : std::initializer_list<QWidget*>{broker_, topic_prefix_, ca_file_, username_, password_file_,
                                                          home_assistant_}) {
      field->setEnabled(enabled_->isChecked());
    }
  };
  // The check box was set before the connection exists, so its initial state has to be applied by
  // hand.
  follow();
  connect(enabled_, &QCheckBox::toggled, this, follow);

  auto* buttons = new QHBoxLayout();
  save_ = new QPushButton(QStringLiteral("Save"), this);
  // In a QDialog an auto-default button is pressed by Return, so without this, Return in a line
  // edit could save half-finished entries.
  save_->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::close);
  // When read_fields() returns nothing, the dialog stays open with the reason visible and the
  // centre is untouched.
  connect(save_, &QPushButton::clicked, this, [this] {
    if (const auto read = read_fields()) {
      center_.apply_settings(*read);
      close();
    }
  });
  resize(560, 440);
}

// Trims the fields as load_mqtt_settings does, but passes an empty topic prefix on as it is
// instead of substituting the default.
std::optional<MqttDesktopSettings> MqttDialog::read_fields() {
  MqttDesktopSettings values;
  values.enabled = enabled_->isChecked();
  values.values.broker = broker_->text().trimmed().toStdString();
  values.values.topic_prefix = topic_prefix_->text().trimmed().toStdString();
  if (const auto ca_file = non_empty(ca_file_->text())) {
    values.values.ca_file = *ca_file;
  }
  values.values.home_assistant = home_assistant_->isChecked();
  values.values.username = non_empty(username_->text());
  if (const auto password_file = non_empty(password_file_->text())) {
    values.values.password_file = *password_file;
  }
  // Checked only when publishing is on, so incomplete entries can be saved while it is off. The
  // built options are thrown away; only the exception matters.
  if (values.enabled) {
    try {
      // The same checks the connection makes: address, prefix, password file.
      (void)mqtt::broker_options(values.values, "check");
    } catch (const InvalidValueError& error) {
      problem_->setText(QString::fromUtf8(error.what()));
      problem_->show();
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace velmaro::ui
