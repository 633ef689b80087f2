/*
 * Turns each refresh into one batch of MQTT messages: discovery messages if the watch list has
 * changed, then a retained message per pair, the state, and the events. The free functions only
 * build messages; VerdictPublisher keeps the settings, the station and the last announced watch
 * list, and passes the batch to its client. The discovery messages refer to the pair and state
 * topics by name, so both sides build them with the same topic functions and need the same prefix
 * and station id.
 */
#include "mqtt/verdict_publisher.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"
#include "velmaro/version.hpp"

namespace velmaro::mqtt {
namespace {

using verdict::OrderedJson;

// Everything but the pairs, which have their own topics. "availability" uses the same key as
// offline_state_payload, because one Home Assistant template reads both payloads.
std::string online_state(const OrderedJson& document) {
  OrderedJson state = OrderedJson::object();
  state["availability"] = "online";
  for (const auto& [key, value] : document.items()) {
    if (key != "pairs") {
      state[key] = value;
    }
  }
  return verdict::dump_json(state);
}

// at() throws when a key is missing, so a document without a station id yields no messages at all.
std::string station_of(const OrderedJson& document) {
  return document.at("station").at("id").get<std::string>();
}

// "velmaro_berlin": the device's id in Home Assistant and the discovery topics' node id.
std::string node_id(const StationLocation& station) {
  return "velmaro_" + topic_level(station.id);
}

// Both sensors of a pair read the same pair topic and differ in the template that picks their
// value: the binary one turns active_alert into ON or OFF, the other takes score. Renaming either
// field in the pair object would break the sensors.
OrderedJson sensor_config(std::string_view prefix, const StationLocation& station,
                          const presentation::WatchedPair& pair, bool binary) {
  const std::string object = fmt::format("{}_{}", compact_label(pair.band), topic_level(pair.region_key));
  const std::string label = presentation::watched_pair_label(pair.band, pair.region_key);
  OrderedJson config = OrderedJson::object();
  config["name"] = label + (binary ? " open" : " score");
  // Home Assistant recognises a sensor by this id across restarts, so changing its form would
  // create new sensors beside the old ones. Station "berlin" with 10m and tokyo gives
  // "velmaro_berlin_10m_tokyo_open".
  config["unique_id"] = fmt::format("{}_{}_{}", node_id(station), object, binary ? "open" : "score");
  config["object_id"] = fmt::format("{}_{}_{}", node_id(station), object, binary ? "open" : "score");
  config["state_topic"] = pair_topic(prefix, station.id, pair.band, pair.region_key);
  if (binary) {
    config["value_template"] = "{{ 'ON' if value_json.active_alert else 'OFF' }}";
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
  } else {
    config["value_template"] = "{{ value_json.score }}";
    config["state_class"] = "measurement";
    config["icon"] = "mdi:radio-tower";
  }
  // The whole pair object also becomes the sensor's attributes.
  config["json_attributes_topic"] = pair_topic(prefix, station.id, pair.band, pair.region_key);
  config["availability_topic"] = state_topic(prefix, station.id);
  config["availability_template"] = "{{ value_json.availability }}";
  config["payload_available"] = "online";
  config["payload_not_available"] = "offline";
  OrderedJson device = OrderedJson::object();
  // The shared identifier groups all sensors of a station under one device.
  device["identifiers"] = OrderedJson::array({node_id(station)});
  device["name"] = fmt::format("{} {}", presentation::APPLICATION_TITLE, station.display_name);
  device["manufacturer"] = std::string(presentation::APPLICATION_TITLE);
  device["model"] = "RBN propagation verdict";
  device["sw_version"] = std::string(version::TEXT);
  config["device"] = std::move(device);
  return config;
}

// Removal works by publishing to the topic used for the announcement, so this must depend only on
// what identifies the sensor. The minimum score is left out for that reason. Example:
// "homeassistant/binary_sensor/velmaro_berlin/10m_tokyo_open/config".
std::string discovery_topic(const StationLocation& station, const presentation::WatchedPair& pair, bool binary) {
  return fmt::format("{}/{}/{}/{}_{}_{}/config", HOME_ASSISTANT_DISCOVERY_PREFIX, binary ? "binary_sensor" : "sensor",
                     node_id(station), compact_label(pair.band), topic_level(pair.region_key),
                     binary ? "open" : "score");
}

// Ignores the minimum score: a pair whose minimum alone changed keeps its topics and must not
// count as removed.
bool same_band_and_region(const presentation::WatchedPair& one, const presentation::WatchedPair& other) {
  return one.band == other.band && one.region_key == other.region_key;
}

}  // namespace

std::vector<Message> verdict_messages(std::string_view prefix, const OrderedJson& document) {
  const std::string station = station_of(document);
  std::vector<Message> messages;
  for (const OrderedJson& pair : document.at("pairs")) {
    const auto band = band_from_text(pair.at("band").get<std::string>());
    // A band this program doesn't know has no topic label; its pair is skipped and the rest still
    // go out.
    if (!band) {
      continue;
    }
    messages.push_back(Message{pair_topic(prefix, station, *band, pair.at("region_key").get<std::string>()),
                               verdict::dump_json(pair), true});
  }
  messages.push_back(Message{state_topic(prefix, station), online_state(document), true});
  return messages;
}

// In an event "station" is the id itself, whereas the verdict document has an object with an "id"
// there.
Message event_message(std::string_view prefix, const OrderedJson& event) {
  return Message{events_topic(prefix, event.at("station").get<std::string>()), verdict::dump_json(event), false};
}

// Two messages per pair in either list: two watched pairs and one removed give six.
std::vector<Message> discovery_messages(std::string_view prefix, const StationLocation& station,
                                        const std::vector<presentation::WatchedPair>& watched,
                                        const std::vector<presentation::WatchedPair>& removed) {
  std::vector<Message> messages;
  for (const presentation::WatchedPair& pair : watched) {
    for (const bool binary : {true, false}) {
      messages.push_back(Message{discovery_topic(station, pair, binary),
                                 verdict::dump_json(sensor_config(prefix, station, pair, binary)), true});
    }
  }
  for (const presentation::WatchedPair& pair : removed) {
    for (const bool binary : {true, false}) {
      messages.push_back(Message{discovery_topic(station, pair, binary), std::string(), true});
    }
  }
  return messages;
}

// The client is built from the members, not from the moved-from parameters, so settings_ and
// station_ must stay declared before client_. Unusable settings throw before the client is
// constructed.
VerdictPublisher::VerdictPublisher(MqttSettings settings, StationLocation station)
    : settings_(std::move(settings)), station_(std::move(station)), client_(broker_options(settings_, station_.id)) {
  client_.set_goodbye({Message{state_topic(settings_.topic_prefix, station_.id), offline_state_payload(), true}});
}

void VerdictPublisher::publish(const verdict::Refresh& refresh, const std::vector<verdict::Event>& events) {
  std::vector<Message> messages;
  // Nothing has been announced before the first call, so it sends discovery for the full list;
  // later calls do so only when the list differs.
  if (settings_.home_assistant && (!discovered_ || *discovered_ != refresh.watched)) {
    std::vector<presentation::WatchedPair> removed;
    for (const presentation::WatchedPair& pair : discovered_.value_or(std::vector<presentation::WatchedPair>{})) {
      // Without this check, a pair that is still watched would also get the empty message, queued
      // after its new configuration, and lose its sensors.
      if (std::none_of(refresh.watched.begin(), refresh.watched.end(),
                       [&](const presentation::WatchedPair& kept) { return same_band_and_region(pair, kept); })) {
        removed.push_back(pair);
      }
    }
    messages = discovery_messages(settings_.topic_prefix, station_, refresh.watched, removed);
    // Recorded at handover, not on delivery. That is enough because the client keeps the newest
    // retained message of each topic while the broker is away.
    discovered_ = refresh.watched;
  }
  std::vector<Message> verdict = verdict_messages(settings_.topic_prefix, verdict::verdict_to_json(refresh));
  messages.insert(messages.end(), std::make_move_iterator(verdict.begin()), std::make_move_iterator(verdict.end()));
  for (const verdict::Event& event : events) {
    messages.push_back(event_message(settings_.topic_prefix, verdict::event_to_json(event, station_, refresh.state)));
  }
  client_.publish(std::move(messages));
}

}  // namespace velmaro::mqtt
