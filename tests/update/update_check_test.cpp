// The update check against real loopback HTTPS servers with a throw-away certificate authority.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "support/test_support.hpp"
#include "update/update_check.hpp"
#include "update/version_page.hpp"

namespace velmaro::update {
namespace {

using namespace std::chrono_literals;
using test::HttpRoute;
using ::testing::HasSubstr;

const std::string PAGE_PATH = "/downloads/velmaro/";

std::string product_page(const std::string& version, const std::string& padding = {}) {
  return "<!DOCTYPE html><html><head><title>Velmaro</title><script type=\"application/ld+json\">"
         "{\"@context\":\"https://schema.org\",\"@type\":\"SoftwareApplication\",\"name\":\"Velmaro\","
         "\"softwareVersion\":\"" +
         version + "\"}</script></head><body><h1>Velmaro</h1><p>Version " + version + "</p>" + padding +
         "</body></html>";
}

// A valid page of exactly `size` bytes: the version page with a comment filling the rest.
std::string product_page_of_size(std::size_t size) {
  const std::string bare = product_page("1.0.0", "<!---->");
  std::string page = product_page("1.0.0", "<!--" + std::string(size - bare.size(), '.') + "-->");
  EXPECT_EQ(page.size(), size);
  return page;
}

class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() : server_(test::test_certificates().localhost) {}

  [[nodiscard]] UpdateCheckOptions options() const {
    UpdateCheckOptions options;
    options.product_url = server_.url(PAGE_PATH, "localhost");
    options.expected_host = "localhost";
    options.expected_path = PAGE_PATH;
    options.ca_file = test::test_certificates().authority_file;
    options.timeout = 2s;
    return options;
  }

  // The check's failure message; a test failure when it succeeds.
  std::string failure(const UpdateCheckOptions& options, std::string_view installed = "0.9.4") {
    try {
      const auto result = check_for_update(installed, options);
      ADD_FAILURE() << "succeeded with " << result.version;
    } catch (const UpdateCheckError& error) {
      return error.what();
    } catch (const InvalidValueError& error) {
      return error.what();
    }
    return {};
  }

  test::HttpTestServer server_;
};

TEST_F(UpdateCheck, ReportsThePageVersionAndWhetherItIsNewer) {
  server_.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
  EXPECT_EQ(check_for_update("0.9.4", options()), (UpdateCheckResult{"1.0.0", true}));
  EXPECT_EQ(check_for_update("1.0.0", options()), (UpdateCheckResult{"1.0.0", false}));
  EXPECT_EQ(check_for_update("1.0.1", options()), (UpdateCheckResult{"1.0.0", false}));
  server_.set_route(PAGE_PATH, {200, "OK", product_page("0.10.0")});
  EXPECT_EQ(check_for_update("0.9.4", options()), (UpdateCheckResult{"0.10.0", true}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4U);
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, PAGE_PATH);
    EXPECT_EQ(request.user_agent, "Velmaro update check");
  }
}

TEST_F(UpdateCheck, FollowsRedirectsThatEndOnTheProductPage) {
  server_.set_redirect("/download", PAGE_PATH);
  server_.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
  auto redirected = options();
  redirected.product_url = server_.url("/download", "localhost");
  EXPECT_EQ(check_for_update("0.9.4", redirected), (UpdateCheckResult{"1.0.0", true}));
}

TEST_F(UpdateCheck, AcceptsAPageOfExactlyTheBound) {
  server_.set_route(PAGE_PATH, {200, "OK", product_page_of_size(MAX_BYTES)});
  EXPECT_EQ(check_for_update("0.9.4", options()).version, "1.0.0");
  if (test::running_under_wine()) {
    GTEST_SKIP() << "wine's Schannel reports a TLS response that the server ends by closing (no length) as a "
                    "receive failure";
  }
  HttpRoute without_length{200, "OK", product_page_of_size(MAX_BYTES)};
  without_length.omit_content_length = true;
  server_.set_route(PAGE_PATH, without_length);
  EXPECT_EQ(check_for_update("0.9.4", options()).version, "1.0.0");
}

TEST_F(UpdateCheck, RejectsAnInvalidInstalledVersionBeforeAnyNetworkAccess) {
  server_.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
  EXPECT_EQ(failure(options(), "0.9"), INVALID_INSTALLED_VERSION_MESSAGE);
  EXPECT_EQ(failure(options(), "0.9.4-beta"), INVALID_INSTALLED_VERSION_MESSAGE);
  EXPECT_TRUE(server_.requests().empty());
}

// The product page's server and the others a case may send the check to.
struct Servers {
  test::HttpTestServer product{test::test_certificates().localhost};
  test::HttpTestServer plain;
  test::HttpTestServer second{test::test_certificates().localhost};
  test::HttpTestServer wrong_certificate{test::test_certificates().other_host};
};

TEST_F(UpdateCheck, AStalledCheckEndsSoonWhenCancelled) {
  HttpRoute stalled{200, "OK", product_page("1.0.0")};
  stalled.stall_before = 60s;
  server_.set_route(PAGE_PATH, stalled);
  auto cancellable = options();
  cancellable.timeout = 30s;
  cancellable.cancelled = [this] { return !server_.requests().empty(); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(failure(cancellable), HasSubstr("cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // far below the 30-second time-out
}

// Each case sets up the servers and names the message the check must fail with.
struct FailureCase {
  const char* name;
  std::function<void(Servers& servers, UpdateCheckOptions& options)> arrange;
  std::string message;  // the whole message, or a part of it when `partial`
  bool partial = false;
};

std::vector<FailureCase> failure_cases(){return {
    {"redirect_to_http",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.plain.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
       servers.product.set_redirect(PAGE_PATH, servers.plain.url(PAGE_PATH, "localhost"));
     },
     std::string(UNEXPECTED_ADDRESS_MESSAGE)},
    {"redirect_to_another_host",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.second.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
       servers.product.set_redirect(PAGE_PATH, servers.second.url(PAGE_PATH, "127.0.0.1"));
     },
     std::string(UNEXPECTED_ADDRESS_MESSAGE)},
    {"redirect_to_another_path",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route("/downloads/velmaro/index.html", {200, "OK", product_page("1.0.0")});
       servers.product.set_redirect(PAGE_PATH, "/downloads/velmaro/index.html");
     },
     std::string(UNEXPECTED_ADDRESS_MESSAGE)},
    {"path_without_its_final_slash",
     [](Servers& servers, UpdateCheckOptions& options) {
       servers.product.set_route("/downloads/velmaro", {200, "OK", product_page("1.0.0")});
       options.product_url = servers.product.url("/downloads/velmaro", "localhost");
     },
     std::string(UNEXPECTED_ADDRESS_MESSAGE)},
    {"page_one_byte_over_the_bound",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route(PAGE_PATH, {200, "OK", product_page_of_size(MAX_BYTES + 1)});
     },
     std::string(PAGE_TOO_LARGE_MESSAGE)},
    {"page_over_the_bound_without_a_length",
     [](Servers& servers, UpdateCheckOptions&) {
       HttpRoute route{200, "OK", product_page_of_size(MAX_BYTES + 1)};
       route.omit_content_length = true;
       servers.product.set_route(PAGE_PATH, route);
     },
     std::string(PAGE_TOO_LARGE_MESSAGE)},
    {"invalid_utf8_byte",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0", "<p>caf\xe9</p>")});
     },
     std::string(INVALID_UTF8_MESSAGE)},
    {"utf8_encoded_surrogate",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0", "<p>\xed\xa0\x80</p>")});
     },
     std::string(INVALID_UTF8_MESSAGE)},
    {"overlong_utf8",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0", "<p>\xc0\xaf</p>")});
     },
     std::string(INVALID_UTF8_MESSAGE)},
    {"inconsistent_page",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0", "<p>Version 0.9.3</p>")});
     },
     std::string(INCONSISTENT_VERSION_MESSAGE)},
    {"error_status",
     [](Servers& servers, UpdateCheckOptions&) {
       servers.product.set_route(PAGE_PATH, {503, "Service Unavailable", product_page("1.0.0")});
     },
     "HTTP Error 503: Service Unavailable", true},
    {"server_stalls_before_answering",
     [](Servers& servers, UpdateCheckOptions& options) {
       HttpRoute route{200, "OK", product_page("1.0.0")};
       route.stall_before = 5s;
       servers.product.set_route(PAGE_PATH, route);
       options.timeout = 300ms;
     },
     "timed out", true},
    {"server_stalls_in_the_body",
     [](Servers& servers, UpdateCheckOptions& options) {
       HttpRoute route{200, "OK", product_page("1.0.0")};
       route.stall_after_bytes = 40;
       route.stall_in_body = 5s;
       servers.product.set_route(PAGE_PATH, route);
       options.timeout = 300ms;
     },
     "timed out", true},
    {"certificate_for_another_host",
     [](Servers& servers, UpdateCheckOptions& options) {
       servers.wrong_certificate.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
       options.product_url = servers.wrong_certificate.url(PAGE_PATH, "localhost");
     },
#ifdef _WIN32
     "failed to match connection hostname", true},  // Schannel's words
#else
     "subject name matches target host name", true},
#endif
    {"authority_not_trusted",
     [](Servers& servers, UpdateCheckOptions& options) {
       servers.product.set_route(PAGE_PATH, {200, "OK", product_page("1.0.0")});
       options.ca_file.reset();  // the system store does not know the test authority
     },
     "certificate", true},
};
}  // namespace

class UpdateCheckFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UpdateCheckFailure, FailsWithItsReason) {
  const FailureCase& failure_case = GetParam();
  Servers servers;
  UpdateCheckOptions options;
  options.product_url = servers.product.url(PAGE_PATH, "localhost");
  options.expected_host = "LocalHost";  // compared in lower case
  options.expected_path = PAGE_PATH;
  options.ca_file = test::test_certificates().authority_file;
  options.timeout = 2s;
  failure_case.arrange(servers, options);
  if (!options.ca_file && test::running_under_wine()) {
    GTEST_SKIP() << test::WINE_SYSTEM_STORE_REASON;
  }

  std::string message;
  try {
    const auto result = check_for_update("0.9.4", options);
    ADD_FAILURE() << "succeeded with " << result.version;
  } catch (const std::exception& error) {
    message = error.what();
  }
  if (failure_case.partial) {
    EXPECT_THAT(message, HasSubstr(failure_case.message));
  } else {
    EXPECT_EQ(message, failure_case.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, UpdateCheckFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(UpdateCheckOptionsForUrl, TakesTheExpectedAddressFromTheUrl) {
  const auto options = options_for_url("https://Updates.Example.org:8443/some/page/?from=cli#top");
  EXPECT_EQ(options.product_url, "https://Updates.Example.org:8443/some/page/?from=cli#top");
  EXPECT_EQ(options.expected_host, "updates.example.org");
  EXPECT_EQ(options.expected_path, "/some/page/");
  EXPECT_FALSE(options.ca_file.has_value());
  EXPECT_THROW((void)options_for_url("not a url"), std::invalid_argument);

  const UpdateCheckOptions production;
  EXPECT_EQ(production.product_url, PRODUCT_URL);
  EXPECT_EQ(production.expected_host, PRODUCT_PAGE_HOST);
  EXPECT_EQ(production.expected_path, "/downloads/velmaro/");
  EXPECT_EQ(production.timeout, 10s);
}

}  // namespace velmaro::update
}  // namespace velmaro::update
