#pragma once
// The verdict on MQTT, for home automation: after every refresh one retained topic per band and
// region with its pair object, a retained state topic, the watched pairs' opening and closing events,
// and (when chosen) Home Assistant's discovery messages, so that each watched pair appears there as
// an "open" binary sensor and a score sensor. The broker being away never holds up a refresh.
//
//   <prefix>/<station>/<band>/<region>   retained   the pair object of the verdict document
//   <prefix>/<station>/state             retained   the document without its pairs, with
//                                                   "availability": "online"; {"availability":
//                                                   "offline"} after a stop and as the last will
//   <prefix>/<station>/events            -          the event objects
//   homeassistant/{binary_sensor,sensor}/velmaro_<station>/<band>_<region>_{open,score}/config

#include <optional>
#include <string>
#include <vector>

#include "core/models.hpp"
#include "mqtt/mqtt_client.hpp"
#include "mqtt/mqtt_settings.hpp"
#include "presentation/alerts.hpp"
#include "verdict/verdict.hpp"

namespace velmaro::mqtt {

// The retained messages of one verdict document: a topic per pair and the state topic.
[[nodiscard]] std::vector<Message> verdict_messages(std::string_view prefix, const verdict::OrderedJson& document);
// An event object on the events topic (not retained).
[[nodiscard]] Message event_message(std::string_view prefix, const verdict::OrderedJson& event);
// Home Assistant's retained discovery messages of the watched pairs: per pair an "open" binary
// sensor (on while its alert is active) and a score sensor, both reading the pair's topic and
// unavailable while the state topic says "offline". Pairs in `removed` get an empty retained
// message, which removes their sensors.
[[nodiscard]] std::vector<Message> discovery_messages(std::string_view prefix, const StationLocation& station,
                                                      const std::vector<presentation::WatchedPair>& watched,
                                                      const std::vector<presentation::WatchedPair>& removed = {});

class VerdictPublisher {
 public:
  // Connects in the background. InvalidValueError for unusable settings (see broker_options).
  VerdictPublisher(MqttSettings settings, StationLocation station);
  // The state topic says "offline" (sent within a few seconds when connected).
  ~VerdictPublisher() = default;
  VerdictPublisher(const VerdictPublisher&) = delete;
  VerdictPublisher& operator=(const VerdictPublisher&) = delete;
  VerdictPublisher(VerdictPublisher&&) = delete;
  VerdictPublisher& operator=(VerdictPublisher&&) = delete;

  // Hands over one refresh's document and events; returns at once.
  void publish(const verdict::Refresh& refresh, const std::vector<verdict::Event>& events);
  [[nodiscard]] const MqttClient& client() const { return client_; }
  // The "offline" goodbye is sent in the background; destroying the publisher then never waits.
  void close_without_waiting() { client_.close_without_waiting(); }
  [[nodiscard]] const StationLocation& station() const { return station_; }

 private:
  MqttSettings settings_;
  StationLocation station_;
  MqttClient client_;
  // The watch list whose discovery messages were sent last (with discovery on).
  std::optional<std::vector<presentation::WatchedPair>> discovered_;
};

}  // namespace velmaro::mqtt
