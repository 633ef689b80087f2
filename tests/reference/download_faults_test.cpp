// Reference downloads against servers that fail in every way. A slow but steady server succeeds,
// because the time-out bounds each network operation (connect, each wait for data), not connect,
// request and first byte together. Servers that stall in the body, stream without end, redirect
// in a loop or present a certificate that does not verify fail cleanly: the old snapshot stays,
// nothing is written, the WARNING says why.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/logging.hpp"
#include "reference/cty.hpp"
#include "reference/http_fetch.hpp"
#include "reference/skimmer_nodes.hpp"
#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view OLD_CTY = "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA,JE,=VER20250101;\n";
constexpr std::string_view NEW_CTY =
    "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA,JE,=VER20261201;\n"
    "Hawaii:  31:  61:  OC:  21.12:  157.48:  10.0:  KH6:\n  KH6,NH6;\n";
constexpr std::string_view NODE_LIST = R"([{"call":"DL1ABC-#","grid":"JO62QM"},{"call":"K1TTT","grid":"FN32LL"}])";

TEST(DownloadTimeOut, SlowButSteadyBodySucceedsLongAfterOneTimeOut) {
  test::HttpTestServer server;
  test::HttpRoute slow{200, "OK", std::string(NEW_CTY)};
  slow.trickle_bytes = 4;  // about 3 s in all, never silent for more than a tenth of the time-out
  slow.trickle_pause = 100ms;
  server.set_route("/cty/cty.dat", slow);
  HttpRequest request;
  request.url = server.url("/cty/cty.dat");
  request.timeout = 1s;
  const auto started = std::chrono::steady_clock::now();
  const auto response = http_get(request);
  EXPECT_EQ(response.body, NEW_CTY);
  EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);  // well beyond one time-out in all
}

TEST(DownloadTimeOut, HandshakeAndFirstByteEachGetTheirOwnTimeOut) {
  // A TLS handshake that takes 60 % of the time-out, then a server that thinks for another 60 %
  // before its answer: every operation finishes within the time-out, so the download succeeds.
  const auto& certificates = test::test_certificates();
  test::HttpTestServer server(certificates.localhost);
  server.set_accept_delay(1800ms);
  test::HttpRoute thinking{200, "OK", std::string(NEW_CTY)};
  thinking.stall_before = 1800ms;
  server.set_route("/cty/cty.dat", thinking);
  HttpRequest request;
  request.url = server.url("/cty/cty.dat");
  request.timeout = 3s;
  request.ca_file = certificates.authority_file;
  EXPECT_EQ(http_get(request).body, NEW_CTY);
  // Silence longer than the time-out in one operation still fails.
  thinking.stall_before = 6s;
  server.set_route("/silent", thinking);
  server.set_accept_delay(0ms);
  request.url = server.url("/silent");
  EXPECT_THROW((void)http_get(request), HttpError);
}

// The cache folder of one source, its files and any temporary file left beside them.
struct Folder {
  test::TemporaryDirectory folder;
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

struct FailingServer {
  std::string name;
  std::string url;
  std::string reason;  // part of the WARNING
};

// Every way a server can fail, each on the same paths of its own server.
class FailingServers {
 public:
  FailingServers() : tls_(test::test_certificates().localhost) {
    test::HttpRoute stalled{200, "OK", std::string(NEW_CTY)};
    stalled.stall_after_bytes = 20;
    stalled.stall_in_body = 60s;
    plain_.set_route("/stalled", stalled);
    test::HttpRoute endless{200, "OK", std::string(4096, 'A')};
    endless.endless = true;
    plain_.set_route("/endless", endless);
    plain_.set_redirect("/loop-a", "/loop-b");
    plain_.set_redirect("/loop-b", "/loop-a");
    tls_.set_route("/good", {200, "OK", std::string(NEW_CTY)});
  }
  // Under wine the certificate case is left out (test::WINE_SYSTEM_STORE_REASON).
  [[nodiscard]] std::vector<FailingServer> cases() const {
    std::vector<FailingServer> list{
        {"stall in the middle of the body", plain_.url("/stalled"), "timed out"},
        {"stream without end", plain_.url("/endless"), "exceeds"},
        {"redirect loop", plain_.url("/loop-a"), "redirect"},
        {"certificate that does not verify", tls_.url("/good"), "certificate"},
    };
    if (test::running_under_wine()) {
      std::erase_if(list, [](const FailingServer& server) { return server.reason == "certificate"; });
    }
    return list;
  }

 private:
  test::HttpTestServer plain_;
  test::HttpTestServer tls_;
};

TEST(DownloadFaults, CountryFileKeepsItsSnapshotAndWritesNothing) {
  const FailingServers servers;
  for (const auto& server : servers.cases()) {
    SCOPED_TRACE(server.name);
    Folder folder;
    CtyCacheSettings settings;
    settings.data_path = folder.folder.path() / "cty.dat";
    settings.metadata_path = folder.folder.path() / "cty_metadata.json";
    settings.source_url = server.url;
    settings.fetch_timeout = 1s;
    settings.fetch_transfer_limit = 60s;
    const CtyCache cache(settings);
    const auto old = std::make_shared<const CtyCacheSnapshot>(
        CtyCacheSnapshot{make_utc_instant(2026, 1, 1), server.url, OLD_CTY.size(),
                         std::make_shared<const CtyDatabase>(parse_cty(OLD_CTY))});
    const log::Capture capture;
    const auto started = std::chrono::steady_clock::now();
    const auto after = cache.refresh(old, {}, make_utc_instant(2026, 12, 15));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(after, old);
    EXPECT_TRUE(folder.files().empty()) << folder.files().front();
    const auto warnings = capture.messages("velmaro.cty");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].starts_with("CTY.DAT nicht erreichbar; vorhandener Cache bleibt aktiv: ")) << warnings[0];
    EXPECT_NE(warnings[0].find(server.reason), std::string::npos) << warnings[0];
  }
}

TEST(DownloadFaults, NodeListKeepsItsSnapshotAndWritesNothing) {
  const FailingServers servers;
  for (const auto& server : servers.cases()) {
    SCOPED_TRACE(server.name);
    Folder folder;
    RbnNodeCacheSettings settings;
    settings.path = folder.folder.path() / "rbn_nodes.json";
    settings.source_url = server.url;
    settings.fetch_timeout = 1s;
    settings.fetch_transfer_limit = 60s;
    const RbnNodeCache cache(settings);
    const auto parsed = parse_node_list(NODE_LIST);
    const auto old = std::make_shared<const NodeCacheSnapshot>(make_utc_instant(2026, 1, 1), server.url,
                                                               parsed.record_count, parsed.nodes);
    const log::Capture capture;
    const auto after = cache.refresh(old, {}, make_utc_instant(2026, 12, 15));
    EXPECT_EQ(after, old);
    EXPECT_TRUE(folder.files().empty()) << folder.files().front();
    const auto warnings = capture.messages("velmaro.skimmer_nodes");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].starts_with("RBN-Knotenliste nicht erreichbar; Cache bleibt aktiv: ")) << warnings[0];
    EXPECT_NE(warnings[0].find(server.reason), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace velmaro
