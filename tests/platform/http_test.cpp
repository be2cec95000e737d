#include "platform/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/loopback_server.h"
#include "support/test_env.h"

namespace dm::http {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// A fake with the behaviours the client must cope with.
void routes(httplib::Server& s, LoopbackServer& self) {
  s.Get(R"(/status/(\d+))", [&self](const httplib::Request& req, httplib::Response& res) {
    self.record(req);
    res.status = std::stoi(req.matches[1]);
    if (res.status != 204) res.set_content("status body", "text/plain");
  });
  s.Post("/echo", [&self](const httplib::Request& req, httplib::Response& res) {
    self.record(req);
    res.status = 201;
    res.set_header("X-Seen-Length", std::to_string(req.body.size()));
    res.set_content(req.body, "application/json");
  });
  s.Get("/echo", [&self](const httplib::Request& req, httplib::Response& res) {
    self.record(req);
    res.set_content("echoed", "text/plain");
  });
  s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
  });
  // A large body streamed in pieces, so a capped reader can stop early.
  s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(64u << 20, "application/octet-stream",
                             [chunk = std::string(64u << 10, 'y')](size_t, size_t, httplib::DataSink& sink) {
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  s.Get("/slow-headers", [&self](const httplib::Request&, httplib::Response& res) {
    self.pause(3s);
    res.set_content("late", "text/plain");
  });
  // A few bytes, then nothing for a long while.
  s.Get("/stall", [&self](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&self](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("abc", 3);
      if (!self.pause(5s)) return false;
      sink.done();
      return true;
    });
  });
  s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
}

class HttpTest : public ::testing::Test {
 protected:
  LoopbackServer server{routes};
  Client client;

  Request get(const std::string& path) {
    Request r;
    r.url = server.base() + path;
    return r;
  }
};

TEST(HttpStatusLine, StandardPhrasesAndUnknownCodes) {
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {301, "301 Moved Permanently"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_line(code), text) << code;
}

TEST_F(HttpTest, ReturnsEveryStatusWithItsBody) {
  for (long code : {200L, 201L, 204L, 404L, 500L, 599L}) {
    Response r = client.send(get("/status/" + std::to_string(code)));
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.is_success(), code >= 200 && code <= 299) << code;
    if (code != 204) {
      EXPECT_EQ(r.body, "status body") << code;
      ASSERT_NE(r.header("content-type"), nullptr);
      EXPECT_EQ(*r.header("content-type"), "text/plain");
    }
  }
}

TEST_F(HttpTest, PostSendsExactlyTheBodyAndTheCallersHeaders) {
  Request r;
  r.method = "POST";
  r.url = server.base() + "/echo";
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::string(2u << 20, 'b') + R"({"k":"v"})";  // large enough that curl would ask "Expect:"
  Response resp = client.send(r);
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.body, r.body);

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, r.body);
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  for (const char* absent : {"Accept", "Expect", "Authorization", "User-Agent"})
    EXPECT_EQ(seen[0].headers.count(absent), 0u) << absent;
}

TEST_F(HttpTest, BodyIsHeldToTheCap) {
  struct Case {
    size_t body_size, cap;
    bool over;
  };
  for (const Case& c : {Case{1000, 1000, false}, Case{1000, 999, true}, Case{0, 0, false}, Case{10, 0, true}}) {
    Request r = get("/bytes/" + std::to_string(c.body_size));
    r.max_body_bytes = c.cap;
    Response resp = client.send(r);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body_over_cap, c.over) << c.body_size << "/" << c.cap;
    EXPECT_EQ(resp.body.size(), std::min(c.body_size, c.cap));
    ASSERT_TRUE(resp.declared_length.has_value());
    EXPECT_EQ(*resp.declared_length, c.body_size);
  }
}

TEST_F(HttpTest, CappedReadStopsEarlyOnAHugeBody) {
  Request r = get("/huge");
  r.max_body_bytes = 100000;
  Response resp = client.send(r);
  EXPECT_TRUE(resp.body_over_cap);
  EXPECT_EQ(resp.body.size(), 100000u);
  EXPECT_EQ(resp.declared_length.value_or(0), 64u << 20);
  // The same client still works for the next request (the aborted connection is not reused).
  EXPECT_EQ(client.send(get("/status/200")).status, 200);
}

TEST_F(HttpTest, BodyNotReadWhenNotWanted) {
  Request r = get("/bytes/5000");
  r.read_body = false;
  Response resp = client.send(r);
  EXPECT_EQ(resp.status, 200);
  EXPECT_TRUE(resp.body.empty());
}

TEST_F(HttpTest, TotalTimeoutEndsASlowExchange) {
  Request r = get("/slow-headers");
  r.total_timeout = 200ms;
  try {
    client.send(r);
    FAIL() << "no timeout";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  // A client-wide total applies when the request names none.
  Client bounded(200ms);
  EXPECT_THROW(bounded.send(get("/slow-headers")), TransportError);
}

TEST_F(HttpTest, StalledTransferIsAborted) {
  Request r = get("/stall");
  r.low_speed_time = 1s;  // the real limit is 60 s; the rule is the same
  try {
    client.send(r);
    FAIL() << "stall not detected";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find("too slow"), std::string::npos) << e.what();
  }
}

TEST_F(HttpTest, TransportFailuresThrow) {
  Request refused;
  refused.url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/";
  EXPECT_THROW(client.send(refused), TransportError);

  Request relative;
  relative.url = "/status/200";
  EXPECT_THROW(client.send(relative), TransportError);

  Request injected = get("/echo");
  injected.headers.push_back({"X-Note", "a\r\nAuthorization: Bearer stolen"});
  EXPECT_THROW(client.send(injected), TransportError);
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpTest, PeerVettingSeesTheConnectedAddress) {
  std::string seen_ip;
  Request r = get("/echo");
  r.vet_peer = [&](const std::string& ip, int port) {
    seen_ip = ip;
    return port != server.port();
  };
  EXPECT_THROW(client.send(r), TransportError);
  EXPECT_EQ(seen_ip, "127.0.0.1");
  EXPECT_TRUE(server.seen().empty());

  r.vet_peer = [](const std::string&, int) { return true; };
  EXPECT_EQ(client.send(r).status, 200);
}

TEST_F(HttpTest, CredentialsGoOnlyToTheirOwnOrigin) {
  const std::string base = server.base();
  const std::string other_port = "http://127.0.0.1:" + std::to_string(server.port() + 1);
  struct Case {
    std::string configured;
    std::string token;
    bool attached;
  };
  const Case cases[] = {
      {base, "tok", true},
      {base + "/api/", "tok", true},  // the path of the base does not matter
      {base, "", false},
      {other_port, "tok", false},
      {"http://localhost:" + std::to_string(server.port()), "tok", false},
      {"https://127.0.0.1:" + std::to_string(server.port()), "tok", false},
      {"not a url", "tok", false},
  };
  for (const auto& c : cases) {
    Request r = get("/echo");
    EXPECT_EQ(attach_bearer(r, c.token, c.configured), c.attached) << c.configured;
    client.send(r);
    const auto seen = server.seen().back();
    if (c.attached) {
      ASSERT_EQ(seen.headers.count("Authorization"), 1u) << c.configured;
      EXPECT_EQ(seen.headers.find("Authorization")->second, "Bearer tok");
    } else {
      EXPECT_EQ(seen.headers.count("Authorization"), 0u) << c.configured;
    }
  }

  Request keyed = get("/echo");
  EXPECT_TRUE(attach_credential(keyed, "x-api-key", "k-123", base));
  client.send(keyed);
  EXPECT_EQ(server.seen().back().headers.find("x-api-key")->second, "k-123");
}

TEST_F(HttpTest, RequestWithACredentialNeverFollowsRedirects) {
  Request plain = get("/redirect");
  plain.follow_redirects = true;
  Response followed = client.send(plain);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "echoed");

  Request with_token = get("/redirect");
  with_token.follow_redirects = true;
  ASSERT_TRUE(attach_bearer(with_token, "tok", server.base()));
  Response kept = client.send(with_token);
  EXPECT_EQ(kept.status, 302);
  ASSERT_NE(kept.header("location"), nullptr);

  Request unasked = get("/redirect");
  EXPECT_EQ(client.send(unasked).status, 302);
}

TEST_F(HttpTest, NothingOfARequestIsLogged) {
  test::LogCapture logs("trace");
  Request r;
  r.method = "POST";
  r.url = server.base() + "/echo";
  r.body = "body-text-7f3a";
  attach_bearer(r, "token-text-9c2e", server.base());
  client.send(r);
  Request bad = get("/echo");
  bad.total_timeout = 1ms;
  attach_bearer(bad, "token-text-9c2e", server.base());
  try {
    client.send(bad);
  } catch (const TransportError&) {
  }
  EXPECT_FALSE(logs.contains("token-text-9c2e"));
  EXPECT_FALSE(logs.contains("body-text-7f3a"));
}

TEST(HttpLoopback, RecognisesLoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"example.com", false},
      {"localhost.example.com", false},
      {"127.0.0.1.nip.io", false},
      {"", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST(HttpOrigin, ParsesSchemeHostAndPort) {
  auto o = parse_origin("HTTPS://Api.Example.COM/path?q=1");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (Origin{"https", "api.example.com", 443}));
  EXPECT_EQ(parse_origin("http://[::1]:8080/x"), (Origin{"http", "::1", 8080}));
  EXPECT_EQ(parse_origin("http://127.0.0.1"), (Origin{"http", "127.0.0.1", 80}));
  EXPECT_FALSE(parse_origin("ftp://example.com/"));
  EXPECT_FALSE(parse_origin("example.com/path"));
  EXPECT_FALSE(parse_origin(""));
}

TEST(ServiceBaseTest, LoopbackOverridesOnly) {
  static constexpr const char* kVar = "DUNMARROW_TEST_SERVICE_URL";
  const std::string real = "https://api.example.com";
  struct Case {
    const char* value;  // null: unset
    std::string expected;
    bool warns;
  };
  const Case cases[] = {
      {nullptr, real, false},
      {"", real, false},
      {"http://127.0.0.1:4567/", "http://127.0.0.1:4567", false},
      {"http://localhost:9/base//", "http://localhost:9/base", false},
      {"http://[::1]:8080", "http://[::1]:8080", false},
      {"https://evil.example.net", real, true},
      {"http://127.0.0.1.evil.example.net", real, true},
      {"http://user:pw-5d1e@10.1.2.3/", real, true},
      {"not a url", real, true},
  };
  for (const auto& c : cases) {
    test::LogCapture logs("warn");
    Environment env;
    if (c.value) env.settings.emplace(kVar, c.value);
    EXPECT_EQ(resolve_service_base(env, kVar, real + "/"), c.expected) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(logs.contains(kVar), c.warns) << (c.value ? c.value : "(unset)");
    EXPECT_FALSE(logs.contains("pw-5d1e"));
  }
}

}  // namespace
}  // namespace dm::http
