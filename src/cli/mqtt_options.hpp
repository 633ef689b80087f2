#pragma once
// The MQTT options of `velmaro-cli watch`. The broker's login comes from the environment
// (VELMARO_MQTT_USERNAME, VELMARO_MQTT_PASSWORD), never from the command line, where every user of
// the machine could read it.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cli/path_arguments.hpp"
#include "core/models.hpp"
#include "mqtt/verdict_publisher.hpp"

namespace velmaro::cli {

struct MqttOptions {
  std::string broker;  // "HOST:PORT"; empty: no MQTT
  std::string topic_prefix{mqtt::DEFAULT_TOPIC_PREFIX};
  std::string ca_file;
  bool home_assistant = false;
};

// --mqtt, --mqtt-topic-prefix, --mqtt-ca-file, --mqtt-home-assistant (the last three need --mqtt).
void add_mqtt_options(CLI::App& command, MqttOptions& options);

// The publisher for the options (nothing without --mqtt); prints "error: --mqtt: <reason>" and
// returns false for unusable options.
[[nodiscard]] bool make_mqtt_publisher(const MqttOptions& options, const StationLocation& station,
                                       std::unique_ptr<mqtt::VerdictPublisher>& publisher, std::ostream& errors);

}  // namespace velmaro::cli
