#pragma once
// The desktop side of MQTT: the settings (the [mqtt] group of the program's settings file, off by
// default), the publisher that hands every refresh and the watched pairs' events to the broker on
// its own thread, and the "MQTT" dialog. The password is never kept in the settings file: it comes
// from VELMARO_MQTT_PASSWORD or from a password file only its owner may read.

#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

#include "core/models.hpp"
#include "mqtt/mqtt_settings.hpp"
#include "mqtt/verdict_publisher.hpp"
#include "verdict/verdict.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmaro::ui {

struct MqttDesktopSettings {
  bool enabled = false;
  mqtt::MqttSettings values;
  friend bool operator==(const MqttDesktopSettings&, const MqttDesktopSettings&) = default;
};

// Reads the [mqtt] group: enabled, broker, topic_prefix, ca_file, home_assistant, username,
// password_file. Missing keys take their defaults (off).
[[nodiscard]] MqttDesktopSettings load_mqtt_settings(QSettings& settings);
void save_mqtt_settings(QSettings& settings, const MqttDesktopSettings& values);

class MqttDialog;

class MqttCenter : public QObject {
  Q_OBJECT

 public:
  // `settings_file`: the program's settings file. `window` owns the dialog.
  MqttCenter(const QString& settings_file, StationLocation station, QWidget& window);
  ~MqttCenter() override;
  MqttCenter(const MqttCenter&) = delete;
  MqttCenter& operator=(const MqttCenter&) = delete;
  MqttCenter(MqttCenter&&) = delete;
  MqttCenter& operator=(MqttCenter&&) = delete;

  [[nodiscard]] const MqttDesktopSettings& settings() const { return settings_; }
  // Stores the settings and starts (or stops) publishing with them. Settings that cannot be used
  // (a password file others may read, say) leave publishing off; problem() says why.
  void apply_settings(const MqttDesktopSettings& values);
  // Hands one refresh to the broker; nothing while publishing is off. Never waits.
  void publish(const verdict::Refresh& refresh, const std::vector<verdict::Event>& events);

  [[nodiscard]] const mqtt::VerdictPublisher* publisher() const { return publisher_.get(); }
  // Why the enabled settings could not be used; empty when they could.
  [[nodiscard]] const QString& problem() const { return problem_; }

  MqttDialog* show_dialog();
  [[nodiscard]] MqttDialog* dialog() const { return dialog_.data(); }

 private:
  void start();

  QSettings settings_store_;
  MqttDesktopSettings settings_;
  StationLocation station_;
  QWidget& window_;
  std::unique_ptr<mqtt::VerdictPublisher> publisher_;
  QString problem_;
  QPointer<MqttDialog> dialog_;
};

class MqttDialog : public QDialog {
  Q_OBJECT

 public:
  MqttDialog(MqttCenter& center, QWidget* parent);

  [[nodiscard]] QCheckBox* enabled() const { return enabled_; }
  [[nodiscard]] QLineEdit* broker() const { return broker_; }
  [[nodiscard]] QLineEdit* topic_prefix() const { return topic_prefix_; }
  [[nodiscard]] QLineEdit* ca_file() const { return ca_file_; }
  [[nodiscard]] QCheckBox* home_assistant() const { return home_assistant_; }
  [[nodiscard]] QLineEdit* username() const { return username_; }
  [[nodiscard]] QLineEdit* password_file() const { return password_file_; }
  [[nodiscard]] QLabel* problem() const { return problem_; }
  [[nodiscard]] QPushButton* save_button() const { return save_; }

  // What the fields say; absent (with the reason shown in the dialog) when they cannot be used.
  std::optional<MqttDesktopSettings> read_fields();

 private:
  MqttCenter& center_;
  QCheckBox* enabled_ = nullptr;
  QLineEdit* broker_ = nullptr;
  QLineEdit* topic_prefix_ = nullptr;
  QLineEdit* ca_file_ = nullptr;
  QCheckBox* home_assistant_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* password_file_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace velmaro::ui
