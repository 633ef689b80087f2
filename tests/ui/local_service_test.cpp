// Tools → "Local JSON service…": off unless switched on, then serving every refresh of the window on
// the address given (127.0.0.1 by default), kept in the settings file, and off again when switched
// off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>

#include <nlohmann/json.hpp>

#include "support/json_schema.hpp"
#include "support/raw_http.hpp"
#include "support/test_support.hpp"
#include "ui/local_service.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using namespace std::chrono_literals;
using test::WINDOW_NOW;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A main window over a provider with fixed spots and a clock that stands still at WINDOW_NOW,
// reading its settings from the given file. Two of them can live side by side, each with its own
// provider, which the second test uses to make them compete for a port.
struct Window {
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  explicit Window(const QString& settings_file) {
    (void)test::application();
    // The spots are set before the window is built, so they are there for its first refresh.
    fixture.provider->spots = test::pair_spots(AmateurBand::M20, "new_york", 5);
    app = std::make_unique<VelmaroApp>(
        fixture.service, std::nullopt, "", [] { return WINDOW_NOW; }, settings_file);
  }
  ~Window() {
    // The window goes first, while the fixture's service still exists. Objects it left to
    // deleteLater are then destroyed here and not during a later test.
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  Window(Window&&) = delete;
  Window& operator=(Window&&) = delete;
};

int port_of(const QString& url) {
  return url.section(QLatin1Char(':'), 2, 2).section(QLatin1Char('/'), 0, 0).toInt();
}

// Goes through the menu as a user would. The trigger has to return with the dialog still open,
// because the dialog is looked up afterwards. The result is null if no dialog of that name exists
// or if it has another type.
LocalServiceDialog* open_dialog(VelmaroApp& app) {
  for (QAction* action : app.tools_menu()->actions()) {
    if (action->text() == QStringLiteral("Local JSON service\u2026")) {
      action->trigger();
    }
  }
  const auto dialogs = test::dialogs_named(app, "velmaroLocalServiceDialog");
  return dialogs.empty() ? nullptr : qobject_cast<LocalServiceDialog*>(dialogs.front());
}

TEST(LocalServiceTest, OffUntilSwitchedOnThenServesEveryRefreshOfTheWindow) {
  const test::TemporaryDirectory folder;
  const QString file = QString::fromStdString((folder.path() / "velmaro.ini").string());
  Window window(file);
  VelmaroApp& app = *window.app;
  EXPECT_EQ(app.local_service().status(), QStringLiteral("Off"));
  EXPECT_TRUE(app.local_service().url().isEmpty());

  LocalServiceDialog* dialog = open_dialog(app);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->enabled()->isChecked());
  EXPECT_EQ(dialog->address()->text(), QStringLiteral("127.0.0.1:8073"));
  // The address can be edited only while the service is ticked.
  EXPECT_FALSE(dialog->address()->isEnabled());

  // An address that is none is refused, and nothing is stored or started.
  dialog->enabled()->setChecked(true);
  // The space in the host makes this address invalid.
  dialog->address()->setText(QStringLiteral("my shack:80"));
  EXPECT_FALSE(dialog->save());
  EXPECT_EQ(app.local_service().status(), QStringLiteral("Off"));
  EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("local_service/enabled")));

  // Port 0 lets the system choose a free port, so the test cannot clash with a port already in
  // use. The real number is known only from url().
  dialog->address()->setText(QStringLiteral("127.0.0.1:0"));
  ASSERT_TRUE(dialog->save());
  const QString url = app.local_service().url();
  EXPECT_THAT(url.toStdString(), StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(dialog->status()->text(), QStringLiteral("Serving at ") + url);
  const QSettings stored(file, QSettings::IniFormat);
  EXPECT_TRUE(stored.value(QStringLiteral("local_service/enabled")).toBool());
  // The setting keeps the 0 as entered, not the port that was chosen.
  EXPECT_EQ(stored.value(QStringLiteral("local_service/address")).toString(), QStringLiteral("127.0.0.1:0"));

  const int port = port_of(url);
  app.refresh_data();
  const test::RawResponse answer = test::http_request(port, "GET", "/api/v1/verdict");
  ASSERT_EQ(answer.status, 200);
  const auto verdict = nlohmann::json::parse(answer.body);
  EXPECT_THAT(test::verdict_schema().errors(verdict), IsEmpty());
  EXPECT_EQ(verdict["station"]["id"], "berlin");
  EXPECT_EQ(verdict["best_option"]["region_key"], "new_york");
  // An exact comparison works because the window's clock does not move.
  EXPECT_EQ(verdict["refreshed_at"], format_iso_with_offset(WINDOW_NOW));

  test::EventStreamReader stream(port, "/api/v1/events");
  // The first event arrives without a new refresh, since the last one came before the stream was
  // opened. The refresh below brings the second.
  ASSERT_EQ(stream.wait_for(1, 60s).size(), 1U);
  app.refresh_data();
  // Must be an ASSERT, as the next check reads the event at index 1.
  ASSERT_EQ(stream.wait_for(2, 60s).size(), 2U);
  EXPECT_EQ(stream.events()[1].name, "verdict");

  // Switched off, the port is closed.
  dialog->enabled()->setChecked(false);
  ASSERT_TRUE(dialog->save());
  EXPECT_EQ(app.local_service().status(), QStringLiteral("Off"));
  // Status 0 stands for no HTTP answer at all. The stream that is still open must end as well.
  EXPECT_EQ(test::http_request(port, "GET", "/api/v1/verdict").status, 0);
  EXPECT_TRUE(stream.wait_for_close(60s));
}

TEST(LocalServiceTest, AStoredSettingServesFromTheStartAndAnAddressInUseIsSaid) {
  const test::TemporaryDirectory folder;
  const QString file = QString::fromStdString((folder.path() / "velmaro.ini").string());
  {
    // The inner scope matters: the destructor of QSettings writes the values to the file before
    // the window reads it.
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("local_service/enabled"), true);
    settings.setValue(QStringLiteral("local_service/address"), QStringLiteral("127.0.0.1:0"));
  }
  Window first(file);
  const QString url = first.app->local_service().url();
  ASSERT_FALSE(url.isEmpty()) << first.app->local_service().status().toStdString();
  EXPECT_EQ(test::http_request(port_of(url), "GET", "/api/v1/verdict").status, 200);

  // A second program on the same address: it says why it does not serve, and the first goes on.
  {
    QSettings settings(file, QSettings::IniFormat);
    // Only the address changes, from port 0 to the one the first window really holds; the service
    // stays enabled in the file.
    settings.setValue(QStringLiteral("local_service/address"), QStringLiteral("127.0.0.1:%1").arg(port_of(url)));
  }
  // The first window must still be alive here, as it is what keeps the port taken.
  Window second(file);
  EXPECT_TRUE(second.app->local_service().url().isEmpty());
  EXPECT_THAT(second.app->local_service().status().toStdString(),
              HasSubstr("Not serving: cannot listen on 127.0.0.1:" + std::to_string(port_of(url))));
  // The failed start of the second must not disturb the first, which still answers.
  EXPECT_EQ(test::http_request(port_of(url), "GET", "/api/v1/verdict").status, 200);
}

}  // namespace
}  // namespace velmaro::ui
