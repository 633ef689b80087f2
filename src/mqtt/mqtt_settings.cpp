/*
 * Turns the user's MQTT settings into the client's BrokerOptions and builds the topic names that
 * the messages are published under. broker_options checks the prefix first, then parses the
 * address, picks the login and sets the last will, and reports bad input as InvalidValueError. The
 * topic functions insert the prefix unchanged and don't check it, so a prefix has to pass
 * check_topic_prefix before they use it.
 */
#include "mqtt/mqtt_settings.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/platform.hpp"
#include "station_control/station_control.hpp"

namespace velmaro::mqtt {

void check_topic_prefix(std::string_view prefix) {
  // The search for "//" finds empty levels in the middle, the tests of front and back those at the
  // ends. The explicit length 3 keeps the NUL character in the searched set.
  const bool bad = prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
                   prefix.find("//") != std::string_view::npos ||
                   prefix.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos;
  if (bad) {
    throw InvalidValueError(fmt::format(
        "not a usable MQTT topic prefix: \"{}\" (topic levels joined by '/', without '+' and '#')", prefix));
  }
}

std::string read_password_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    throw InvalidValueError(fmt::format("cannot read the MQTT password file {}", platform::utf8_text(path)));
  }
#ifndef _WIN32
  // Like ssh with its keys: a password others may read is refused rather than used.
  using std::filesystem::perms;
  // Only the read bits of group and others count: mode 0640 is refused, 0600 passes.
  if ((status.permissions() & (perms::group_read | perms::others_read)) != perms::none) {
    throw InvalidValueError(
        fmt::format("the MQTT password file {} may be read by others; allow only its owner (chmod 600)",
                    platform::utf8_text(path)));
  }
#endif
  std::ifstream in(path, std::ios::binary);
  std::string password;
  // An empty file fails here, because getline extracts nothing; a file with just a line break
  // gives an empty password.
  if (!in || !std::getline(in, password)) {
    throw InvalidValueError(fmt::format("cannot read the MQTT password file {}", platform::utf8_text(path)));
  }
  // getline removes only '\n', so a file with Windows line ends would otherwise leave '\r' in the
  // password.
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return password;
}

BrokerOptions broker_options(const MqttSettings& settings, std::string_view station_id) {
  check_topic_prefix(settings.topic_prefix);
  BrokerOptions options;
  try {
    const auto address = station_control::parse_server_address(settings.broker, DEFAULT_PORT);
    options.host = address.host;
    options.port = address.port;
  } catch (const InvalidValueError& error) {
    throw InvalidValueError(fmt::format("MQTT broker: {}", error.what()));
  }
  options.ca_file = settings.ca_file;
  options.username = platform::environment_variable(USERNAME_VARIABLE);
  if (!options.username) {
    options.username = settings.username;
  }
  options.password = platform::environment_variable(PASSWORD_VARIABLE);
  // The file is not opened when the environment supplies the password, so its permissions don't
  // matter then.
  if (!options.password && settings.password_file) {
    options.password = read_password_file(*settings.password_file);
  }
  if (options.password && !options.username) {
    throw InvalidValueError(fmt::format("an MQTT password needs a user name ({} or the settings)", USERNAME_VARIABLE));
  }
  // Same topic and payload as the goodbye VerdictPublisher sets, so subscribers see one "offline"
  // state however the connection ends.
  options.last_will = Message{state_topic(settings.topic_prefix, station_id), offline_state_payload(), true};
  return options;
}

std::string topic_level(std::string_view text) {
  std::string level;
  level.reserve(text.size());
  // Works on bytes, so a two-byte UTF-8 letter such as "ö" becomes "__".
  for (const char character : text) {
    const bool plain = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                       (character >= '0' && character <= '9') || character == '-' || character == '_';
    level += plain ? character : '_';
  }
  // An empty text would leave an empty level ("velmaro//state").
  return level.empty() ? std::string("_") : level;
}

std::string pair_topic(std::string_view prefix, std::string_view station_id, AmateurBand band,
                       std::string_view region_key) {
  return fmt::format("{}/{}/{}/{}", prefix, topic_level(station_id), compact_label(band), topic_level(region_key));
}

std::string state_topic(std::string_view prefix, std::string_view station_id) {
  return fmt::format("{}/{}/state", prefix, topic_level(station_id));
}

std::string events_topic(std::string_view prefix, std::string_view station_id) {
  return fmt::format("{}/{}/events", prefix, topic_level(station_id));
}

std::string offline_state_payload() {
  return nlohmann::ordered_json{{"availability", "offline"}}.dump();
}

}  // namespace velmaro::mqtt
