// Downloads from URLs: the refusals made before any network use, and real fetches from a
// loopback HTTPS server with a certificate made for the test, reached under a pinned name.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "library/library_files.h"
#include "support/loopback_server.h"
#include "support/test_env.h"

namespace dm {
namespace {
namespace fs = std::filesystem;

// The name the test certificate is issued for. use() maps it to the server's port and chosen
// addresses through the resolve override, and URLs are built with it.
constexpr const char* kName = "files.example.test";

// A self-signed certificate for kName (its own authority), made once in the process.
class TestCertificate {
 public:
  // A function-local static, built on the first call and shared by every server in the process.
  // Its TempDir lives until exit, so the files stay in place.
  static const TestCertificate& get() {
    static TestCertificate cert;
    return cert;
  }
  fs::path cert() const { return dir_.path() / "cert.pem"; }
  fs::path key() const { return dir_.path() / "key.pem"; }

 private:
  // Makes a P-256 key and a certificate that is its own issuer, so naming this one file as the CA
  // file is enough to verify the server.
  TestCertificate() {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> x509(X509_new(), X509_free);
    if (!pkey || !x509) throw std::runtime_error("cannot make the test key");
    X509* c = x509.get();
    // The value 2 selects an X.509 v3 certificate, which the extensions below need.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    // Valid from an hour ago until two days ahead, so small clock differences cannot make it not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 2 * 24 * 3600);
    X509_set_pubkey(c, pkey.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kName), -1, -1, 0);
    // The issuer is the subject's own name: the certificate signs itself.
    X509_set_issuer_name(c, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
    const std::string san = std::string("DNS:") + kName;
    // The subject alternative name carries the DNS name that clients check. CA:TRUE and
    // keyCertSign let the same certificate act as the trusted authority.
    for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                                     {NID_basic_constraints, "critical,CA:TRUE"},
                                     {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      if (!ext) throw std::runtime_error("cannot make a certificate extension");
      X509_add_ext(c, ext, -1);
      // X509_add_ext adds a copy, so each built extension is freed after it is added.
      X509_EXTENSION_free(ext);
    }
    // Signs with its own key using SHA-256. A zero return means failure.
    if (X509_sign(c, pkey.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
    std::unique_ptr<FILE, int (*)(FILE*)> cert_file(std::fopen(cert().c_str(), "w"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> key_file(std::fopen(key().c_str(), "w"), std::fclose);
    // The key is written in PEM with no encryption, so the server can load it without a
    // passphrase.
    if (!cert_file || !key_file || PEM_write_X509(cert_file.get(), c) != 1 ||
        PEM_write_PrivateKey(key_file.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
      throw std::runtime_error("cannot write the test certificate");
  }
  test::TempDir dir_;
};

// A real TLS server on 127.0.0.1.
class TlsServer {
 public:
  // The order matters. Routes are set before binding, the listener runs on its own thread, and the
  // constructor waits for is_running so that no request can arrive before the server starts.
  explicit TlsServer(const std::function<void(httplib::SSLServer&)>& routes)
      : server_(TestCertificate::get().cert().c_str(), TestCertificate::get().key().c_str()) {
    // The logger runs for each request the server answers, so requests_ shows whether anything
    // reached it at all.
    server_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
    routes(server_);
    // Binds any free loopback port, and that port is then used in every URL.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsServer() {
    // stop() ends listen_after_bind on the other thread, which is what lets the join return.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "https://" + std::string(kName) + ":" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> requests_{0};
};

class UrlFetchTest : public test::AppFixture {
 protected:
  // Gives the host an environment with these fetch overrides (none: the real rules alone).
  void set_fetch_overrides(std::optional<UrlFetchOverrides> overrides) {
    // Copies the current environment and replaces only url_fetch.
    Environment env = environment();
    env.url_fetch = std::move(overrides);
    use_environment(std::move(env));
  }

  // Trusts the test certificate and pins the test name to `addresses`; 127.0.0.1 passes the
  // address rule only when `allow_loopback` says so.
  void use(const TlsServer& server, const std::string& addresses = "127.0.0.1", bool allow_loopback = true,
           std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    UrlFetchOverrides s;
    s.ca_file = TestCertificate::get().cert().string();
    // A resolve entry in name:port:addresses form. The addresses may be a comma list, which the
    // multi-address test uses.
    s.resolve = {std::string(kName) + ":" + std::to_string(server.port()) + ":" + addresses};
    if (allow_loopback) s.allowed_addresses = {"127.0.0.1"};
    s.timeout = timeout;
    set_fetch_overrides(s);
  }

  std::string fetch_error(const std::string& url) { return err("fetch_url_content", {{"url", url}}); }
  // A loopback port with nothing listening, used as a proxy that would fail any request sent
  // through it.
  static int closed_port() { return test::closed_loopback_port(); }
};

// ---------------------------------------------------------------- refused before any network use

TEST(UrlFetchRules, PrivateAndInternalHostsTable) {
  // The host is judged as written. localhost and the internal and local suffixes count in any case
  // and with a trailing dot. So do private, loopback, link-local, unspecified and broadcast IPv4
  // in the spellings listed, and the matching IPv6 ranges, IPv4-mapped forms included. Neighbours
  // just outside each range stay allowed, as do a bare local and names that only contain
  // localhost.
  const std::pair<const char*, bool> hosts[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"app.localhost", true},
      {"db.internal", true},
      {"metadata.google.internal.", true},
      {"printer.local", true},
      {"Printer.Local.", true},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.20.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"255.255.255.255", true},
      {"10.1.2.3.", true},
      {"2130706433", true},  // 127.0.0.1 in decimal
      {"0177.0.0.1", true},
      {"0x7f.1", true},
      {"127.1", true},
      {"012.1.2.3", true},
      {"::", true},
      {"::1", true},
      {"[::1]", true},
      {"[fd00::1]", true},
      {"fc00::5", true},
      {"fe80::1", true},
      {"[fe80::1%eth0]", true},
      {"febf::1", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:7f00:1]", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:192.168.0.1", true},
      {"example.com", false},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.169.0.1", false},
      {"169.255.0.1", false},
      {"8.8.8.8", false},
      {"11.0.0.1", false},
      {"[2001:db8::1]", false},
      {"fec0::1", false},
      {"::ffff:8.8.8.8", false},
      {"local", false},
      {"notlocalhost", false},
      {"localhost.example.com", false},
      {"internal.example", false},
      {"1e100.net", false},
  };
  for (const auto& [host, refused] : hosts) EXPECT_EQ(library::is_private_or_internal_host(host), refused) << host;
}

TEST(UrlFetchRules, ConnectedAddressesTable) {
  const std::pair<const char*, bool> addresses[] = {
      {"127.0.0.1", true},        {"10.0.0.8", true},        {"::1", true},
      {"::ffff:127.0.0.1", true}, {"fd12::1", true},         {"fe80::2", true},
      {"0.0.0.0", true},          {"192.168.7.7", true},     {"1.1.1.1", false},
      {"2606:4700::1", false},    {"::ffff:1.1.1.1", false}, {"172.32.0.1", false},
  };
  for (const auto& [address, refused] : addresses)
    EXPECT_EQ(library::is_private_or_internal_address(address), refused) << address;
}

TEST_F(UrlFetchTest, RefusalsBeforeAnyRequestShowTheHostAsWritten) {
  // Every case fails before any connection. http in any case, ftp, file and mailto share one
  // message. A URL that does not parse or has no host fails next, and only then is the host
  // judged. The refusal repeats the host as written, trailing dot and percent escapes included,
  // but leaves out user info and port.
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com/skill.md", "Only https:// URLs are allowed"},
      {"HTTP://example.com/", "Only https:// URLs are allowed"},
      {"ftp://example.com/x.md", "Only https:// URLs are allowed"},
      {"file:///etc/passwd", "Only https:// URLs are allowed"},
      {"mailto:someone@example.com", "Only https:// URLs are allowed"},
      {"https://", "URL has no host"},
      {"https://exa mple.com/", "invalid URL: Bad hostname"},
      {"https:exa mple", "invalid URL: Unsupported number of slashes following scheme"},
      {"no scheme at all", "invalid URL: Bad scheme"},
      {"https://printer.local/a.md", "refused to fetch private/internal host: printer.local"},
      {"https://printer.local./a.md", "refused to fetch private/internal host: printer.local."},
      {"https://10.1.2.3/a.md", "refused to fetch private/internal host: 10.1.2.3"},
      {"https://172.20.0.1/", "refused to fetch private/internal host: 172.20.0.1"},
      {"https://[::1]/", "refused to fetch private/internal host: [::1]"},
      {"https://[fd00::1]:8443/x", "refused to fetch private/internal host: [fd00::1]"},
      {"https://[::ffff:127.0.0.1]/", "refused to fetch private/internal host: [::ffff:127.0.0.1]"},
      {"https://2130706433/", "refused to fetch private/internal host: 2130706433"},
      {"https://0177.0.0.1/", "refused to fetch private/internal host: 0177.0.0.1"},
      {"https://0x7f.1/", "refused to fetch private/internal host: 0x7f.1"},
      {"https://user:pw@192.168.1.1:8443/x", "refused to fetch private/internal host: 192.168.1.1"},
      {"https://%6c%6fcalhost/", "refused to fetch private/internal host: %6c%6fcalhost"},
      {"https://LocalHost./", "refused to fetch private/internal host: LocalHost."},
  };
  for (const auto& [url, text] : cases) EXPECT_EQ(fetch_error(url), text) << url;
}

// ---------------------------------------------------------------- against a loopback HTTPS server

TEST_F(UrlFetchTest, FetchesTextWithTheProductUserAgent) {
  std::string user_agent, method;
  TlsServer server([&](httplib::SSLServer& s) {
    s.Get("/skills/a.md", [&](const httplib::Request& req, httplib::Response& res) {
      user_agent = req.get_header_value("User-Agent");
      method = req.method;
      res.set_content("---\nname: Remote\n---\nBody \xE2\x9C\x93\n", "text/markdown");
    });
  });
  use(server);
  // A proxy from the environment is not used: the address rule must see the real peer.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  // Both spellings are set, and both are removed right after the call so later tests do not see
  // them.
  setenv("https_proxy", dead_proxy.c_str(), 1);
  setenv("HTTPS_PROXY", dead_proxy.c_str(), 1);
  const Outcome fetched = call("fetch_url_content", {{"url", server.url("/skills/a.md")}});
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(fetched.value, "---\nname: Remote\n---\nBody \xE2\x9C\x93\n");
  EXPECT_EQ(method, "GET");
  EXPECT_EQ(user_agent, library::url_fetch_user_agent());
  // The agent is a name/version token, optionally followed by a parenthesised part starting with
  // +, and must equal what url_fetch_user_agent returns.
  EXPECT_TRUE(user_agent == "vellomar/0.2" || (user_agent.starts_with("vellomar/0.2 (+") && user_agent.ends_with(")")))
      << user_agent;
}

TEST_F(UrlFetchTest, ANameThatLeadsToAPrivateAddressIsRefusedBeforeConnecting) {
  TlsServer server([](httplib::SSLServer& s) {
    s.Get("/a.md", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  });
  // The name passes the rule on its face; the address it leads to does not.
  use(server, "127.0.0.1", /*allow_loopback=*/false);
  EXPECT_EQ(fetch_error(server.url("/a.md")),
            "refused to fetch private/internal host: files.example.test (resolves to 127.0.0.1)");
  // The same address in IPv4-mapped IPv6 form.
  use(server, "[::ffff:127.0.0.1]", /*allow_loopback=*/true);
  EXPECT_EQ(fetch_error(server.url("/a.md")),
            "refused to fetch private/internal host: files.example.test (resolves to ::ffff:127.0.0.1)");
  // No case so far reached the server, so each refusal came before connecting.
  EXPECT_EQ(server.requests(), 0);

  // Every address a name leads to is judged as it is tried: the private ones are never
  // connected to, and an allowed one among them still serves.
  use(server, "10.0.0.1,[::ffff:127.0.0.1],127.0.0.1", /*allow_loopback=*/true);
  EXPECT_EQ(ok("fetch_url_content", {{"url", server.url("/a.md")}}), "secret");
  EXPECT_EQ(server.requests(), 1);
  use(server, "10.0.0.1,192.168.0.1", /*allow_loopback=*/true);
  // When every address is refused, the error names the first one.
  EXPECT_EQ(fetch_error(server.url("/a.md")),
            "refused to fetch private/internal host: files.example.test (resolves to 10.0.0.1)");
}

TEST_F(UrlFetchTest, RedirectsAreNeverFollowed) {
  TlsServer target([](httplib::SSLServer& s) {
    s.Get("/elsewhere.md",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  });
  // A new server for each status, since its handler captures this turn's status by reference.
  for (int status : {301, 302, 303, 307, 308}) {
    TlsServer server([&](httplib::SSLServer& s) {
      s.Get("/a.md", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", target.url("/elsewhere.md"));
      });
    });
    use(server);
    // Each redirect status fails with the original URL and the status.
    EXPECT_EQ(fetch_error(server.url("/a.md")),
              fmt::format("refused to follow redirect from {} (status {})", server.url("/a.md"), status));
  }
  // The target server counted no requests, so no Location header was ever followed.
  EXPECT_EQ(target.requests(), 0);
}

TEST_F(UrlFetchTest, ErrorStatusesAndBodiesThatAreNotText) {
  TlsServer server([](httplib::SSLServer& s) {
    s.Get("/missing.md", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/broken.md", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    s.Get("/binary.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("PNG\x89\xFF\xFE", 6), "application/octet-stream");
    });
  });
  use(server);
  // A non-2xx status fails with the code and the URL, whatever the body holds.
  EXPECT_EQ(fetch_error(server.url("/missing.md")), "HTTP 404 from " + server.url("/missing.md"));
  EXPECT_EQ(fetch_error(server.url("/broken.md")), "HTTP 500 from " + server.url("/broken.md"));
  // A body that is not valid UTF-8 fails with this message even though the status is 200.
  EXPECT_EQ(fetch_error(server.url("/binary.md")), "response is not valid UTF-8 — not a markdown file?");
}

TEST_F(UrlFetchTest, TheSizeCapIsHeldWhileReading) {
  TlsServer server([](httplib::SSLServer& s) {
    s.Get("/exact.md", [](const httplib::Request&, httplib::Response& res) {
      // Exactly kUrlFetchCap bytes are accepted, and one byte more is refused.
      res.set_content(std::string(library::kUrlFetchCap, 'a'), "text/plain");
    });
    s.Get("/one-more.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(library::kUrlFetchCap + 1, 'a'), "text/plain");
    });
    s.Get("/three-mb.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3'000'000, 'a'), "text/plain");
    });
    // No declared length, and far more than the cap on offer: reading must stop at the cap.
    s.Get("/endless.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // The provider ends after about 64 MiB, so the test cannot hang even if the client kept
        // reading.
        if (offset > (64u << 20)) return false;
        const std::string chunk(64 << 10, 'b');
        return sink.write(chunk.data(), chunk.size());
      });
    });
  });
  use(server);
  EXPECT_EQ(ok("fetch_url_content", {{"url", server.url("/exact.md")}}).get<std::string>().size(),
            library::kUrlFetchCap);
  EXPECT_EQ(fetch_error(server.url("/one-more.md")), "response too large (2097153 bytes; cap is 2097152)");
  EXPECT_EQ(fetch_error(server.url("/three-mb.md")), "response too large (3000000 bytes; cap is 2097152)");
  // With a declared length the error gives the full size. The chunked body has none, so the client
  // stops at the cap and can only report that there was more.
  EXPECT_EQ(fetch_error(server.url("/endless.md")), "response too large (more than 2097152 bytes; cap is 2097152)");
}

TEST_F(UrlFetchTest, TransportFailures) {
  TlsServer server([](httplib::SSLServer& s) {
    s.Get("/slow.md", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      res.set_content("late", "text/plain");
    });
    s.Get("/a.md", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  });

  // A certificate nobody vouches for.
  UrlFetchOverrides untrusted;
  // Pins the name and allows loopback but sets no CA file, so the certificate the server presents
  // cannot be verified.
  untrusted.resolve = {std::string(kName) + ":" + std::to_string(server.port()) + ":127.0.0.1"};
  untrusted.allowed_addresses = {"127.0.0.1"};
  set_fetch_overrides(untrusted);
  std::string text = fetch_error(server.url("/a.md"));
  EXPECT_TRUE(text.starts_with("request failed: ")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;

  // The time limit covers the whole request.
  use(server, "127.0.0.1", true, std::chrono::milliseconds(300));
  text = fetch_error(server.url("/slow.md"));
  EXPECT_TRUE(text.starts_with("request failed: ")) << text;
  // The match on imed out accepts both Timed out and timed out.
  EXPECT_NE(text.find("imed out"), std::string::npos) << text;

  // Nothing listening.
  set_fetch_overrides(std::nullopt);
  UrlFetchOverrides closed;
  // Port 1 on loopback is expected to have nothing listening. Because the name is pinned and the
  // address allowed, only the connection itself can fail.
  closed.resolve = {std::string(kName) + ":1:127.0.0.1"};
  closed.allowed_addresses = {"127.0.0.1"};
  set_fetch_overrides(closed);
  text = fetch_error("https://" + std::string(kName) + ":1/a.md");
  // Transport failures start with request failed: and carry the client's own text, so only that
  // prefix is checked.
  EXPECT_TRUE(text.starts_with("request failed: ")) << text;
}

}  // namespace
}  // namespace dm
