// The rotator and rig clients against a scripted loopback server and the real Hamlib daemons, the
// azimuth-range mapping, the `\dump_state` reader and the tune-frequency rule.

#include "station_control/station_control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "support/hamlib_test_server.hpp"

namespace velmaro::station_control {
namespace {

using namespace std::chrono_literals;
using test::HamlibTestServer;
using Reply = HamlibTestServer::Reply;

// The port comes from a server started by the test, so it is known only at run time. Tests that
// sit out a time-out on purpose pass a shorter one than the default.
ConnectionOptions at_port(int port, std::chrono::milliseconds timeout = 2000ms) {
  ConnectionOptions options;
  options.address = ServerAddress{"127.0.0.1", port};
  options.timeout = timeout;
  return options;
}

// A rotator of the given range, standing at `azimuth`, that accepts every P and S.
HamlibTestServer::Handler fake_rotator(std::string dump_state, const std::shared_ptr<std::atomic<double>>& azimuth) {
  // The text is moved into the handler and the azimuth is shared with it, so both live as long as
  // the handler does. No branch writes the azimuth: after an accepted P the rotator still reports
  // where it stood.
  return [dump_state = std::move(dump_state), azimuth](const std::string& command) -> Reply {
    if (command == "\\dump_state") {
      return {dump_state};
    }
    if (command == "p") {
      return {std::to_string(azimuth->load()) + "\n0.000000\n"};
    }
    // A prefix test, since P carries numbers that differ from turn to turn. Case matters: the
    // lower-case "p" above reads the position, the capital sets it.
    if (command.rfind("P ", 0) == 0 || command == "S") {
      return {"RPRT 0\n"};
    }
    // Anything else is refused rather than ignored, so an unexpected command shows up as an error
    // at once instead of after a time-out.
    return {"RPRT -4\n"};
  };
}

std::string hamlib4_dump_state(std::string_view min_az, std::string_view max_az) {
  return "1\n1\nmin_az=" + std::string(min_az) + "\nmax_az=" + std::string(max_az) +
         "\nmin_el=0.000000\nmax_el=90.000000\nsouth_zero=0\nrot_type=AzEl\ndone\n";
}

TEST(StationControlAddress, ReadsHostAndPortAndRejectsTheRest) {
  // The second argument is only the default port. A port in the text wins, which is why 1 never
  // appears in a result; "shack-pi" has none and takes the default, 4532.
  EXPECT_EQ(parse_server_address("127.0.0.1:4533", 1), (ServerAddress{"127.0.0.1", 4533}));
  EXPECT_EQ(parse_server_address("shack-pi", DEFAULT_RIG_PORT), (ServerAddress{"shack-pi", 4532}));
  EXPECT_EQ(parse_server_address("[::1]:4533", 1), (ServerAddress{"::1", 4533}));
  EXPECT_EQ(address_text(ServerAddress{"::1", 4533}), "[::1]:4533");
  // The ports are tried just outside 1 to 65535, then with trailing letters and a sign. Blanks and
  // semicolons may not stand in a host, and a bracketed address must be closed and followed by
  // nothing but a port.
  for (const char* bad : {"", ":4533", "host:", "host:0", "host:65536", "host:45x", "host:-1", "ho st:1", "host;rm:1",
                          "[::1", "[::1]x"}) {
    EXPECT_THROW((void)parse_server_address(bad, 4533), InvalidValueError) << bad;
  }
}

TEST(StationControlRange, ReadsUserRangesAndDumpStateLayouts) {
  EXPECT_EQ(parse_azimuth_range("-180..180"), (AzimuthRange{-180.0, 180.0}));
  EXPECT_EQ(parse_azimuth_range(" 0..450 "), (AzimuthRange{0.0, 450.0}));
  EXPECT_EQ(azimuth_range_text(AzimuthRange{-180.0, 180.0}), "-180..180");
  // Besides bad syntax, this covers reversed and empty ranges, ends too far out on either side,
  // and "-360..720", which spans 1080 degrees.
  for (const char* bad : {"", "0-360", "360..0", "0..0", "a..b", "-400..0", "0..800", "-360..720"}) {
    EXPECT_THROW((void)parse_azimuth_range(bad), InvalidValueError) << bad;
  }

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<AzimuthRange> range;
  };
  // Bare numbers count only when there are enough for both axes: four are read as azimuth then
  // elevation. With a version line in front, 0, 0, 450, 0, 90 must give 0..450; taking the first
  // two numbers would give the empty range 0..0. Whatever cannot be read yields no range, not an
  // exception.
  const std::vector<Case> cases{
      {"Hamlib 4 key=value",
       {"1", "1", "min_az=-180.000000", "max_az=450.000000", "min_el=0.0", "done"},
       AzimuthRange{-180.0, 450.0}},
      {"bare numbers", {"-180.000000", "180.000000", "0.000000", "90.000000"}, AzimuthRange{-180.0, 180.0}},
      {"version line, then numbers",
       {"0", "0.000000", "450.000000", "0.000000", "90.000000"},
       AzimuthRange{0.0, 450.0}},
      {"keys without the azimuths", {"1", "1", "min_el=0", "max_el=90", "done"}, std::nullopt},
      {"garbage values", {"min_az=west", "max_az=east", "done"}, std::nullopt},
      {"reversed range", {"min_az=360", "max_az=0", "done"}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"three numbers", {"0", "360", "0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(azimuth_range_from_dump_state(c.lines), c.range) << c.name;
  }
}

TEST(StationControlRange, MapsBearingsIntoEachKindOfRotator) {
  struct Case {
    double bearing;
    AzimuthRange range;
    // Empty when the position is not known; the mapping must then still pick one azimuth.
    std::optional<double> current;
    double expected;
  };
  // A bearing may have several azimuths 360 degrees apart within the range, and the one nearest
  // the current position wins. Bearing 30 in 0..450 can be 30 or 390: from 400 these are 370 and
  // 10 away, so 390; from 100 they are 70 and 290 away, so 30. Out of reach, nearness is measured
  // around the circle: 352 is 2 degrees from the stop at 350 but 8 from the one at 0.
  const std::vector<Case> cases{
      {270.0, {0.0, 360.0}, 10.0, 270.0},
      {0.0, {0.0, 360.0}, 350.0, 360.0},  // 0 and 360 both reachable: the nearer
      {0.0, {0.0, 360.0}, 10.0, 0.0},
      {270.0, {-180.0, 180.0}, 0.0, -90.0},  // also a south-stop rotator's range
      {180.0, {-180.0, 180.0}, 170.0, 180.0},
      {180.0, {-180.0, 180.0}, -170.0, -180.0},
      {30.0, {0.0, 450.0}, 400.0, 390.0},  // overlap: nearer the current position
      {30.0, {0.0, 450.0}, 100.0, 30.0},
      {30.0, {0.0, 450.0}, std::nullopt, 30.0},
      {100.0, {0.0, 450.0}, 440.0, 100.0},  // 460 is past the stop
      {-90.0, {0.0, 360.0}, 0.0, 270.0},    // bearings taken modulo 360
      {725.0, {0.0, 360.0}, 0.0, 5.0},
      {352.0, {0.0, 350.0}, 100.0, 350.0},  // out of reach: the nearer stop
      {5.0, {10.0, 350.0}, 100.0, 10.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(rotator_azimuth_for(c.bearing, c.range, c.current), c.expected)
        << c.bearing << " in " << azimuth_range_text(c.range);
  }
  // The long path is the opposite heading, wrapped into 0 up to but not including 360: 200 + 180 =
  // 380 becomes 20, and 180 + 180 becomes 0, not 360.
  EXPECT_DOUBLE_EQ(long_path_deg(32.0), 212.0);
  EXPECT_DOUBLE_EQ(long_path_deg(200.0), 20.0);
  EXPECT_DOUBLE_EQ(long_path_deg(180.0), 0.0);
}

TEST(StationControlRange, RegionBearingIsTheTablesUnroundedHeading) {
  const StationLocation& berlin = station_location_by_id("berlin");
  const double tokyo = region_bearing_deg(berlin, "tokyo");
  // Bounds rather than an exact figure, so the test does not depend on the precise coordinates
  // stored for the two places.
  EXPECT_GT(tokyo, 30.0);
  EXPECT_LT(tokyo, 45.0);
  EXPECT_THROW((void)region_bearing_deg(berlin, "atlantis"), UnknownKeyError);
}

// ---- the tune-frequency rule ----------------------------------------------------------------

Instant at_minute(int minute, int second = 0) {
  // All instants share one date and hour, so the minutes alone decide which spot is older. The LL
  // suffix keeps the microsecond product in 64 bits.
  return make_utc_instant(2026, 12, 15, 20, minute) + Microseconds(second * 1'000'000LL);
}

SpotPtr cw_spot(Instant time, const std::string& dx, std::optional<std::string> region, double khz, AmateurBand band,
                bool cw = true) {
  // A spot without a region keeps an empty key, which is different from a key holding empty text.
  std::optional<Text> key;
  if (region) {
    key = Text(*region);
  }
  return make_spot(RbnSpot{.timestamp = time,
                           .skimmer = nullptr,
                           .dx_callsign = Text(dx),
                           .dx = make_dx_details({.region_key = key}),
                           .frequency_khz = khz,
                           .speed_wpm = cw ? PackedOptional<std::int32_t>(25) : PackedOptional<std::int32_t>(),
                           .band = band});
}

TEST(StationControlTuning, TakesTheLatestCwSpotInTheRegionElseTheCallingArea) {
  // With now at 20:30 the oldest spot that counts is from 20:20.
  const Instant now = at_minute(30);
  // Apart from the two plain Tokyo spots, each entry fails the Tokyo search on a single point: 10
  // min 1 s old, no CW speed, another region, another band, one minute in the future, or no
  // region. That leaves 20:22 and 20:26, and the later wins. The list is not in time order, so
  // taking its first or last entry would fail.
  const SpotList spots{
      cw_spot(at_minute(22), "JA1AAA", "tokyo", 21012.5, AmateurBand::M15),
      cw_spot(at_minute(26), "JA1BBB", "tokyo", 21020.1, AmateurBand::M15),  // the one
      cw_spot(at_minute(19, 59), "JA1OLD", "tokyo", 21001.0, AmateurBand::M15),
      cw_spot(at_minute(28), "JA1RTY", "tokyo", 21080.0, AmateurBand::M15, /*cw=*/false),
      cw_spot(at_minute(29), "W1AW", "new_york", 21025.0, AmateurBand::M15),
      cw_spot(at_minute(29), "JA1TWN", "tokyo", 14025.0, AmateurBand::M20),
      cw_spot(at_minute(31), "JA1FUT", "tokyo", 21040.0, AmateurBand::M15),
      cw_spot(at_minute(29, 30), "DL1EU", std::nullopt, 21030.5, AmateurBand::M15),
  };
  const TuneTarget tokyo = tune_target(spots, AmateurBand::M15, "tokyo", now);
  EXPECT_DOUBLE_EQ(tokyo.frequency_khz, 21020.1);
  // 21020.1 has no exact binary form, so the conversion to hertz has to round; cutting off the
  // fraction could land one hertz low.
  EXPECT_EQ(tokyo.frequency_hz(), 21'020'100);
  EXPECT_EQ(tokyo.dx_callsign, "JA1BBB");

  // Any region: the latest DX spot in one; a European (no region) spot never counts.
  EXPECT_EQ(tune_target(spots, AmateurBand::M15, std::nullopt, now).dx_callsign, "W1AW");
  // Exactly ten minutes old still counts.
  EXPECT_EQ(tune_target({cw_spot(at_minute(20), "JA1EDG", "tokyo", 21011.0, AmateurBand::M15)}, AmateurBand::M15,
                        "tokyo", now)
                .dx_callsign,
            "JA1EDG");

  struct Fallback {
    AmateurBand band;
    long long hz;
  };
  // No spot is in "sydney", so each band gives its fixed frequency, 30 kHz above the band's lower
  // edge, such as 7,000 + 30 = 7,030 kHz. M15 and M20 do have fresh spots from other regions,
  // which must not stand in for the one asked for.
  for (const Fallback& f : {Fallback{AmateurBand::M80, 3'530'000}, Fallback{AmateurBand::M40, 7'030'000},
                            Fallback{AmateurBand::M20, 14'030'000}, Fallback{AmateurBand::M15, 21'030'000},
                            Fallback{AmateurBand::M10, 28'030'000}}) {
    const TuneTarget target = tune_target(spots, f.band, "sydney", now);
    EXPECT_EQ(target.frequency_hz(), f.hz);
    // The empty callsign is how a caller tells a fallback from a real spot.
    EXPECT_FALSE(target.dx_callsign);
  }
}

TEST(StationControlTuning, StatusTexts) {
  // Degrees are shown as a three-digit whole number from 000 to 359. Rounding has to be followed
  // by wrapping: 359.7 rounds to 360, which must read 000, and -90 reads 270.
  EXPECT_EQ(rotator_status_text(123.4), "Rotator 123\u00b0");
  EXPECT_EQ(rotator_status_text(32.5), "Rotator 032\u00b0");
  EXPECT_EQ(rotator_status_text(-90.0), "Rotator 270\u00b0");
  EXPECT_EQ(rotator_status_text(359.7), "Rotator 000\u00b0");
  EXPECT_EQ(radio_status_text(RigState{14'030'000, "CW"}), "Radio 14.030 MHz CW");
  // The text shows whole kilohertz, so the last 100 Hz of 21,020,100 vanish from it.
  EXPECT_EQ(radio_status_text(RigState{21'020'100, "CW"}), "Radio 21.020 MHz CW");
}

// ---- against a scripted server --------------------------------------------------------------

TEST(StationControlFakeServer, TurnsIntoTheServersRangeNearerTheCurrentPosition) {
  struct Case {
    std::string dump_state;
    double standing;
    double bearing;
    std::string expected_command;
  };
  // The expected command shows the range the client used: bearing 200 goes out as -160 within
  // -180..180, but as 200 within 0..360. The last two servers refuse the question or answer it
  // with junk, and the turn must still go through afterwards.
  const std::vector<Case> cases{
      {hamlib4_dump_state("-180.000000", "180.000000"), 0.0, 270.0, "P -90.00 0.00"},
      {hamlib4_dump_state("0.000000", "450.000000"), 400.0, 30.0, "P 390.00 0.00"},
      {hamlib4_dump_state("0.000000", "450.000000"), 90.0, 30.0, "P 30.00 0.00"},
      // An older server's bare numbers; then a server whose answer has no range at all: 0..360.
      {"-180.000000\n180.000000\n0.000000\n90.000000\n", 10.0, 200.0, "P -160.00 0.00"},
      {"RPRT -4\n", 10.0, 200.0, "P 200.00 0.00"},
      {"\x01\x02\n", 10.0, 200.0, "P 200.00 0.00"},
  };
  for (const Case& c : cases) {
    HamlibTestServer server(fake_rotator(c.dump_state, std::make_shared<std::atomic<double>>(c.standing)));
    RotatorClient rotator(at_port(server.port()));
    const TurnResult turned = rotator.turn_to(c.bearing);
    // The result keeps the bearing as asked, while the command carries the azimuth it was mapped
    // to.
    EXPECT_DOUBLE_EQ(turned.bearing_deg, c.bearing);
    const auto commands = server.commands();
    // This must stop the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), c.expected_command) << c.dump_state;
  }
}

// A server that never answers `\dump_state` costs one time-out, once: the turn goes ahead over
// 0..360 and the question is not asked again.
TEST(StationControlFakeServer, SilenceToDumpStateFallsBackToTheFullCircle) {
  HamlibTestServer server([](const std::string& command) -> Reply {
    if (command == "\\dump_state") {
      // An empty reply sends nothing, so the client waits until its own time-out ends the
      // exchange.
      return {};
    }
    return command == "p" ? Reply{"10.0\n0.0\n"} : Reply{"RPRT 0\n"};
  });
  // The test really waits this time out, so it is kept short.
  RotatorClient rotator(at_port(server.port(), 500ms));
  EXPECT_DOUBLE_EQ(rotator.turn_to(200.0).rotator_azimuth_deg, 200.0);
  EXPECT_DOUBLE_EQ(rotator.turn_to(100.0).rotator_azimuth_deg, 100.0);
  const auto commands = server.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("\\dump_state")), 1);
  EXPECT_EQ(commands.back(), "P 100.00 0.00");
}

TEST(StationControlFakeServer, UserRangeWinsAndDumpStateIsNotAsked) {
  // The server offers 0..360, where bearing 270 would be sent as 270. The -90 expected below can
  // therefore come only from the user's range.
  HamlibTestServer server(fake_rotator(hamlib4_dump_state("0", "360"), std::make_shared<std::atomic<double>>(0.0)));
  RotatorClient rotator(at_port(server.port()), AzimuthRange{-180.0, 180.0});
  rotator.turn_to(270.0);
  // The position is read before the turn because the choice between equivalent azimuths depends on
  // it.
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"p", "P -90.00 0.00"}));
}

TEST(StationControlFakeServer, ReadsTwoLineAndOneLineModeAnswers) {
  // The two-line form adds the passband after the mode. The client cannot insist on a second line,
  // nor leave one unread, where it would be taken for the answer to the next command.
  for (const std::string mode_answer : {"CW\n500\n", "CW\n"}) {
    HamlibTestServer server([&mode_answer](const std::string& command) -> Reply {
      if (command == "f") {
        return {"21030000\n"};
      }
      if (command == "m") {
        return {mode_answer};
      }
      return {"RPRT 0\n"};
    });
    RigClient rig(at_port(server.port()));
    // tune sets the frequency and mode and then reads both back, so the state it returns is the
    // server's answer and not a copy of the request.
    EXPECT_EQ(rig.tune(21'030'000, RigMode::CW), (RigState{21'030'000, "CW"}));
    // The next exchange still pairs each command with its own answer.
    EXPECT_EQ(rig.state(), (RigState{21'030'000, "CW"}));
    // The first four commands belong to tune, the last two to state.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"F 21030000", "M CW 0", "f", "m", "f", "m"}));
  }
}

// The failures an operator can meet, each with its own clear text.
TEST(StationControlFakeServer, FailuresCarryClearTexts) {
  struct Case {
    const char* name;
    HamlibTestServer::Handler handler;
    FailureKind kind;
    // The part of the message that follows the client's name and the server's address.
    std::string text;
  };
  // A position needs two lines, so "12.0" alone is incomplete if the server stalls and a broken
  // exchange if it closes. Quoted answers are made printable: each of the three odd bytes becomes
  // a question mark, and the break between "north" and "up" becomes a space. The 2000 digits have
  // no line end, so the client has to give up on length, not wait for the time-out.
  const std::vector<Case> cases{
      {"stall", [](const std::string&) { return Reply{}; }, FailureKind::TIMEOUT, ": no answer in 1 s"},
      {"half an answer, then a stall", [](const std::string&) { return Reply{"12.0\n"}; }, FailureKind::TIMEOUT,
       ": answer to \"p\" incomplete after 1 s"},
      {"reset mid-answer",
       [](const std::string&) {
         return Reply{"12.0", Reply::Then::RESET};
       },
       FailureKind::CLOSED, ": connection lost ("},
      {"closed mid-answer",
       [](const std::string&) {
         return Reply{"12.0\n", Reply::Then::CLOSE};
       },
       FailureKind::CLOSED, ": connection closed in the middle of an answer"},
      {"garbage", [](const std::string&) { return Reply{"\x01\xff\x7f junk\n"}; }, FailureKind::GARBLED,
       R"(: garbled answer to "p": "??? junk")"},
      {"words for numbers", [](const std::string&) { return Reply{"north\nup\n"}; }, FailureKind::GARBLED,
       R"(: garbled answer to "p": "north up")"},
      {"endless line", [](const std::string&) { return Reply{std::string(2000, '7')}; }, FailureKind::GARBLED,
       ": garbled answer to \"p\""},
      {"RPRT -1", [](const std::string&) { return Reply{"RPRT -1\n"}; }, FailureKind::REJECTED,
       ": \"p\" refused with RPRT -1: invalid parameter"},
  };
  for (const Case& c : cases) {
    HamlibTestServer server(c.handler);
    RotatorClient rotator(at_port(server.port(), 1000ms));
    const auto start = std::chrono::steady_clock::now();
    // A plain try block instead of EXPECT_THROW, because the kind, text and report code of the
    // error are all examined.
    try {
      (void)rotator.position();
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const StationControlError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name;
      const std::string prefix = "Rotator at 127.0.0.1:" + std::to_string(server.port());
      // Only the start of the message is compared, since the reason after "connection lost ("
      // comes from the system and may vary.
      EXPECT_EQ(std::string(error.what()).rfind(prefix + c.text, 0), 0U) << c.name << ": " << error.what();
      if (c.kind == FailureKind::REJECTED) {
        EXPECT_EQ(error.report_code(), -1);
      }
    }
    // Bounded by the time-out, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
}

TEST(StationControlFakeServer, RefusedConnectionNamesTheServer) {
  const test::RefusingPort refusing;
  RigClient rig(at_port(refusing.port()));
  try {
    (void)rig.state();
    FAIL() << "no failure";
  } catch (const StationControlError& error) {
    EXPECT_EQ(error.kind(), FailureKind::CONNECT);
    // The comparison ends at the opening bracket, because the wording of the reason behind it
    // depends on the platform.
    EXPECT_EQ(std::string(error.what())
                  .rfind("Radio at 127.0.0.1:" + std::to_string(refusing.port()) + ": cannot connect (", 0),
              0U)
        << error.what();
  }
}

// RPRT -1 is a clean answer: the connection stays. A reset drops it; the next command reconnects
// once the back-off has passed (or at once on the user's retry), and not before.
TEST(StationControlFakeServer, ReconnectsAfterADropWithBackOff) {
  // Declared before the server, so it outlives the handler that refers to it. It is atomic because
  // the handler runs while the test's own thread is waiting inside a command.
  std::atomic<int> answers{0};
  HamlibTestServer server([&answers](const std::string& command) -> Reply {
    if (command == "P 1000.00 0.00") {
      return {"RPRT -1\n"};
    }
    // The refused P returned above without being counted, so the second "p" is the one that is
    // reset, and the third gets a full answer.
    if (++answers == 2) {
      return {"1", Reply::Then::RESET};
    }
    return {"10.0\n0.0\n"};
  });
  auto now = std::chrono::steady_clock::now();
  ConnectionOptions options = at_port(server.port());
  // The connection reads the test's own clock through a reference, so moving now forward ends the
  // back-off without any sleeping.
  options.clock = [&now] { return now; };
  options.first_backoff = 1000ms;
  HamlibConnection connection("Rotator", options);
  EXPECT_EQ(connection.command("p", AnswerShape::TWO_VALUES), (std::vector<std::string>{"10.0", "0.0"}));
  EXPECT_THROW(connection.command("P 1000.00 0.00", AnswerShape::REPORT), StationControlError);
  EXPECT_TRUE(connection.connected());
  EXPECT_THROW(connection.command("p", AnswerShape::TWO_VALUES), StationControlError);  // the reset
  EXPECT_FALSE(connection.connected());
  // Within the back-off: the same failure at once, no new connection.
  EXPECT_THROW(connection.command("p", AnswerShape::TWO_VALUES), StationControlError);
  // A count still at one shows that the last failure was raised locally, without trying the
  // server.
  EXPECT_EQ(server.connections(), 1);
  // One millisecond past the first back-off of 1000 ms.
  now += 1001ms;
  EXPECT_EQ(connection.command("p", AnswerShape::TWO_VALUES).size(), 2U);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(connection.connection_count(), 2);
}

// A server that hung up while the connection lay idle: whether the hang-up is seen before the next
// command (the drain) or only as the command's missing answer, the command goes out once more on a
// new connection and succeeds. Commands are idempotent (P, S, F, M and the reads), so once more is
// safe.
TEST(StationControlFakeServer, ServerClosingWhileIdleIsReconnectedQuietly) {
  // In the first pass the server closes right after answering the first stop, so the second stop
  // needs a new connection. In the second pass it closes on the second stop without a reply, and
  // the repeat arrives as the third command. Either way there are two connections in all.
  for (const bool seen_before : {true, false}) {
    std::atomic<int> answers{0};
    HamlibTestServer server([&answers, seen_before](const std::string&) -> Reply {
      // The counter is read once into a local, so both conditions below judge the same value.
      const int answer = ++answers;
      if (answer == 1) {
        return seen_before ? Reply{"RPRT 0\n", Reply::Then::CLOSE} : Reply{"RPRT 0\n"};
      }
      if (answer == 2 && !seen_before) {
        return Reply{"", Reply::Then::CLOSE};  // the hang-up crossed the command
      }
      return Reply{"RPRT 0\n"};
    });
    RotatorClient rotator(at_port(server.port()));
    rotator.stop();
    EXPECT_NO_THROW(rotator.stop()) << seen_before;
    EXPECT_EQ(server.connections(), 2) << seen_before;
  }
}

TEST(StationControlFakeServer, OnlyTheProgramsOwnCharactersAreSent) {
  HamlibTestServer server([](const std::string&) { return Reply{"RPRT 0\n"}; });
  HamlibConnection connection("Radio", at_port(server.port()));
  // Commands are separated by line ends, so this text would reach the server as two commands, "F
  // 1" and "Q". It counts as a programming mistake, hence logic_error and not StationControlError.
  EXPECT_THROW(connection.command("F 1\nQ", AnswerShape::REPORT), std::logic_error);
  EXPECT_THROW(connection.command("M CW;0", AnswerShape::REPORT), std::logic_error);
  // The check must come before sending: a refusal after part of the text had gone out would be too
  // late.
  EXPECT_TRUE(server.commands().empty());
}

// ---- against the real daemons ---------------------------------------------------------------

TEST(StationControlHamlibDaemons, DummyRotatorTurnsTowardsTheTarget) {
  const test::HamlibDaemon daemon("rotctld");
  // Without the daemon the test fails instead of being skipped, so a missing package cannot pass
  // unnoticed.
  ASSERT_TRUE(daemon.available()) << "rotctld (libhamlib-utils): " << daemon.failure();
  RotatorClient rotator(at_port(daemon.port(), 5000ms));
  const AzimuthRange range = rotator.range();
  EXPECT_LT(range.min_deg, range.max_deg);
  const double start = rotator.position().azimuth_deg;
  // The target is relative to the reported position, since the daemon need not start at zero.
  const TurnResult turned = rotator.turn_to(start + 60.0);
  EXPECT_NEAR(std::abs(turned.rotator_azimuth_deg - start), 60.0, 1e-6);
  // About 6°/s: it moves towards the target; arriving is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  double now_at = start;
  while (std::chrono::steady_clock::now() < deadline) {
    now_at = rotator.position().azimuth_deg;
    // One degree is enough to tell movement from rounding, and at the dummy's speed it takes a
    // fraction of a second. The deadline matters only if nothing moves.
    if (std::abs(now_at - start) >= 1.0) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // The loop also ends on movement away from the target, so the direction is checked here: the
  // distance left must be less than it was at the start.
  EXPECT_LT(std::abs(turned.rotator_azimuth_deg - now_at), std::abs(turned.rotator_azimuth_deg - start));
  EXPECT_NO_THROW(rotator.stop());
}

TEST(StationControlHamlibDaemons, DummyRigTakesTheFrequencyAndMode) {
  const test::HamlibDaemon daemon("rigctld");
  ASSERT_TRUE(daemon.available()) << "rigctld (libhamlib-utils): " << daemon.failure();
  RigClient rig(at_port(daemon.port(), 5000ms));
  EXPECT_EQ(rig.tune(21'030'000, RigMode::CW), (RigState{21'030'000, "CW"}));
  // A second, different frequency shows that the state read back follows each tune and is not left
  // over from the first.
  EXPECT_EQ(rig.tune(7'012'300, RigMode::CW), (RigState{7'012'300, "CW"}));
}

}  // namespace
}  // namespace velmaro::station_control
