#pragma once
// What the user chooses for MQTT (the desktop's settings or `velmaro-cli watch --mqtt`), the topic
// layout, and where the login comes from: the environment or the settings, never the command line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/models.hpp"
#include "mqtt/mqtt_client.hpp"

namespace velmaro::mqtt {

inline constexpr std::string_view DEFAULT_TOPIC_PREFIX = "velmaro";
inline constexpr std::string_view HOME_ASSISTANT_DISCOVERY_PREFIX = "homeassistant";
// The login from the environment wins over the one from the settings.
inline constexpr const char* USERNAME_VARIABLE = "VELMARO_MQTT_USERNAME";
inline constexpr const char* PASSWORD_VARIABLE = "VELMARO_MQTT_PASSWORD";

struct MqttSettings {
  // "HOST:PORT", "HOST" (port 1883) or "[v6 address]:PORT".
  std::string broker;
  std::string topic_prefix{DEFAULT_TOPIC_PREFIX};
  // TLS, the broker's certificate checked against this CA file.
  std::optional<std::filesystem::path> ca_file;
  // Home Assistant discovery messages for the watched pairs.
  bool home_assistant = false;
  // The login kept in the settings: the user name, and a file holding only the password, readable
  // by its owner alone (the settings file itself is no place for a password).
  std::optional<std::string> username;
  std::optional<std::filesystem::path> password_file;

  friend bool operator==(const MqttSettings&, const MqttSettings&) = default;
};

// Checks a topic prefix: one or more topic levels joined by '/', none empty, without the wildcards
// '+' and '#'. InvalidValueError otherwise.
void check_topic_prefix(std::string_view prefix);

// The client's options for the settings: address, login, TLS, and the last will (the retained
// state topic says "offline"). InvalidValueError for a bad address or prefix, or a password file
// that cannot be read or that others may read.
[[nodiscard]] BrokerOptions broker_options(const MqttSettings& settings, std::string_view station_id);

// The first line of the password file. InvalidValueError when it cannot be read, or (where the
// system has such permissions) its group or others may read it.
[[nodiscard]] std::string read_password_file(const std::filesystem::path& path);

// A station id or key as one topic level: letters, digits, '-' and '_' as they are, anything else
// '_' ("my station/1" -> "my_station_1").
[[nodiscard]] std::string topic_level(std::string_view text);

// "<prefix>/<station>/<band>/<region>", such as "velmaro/berlin/10m/tokyo": the pair's retained
// object.
[[nodiscard]] std::string pair_topic(std::string_view prefix, std::string_view station_id, AmateurBand band,
                                     std::string_view region_key);
// "<prefix>/<station>/state": the retained state ("online" with the data state, or "offline").
[[nodiscard]] std::string state_topic(std::string_view prefix, std::string_view station_id);
// "<prefix>/<station>/events": opening and closing events of the watched pairs.
[[nodiscard]] std::string events_topic(std::string_view prefix, std::string_view station_id);

// The state topic's payload after a clean stop and as the last will.
[[nodiscard]] std::string offline_state_payload();

}  // namespace velmaro::mqtt
