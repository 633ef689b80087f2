// Help > "Check for updates" on a real window (offscreen) against a loopback HTTPS server.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QMenu>
#include <QTest>
#include <QUrl>

#include "core/config.hpp"
#include "core/logging.hpp"
#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "support/test_support.hpp"
#include "ui/update_check_flow.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"
#include "update/update_check.hpp"
#include "velmaro/version.hpp"

namespace velmaro::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// Used both for the server's route and for the path the check expects, so the two agree unless a
// test redirects.
const std::string PAGE_PATH = "/downloads/velmaro/";

// Builds a page that states the version twice, in the JSON-LD block and in the visible text, since
// the check refuses a page whose versions disagree. `extra` goes into the body after them, which
// lets a test add padding, a bad byte or a conflicting version.
std::string product_page(const std::string& version, const std::string& extra = {}) {
  return "<html><head><script type=\"application/ld+json\">{\"@type\":\"SoftwareApplication\",\"name\":\"Velmaro\","
         "\"softwareVersion\":\"" +
         version + "\"}</script></head><body><h1>Velmaro</h1><p>Version " + version + "</p>" + extra + "</body></html>";
}

struct ShownMessage {
  std::string kind;  // "warning", "information" or "question"
  std::string title;
  std::string text;
  // Only compared with the main window's address, never dereferenced.
  const QWidget* owner;
};

// Records the boxes instead of showing them; answers questions with `answer`.
class RecordingMessages final : public UpdateMessages {
 public:
  std::vector<ShownMessage> shown;
  // Starts as "no", so a test has to opt in before a question can open the browser.
  bool answer = false;

  void warning(QWidget& owner, const QString& title, const QString& text) override {
    shown.push_back({"warning", title.toStdString(), text.toStdString(), &owner});
  }
  void information(QWidget& owner, const QString& title, const QString& text) override {
    shown.push_back({"information", title.toStdString(), text.toStdString(), &owner});
  }
  bool ask_yes_no(QWidget& owner, const QString& title, const QString& text) override {
    shown.push_back({"question", title.toStdString(), text.toStdString(), &owner});
    return answer;
  }
};

// QDesktopServices finds its handler by slot name through the meta-object, which is why this needs
// Q_OBJECT and why the .moc file is included at the end.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// A main window whose update check reads the product page of a local HTTPS server.
class UpdateCheckWindow : public ::testing::Test {
 protected:
  // Opens the window and then replaces the check's hooks, so a menu choice reaches the local
  // server and its messages reach the recorder. The hook reads server_ and timeout_ through `this`
  // when a check runs, so a test can change routes and time-out between checks. The two flags are
  // captured as shared pointers of their own.
  UpdateCheckWindow() : server_(test::test_certificates().localhost) {
    (void)test::application();
    app_ = std::make_unique<VelmaroApp>(fixture_.service, std::nullopt, "", [] { return test::WINDOW_NOW; });
    app_->show();
    app_->update_check().set_hooks(UpdateCheckHooks{
        [this, started = started_, finished = finished_](std::string_view installed, std::function<bool()> cancelled) {
          ++*started;
          update::UpdateCheckOptions options;
          // The address uses the name localhost because the certificate is issued for that name;
          // the test authority's file lets the TLS check accept it.
          options.product_url = server_.url(PAGE_PATH, "localhost");
          options.expected_host = "localhost";
          options.expected_path = PAGE_PATH;
          options.ca_file = test::test_certificates().authority_file;
          options.timeout = timeout_;
          options.cancelled = std::move(cancelled);
          // The destructor sets the flag however the check ends, by a return or by an exception.
          struct Finish {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Finish() { *flag = true; }
          } finish{finished};
          return update::check_for_update(installed, options);
        },
        messages_});
    QApplication::processEvents();
  }
  // The window goes first, while the server and the service still exist. No event loop is running
  // to carry out deleteLater, so those deletions are delivered by hand.
  ~UpdateCheckWindow() override {
    app_.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  UpdateCheckWindow(const UpdateCheckWindow&) = delete;
  UpdateCheckWindow& operator=(const UpdateCheckWindow&) = delete;
  UpdateCheckWindow(UpdateCheckWindow&&) = delete;
  UpdateCheckWindow& operator=(UpdateCheckWindow&&) = delete;

  // Help > "Check for updates", as the user chooses it.
  void choose_check_for_updates() {
    // Finds the entry by its exact text and triggers it, so the menu's own wiring is tested too.
    for (QAction* action : app_->help_menu()->actions()) {
      if (action->text() == QStringLiteral("Check for updates")) {
        action->trigger();
        return;
      }
    }
    ADD_FAILURE() << "no \"Check for updates\" in the Help menu";
  }

  // Runs the event loop until a message is shown or ten seconds pass.
  bool wait_for_message() {
    // Ten seconds is longer than the usual 5-second time-out, so even a check that times out can
    // still show its warning.
    return QTest::qWaitFor([this] { return !messages_->shown.empty(); }, 10000);
  }

  // One whole check: choose it, wait for its message, and return that message.
  ShownMessage check_once() {
    // Without this an old message would end the wait before the new check had finished.
    messages_->shown.clear();
    choose_check_for_updates();
    EXPECT_TRUE(wait_for_message());
    // By the time the message can be seen, the check must already be over, or the next choice
    // would be ignored.
    EXPECT_FALSE(app_->update_check().in_progress());
    // EXPECT does not stop on failure, so an empty list has to be handled before front() is
    // called.
    return messages_->shown.empty() ? ShownMessage{} : messages_->shown.front();
  }

  // Members are destroyed in reverse order, so the server, declared first, outlives the rest.
  test::HttpTestServer server_;
  test::ServiceFixture fixture_;
  std::shared_ptr<RecordingMessages> messages_ = std::make_shared<RecordingMessages>();
  // Atomic because the hook changes it on the worker thread while the test reads it; the same goes
  // for finished_.
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  std::chrono::milliseconds timeout_ = 5s;
  std::unique_ptr<VelmaroApp> app_;
};

TEST_F(UpdateCheckWindow, NewerVersionAsksToOpenTheDownloadPage) {
  const std::string installed(PROGRAM_VERSION);
  // Raising the minor number is enough to be newer whatever the patch number: an installed 1.4.7
  // would be offered 1.5.0.
  const std::string available = fmt::format("{}.{}.{}", version::MAJOR, version::MINOR + 1, 0);
  server_.set_route(PAGE_PATH, {200, "OK", product_page(available)});

  UrlRecorder browser;
  // Sends https addresses to the recorder's open slot instead of a browser.
  QDesktopServices::setUrlHandler("https", &browser, "open");
  messages_->answer = true;
  ShownMessage message = check_once();
  EXPECT_EQ(message.kind, "question");
  EXPECT_EQ(message.title, "Update available");
  EXPECT_EQ(message.text, "Installed: " + installed + "\nAvailable: " + available + "\n\nOpen the download page?");
  EXPECT_EQ(message.owner, app_.get());
  // The address opened is the fixed PRODUCT_URL, not the local one the page was read from.
  EXPECT_EQ(browser.urls, std::vector<QUrl>{QUrl(QString::fromUtf8(PRODUCT_URL.data()))});

  // "No" opens nothing.
  messages_->answer = false;
  message = check_once();
  EXPECT_EQ(message.kind, "question");
  EXPECT_EQ(browser.urls.size(), 1U);
  // The recorder is a local object, so it must be unregistered before it goes. From here on, https
  // addresses go to the platform again, which cannot open them in this test.
  QDesktopServices::unsetUrlHandler("https");

  // Without a browser the failure is only logged.
  const log::Capture capture;
  messages_->answer = true;
  message = check_once();
  EXPECT_EQ(message.kind, "question");
  EXPECT_TRUE(capture.contains("Could not open download page"))
      << fmt::format("{}", fmt::join(capture.messages(), "\n"));
  // The question is the only box; the failed opening adds no warning.
  EXPECT_EQ(messages_->shown.size(), 1U);
}

// An equal and an older version give the same message, which quotes the website's version as
// found.
TEST_F(UpdateCheckWindow, EqualOrOlderVersionsReportNoNewerVersion) {
  const std::string installed(PROGRAM_VERSION);
  server_.set_route(PAGE_PATH, {200, "OK", product_page(installed)});
  ShownMessage message = check_once();
  EXPECT_EQ(message.kind, "information");
  EXPECT_EQ(message.title, "Check for updates");
  EXPECT_EQ(message.text, "No newer version found.\nInstalled: " + installed + "\nWebsite: " + installed);

  server_.set_route(PAGE_PATH, {200, "OK", product_page("0.0.1")});
  message = check_once();
  EXPECT_EQ(message.kind, "information");
  EXPECT_EQ(message.text, "No newer version found.\nInstalled: " + installed + "\nWebsite: 0.0.1");
}

// curl's reason for a certificate of another host: Windows' own TLS words it its way.
#ifdef _WIN32
constexpr const char* HOST_NAME_MISMATCH =
    "Update check failed: schannel: CertGetNameString() failed to match connection hostname (localhost)";
#else
// Matched as a substring, so whatever curl adds after these words does not matter.
constexpr const char* HOST_NAME_MISMATCH =
    "Update check failed: SSL: no alternative certificate subject name matches target host name";
#endif

TEST_F(UpdateCheckWindow, EveryFailureShowsOnlyTheWarningAndLogsItsReason) {
  struct Failure {
    const char* name;
    // Runs just before its own check, because the rows share one server and one time-out.
    std::function<void()> arrange;
    std::string logged;
  };
  // Declared before the table because one row's lambda holds a reference to it.
  test::HttpTestServer wrong_certificate(test::test_certificates().other_host);
  const std::vector<Failure> failures{
      {"another path",
       [this] {
         // The target is a valid page with a newer version, so the changed address alone must
         // cause the refusal.
         server_.set_route("/elsewhere/", {200, "OK", product_page("9.9.9")});
         server_.set_redirect(PAGE_PATH, "/elsewhere/");
       },
       "Update check failed: Unexpected update page address."},
      {"page too large",
       [this] {
         // The padding alone reaches MAX_BYTES, so the markup around it takes the page over the
         // limit.
         server_.set_route(PAGE_PATH, {200, "OK", product_page("9.9.9", std::string(update::MAX_BYTES, ' '))});
       },
       "Update check failed: Update page is too large."},
      {"invalid UTF-8",
       [this] {
         // The byte 0xff cannot occur in UTF-8 text.
         server_.set_route(PAGE_PATH, {200, "OK", product_page("9.9.9", "\xff")});
       },
       "Update check failed: Update page is not valid UTF-8."},
      {"inconsistent page",
       [this] {
         // The page now names 9.9.9 twice and 9.9.8 once, so no single version can be taken from
         // it.
         server_.set_route(PAGE_PATH, {200, "OK", product_page("9.9.9", "<p>Version 9.9.8</p>")});
       },
       "Update check failed: Product version is missing, ambiguous, or inconsistent."},
      {"error status",
       [this] {
         server_.set_route(PAGE_PATH, {500, "Internal Server Error", "oops"});
       },
       "Update check failed: HTTP Error 500: Internal Server Error"},
      {"stalled server",
       [this] {
         // The answer is held back for 5 seconds against a time-out of 300 ms, so the time-out is
         // certain to come first.
         test::HttpRoute route{200, "OK", product_page("9.9.9")};
         route.stall_before = 5s;
         server_.set_route(PAGE_PATH, route);
         timeout_ = 300ms;
       },
       "Update check failed: timed out"},
      {"certificate for another host",
       [this, &wrong_certificate] {
         // The redirect keeps the expected host name and path, which leaves the certificate's name
         // as the thing that fails.
         wrong_certificate.set_route(PAGE_PATH, {200, "OK", product_page("9.9.9")});
         server_.set_redirect(PAGE_PATH, wrong_certificate.url(PAGE_PATH, "localhost"));
       },
       HOST_NAME_MISMATCH},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    failure.arrange();
    // A new capture for each row, so that an earlier row's reason cannot satisfy this one.
    const log::Capture capture;
    const ShownMessage message = check_once();
    EXPECT_EQ(message.kind, "warning");
    EXPECT_EQ(message.title, "Check for updates");
    EXPECT_EQ(message.text, "Update check unavailable. Please try again later.");
    EXPECT_EQ(messages_->shown.size(), 1U);
    EXPECT_THAT(capture.messages("velmaro.update"), Contains(HasSubstr(failure.logged)));
    // Undoes the short time-out of the stalled row before the next row runs.
    timeout_ = 5s;
  }
}

TEST_F(UpdateCheckWindow, TwoQuickChoicesStartOneCheckAndShowOneMessage) {
  test::HttpRoute slow{200, "OK", product_page(std::string(PROGRAM_VERSION))};
  // Holds the first check open long enough for the second choice to arrive while it is running.
  slow.stall_before = 300ms;
  server_.set_route(PAGE_PATH, slow);
  choose_check_for_updates();
  choose_check_for_updates();
  // No events have been processed since the choices, so the check must count as in progress from
  // the moment it is chosen.
  EXPECT_TRUE(app_->update_check().in_progress());
  EXPECT_TRUE(app_->update_check().polling());
  ASSERT_TRUE(wait_for_message());
  EXPECT_EQ(*started_, 1);
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(messages_->shown.size(), 1U);
  EXPECT_FALSE(app_->update_check().in_progress());
  EXPECT_FALSE(app_->update_check().polling());
  // The next choice starts a new check.
  EXPECT_EQ(check_once().kind, "information");
  EXPECT_EQ(*started_, 2);
}

// The 60-second stall and the 30-second time-out both exceed the 10 seconds allowed below, so
// nothing but cancellation can end the worker in time.
TEST_F(UpdateCheckWindow, ClosingDuringACheckEndsItPromptlyWithoutAMessage) {
  test::HttpRoute stalled{200, "OK", product_page("9.9.9")};
  stalled.stall_before = 60s;
  server_.set_route(PAGE_PATH, stalled);
  timeout_ = 30s;
  choose_check_for_updates();
  // Waits until the server has the request, so that the window closes in the middle of a transfer.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !server_.requests().empty(); }, 10000));
  EXPECT_EQ(test::count_threads_named("update-check"), 1);

  const auto closing = std::chrono::steady_clock::now();
  app_->close();
  app_.reset();
  // The worker stopped at its next progress poll, long before the 30-second time-out.
  const auto deadline = closing + 10s;
  // The worker may still be winding down after the window is gone, so its flag is polled.
  while (!*finished_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(*finished_);
  // Measured from before close(), so a close or a destructor that blocked until the time-out would
  // fail here even though the flag was set.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
  // Gives a message still waiting in the event queue the chance to appear before the list is
  // checked.
  QApplication::processEvents();
  EXPECT_TRUE(messages_->shown.empty());
}

}  // namespace
}  // namespace velmaro::ui

#include "update_check_test.moc"
