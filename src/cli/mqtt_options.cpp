/*
 * Declares the MQTT options on a CLI11 command and turns the parsed values into a publisher.
 * Parsing fills an MqttOptions object that the caller owns, and make_mqtt_publisher reads it
 * afterwards, so it has to run after the command line was parsed. An empty broker is the sign that
 * MQTT is off.
 */
#include "cli/mqtt_options.hpp"

#include <ostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "core/errors.hpp"

namespace velmaro::cli {

// CLI11 keeps references to the fields of `options`, so that object must outlive the parsing. The
// pointer to the broker option is what the later needs() calls refer to.
void add_mqtt_options(CLI::App& command, MqttOptions& options) {
  CLI::Option* broker =
      command
          .add_option("--mqtt", options.broker,
                      fmt::format("publish the verdict to this MQTT broker (port {} unless given); the login comes "
                                  "from the environment variables {} and {}",
                                  mqtt::DEFAULT_PORT, mqtt::USERNAME_VARIABLE, mqtt::PASSWORD_VARIABLE))
          ->type_name("HOST:PORT");
  command
      .add_option("--mqtt-topic-prefix", options.topic_prefix,
                  "with --mqtt: the first topic levels, as in PREFIX/STATION/BAND/REGION")
      ->default_val(std::string(mqtt::DEFAULT_TOPIC_PREFIX))
      ->needs(broker);
  command
      .add_option("--mqtt-ca-file", options.ca_file,
                  "with --mqtt: connect with TLS and check the broker's certificate against this CA file")
      ->type_name("FILE")
      ->needs(broker);
  command
      .add_flag("--mqtt-home-assistant", options.home_assistant,
                "with --mqtt: Home Assistant discovery messages for the --alert pairs (an \"open\" binary sensor "
                "and a score sensor each)")
      ->needs(broker);
}

// True does not promise a publisher: without --mqtt the pointer stays as the caller passed it.
bool make_mqtt_publisher(const MqttOptions& options, const StationLocation& station,
                         std::unique_ptr<mqtt::VerdictPublisher>& publisher, std::ostream& errors) {
  if (options.broker.empty()) {
    return true;
  }
  mqtt::MqttSettings settings;
  settings.broker = options.broker;
  settings.topic_prefix = options.topic_prefix;
  if (!options.ca_file.empty()) {
    settings.ca_file = options.ca_file;
  }
  settings.home_assistant = options.home_assistant;
  // Only InvalidValueError becomes a message and false; other exceptions from the constructor
  // reach the caller.
  try {
    publisher = std::make_unique<mqtt::VerdictPublisher>(settings, station);
    return true;
  } catch (const InvalidValueError& error) {
    fmt::print(errors, "error: --mqtt: {}\n", error.what());
    return false;
  }
}

}  // namespace velmaro::cli
