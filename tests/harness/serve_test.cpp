// `dunmarrow-harness serve` as a real child process on a throwaway home, spoken to over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "shell/assets.h"
#include "support/loopback_server.h"
#include "support/test_env.h"
#include "util/json.h"

// Starts the harness in serve mode as a child process and checks its HTTP interface. The checks
// cover token, cookie, origin and host rules, the shape of command answers, the embedded assets,
// server-sent events, handling of idle and half-sent connections, and binding to loopback.
// ServeProcess spawns the child with its own HOME and data folder, then reads the first line of
// stdout to learn the port and token. Every later request uses that port and token, and stop (also
// called by the destructor) sends SIGTERM and records the exit code. RawSocket sends hand-written
// HTTP over a plain loopback socket, for cases the HTTP client cannot produce.
extern char** environ;

namespace dm {
namespace {

class ServeProcess {
 public:
  // The child inherits the test's environment, minus HOME, XDG_DATA_HOME and every variable
  // starting with DUNMARROW_UPDATER_. It then gets HOME and XDG_DATA_HOME under root, so each
  // ServeProcess has a separate data folder.
  explicit ServeProcess(const std::filesystem::path& root, std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(root / "home");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      if (var.rfind("HOME=", 0) == 0 || var.rfind("XDG_DATA_HOME=", 0) == 0 || var.rfind("DUNMARROW_UPDATER_", 0) == 0)
        continue;
      env.emplace_back(var);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    std::vector<std::string> args = {DUNMARROW_HARNESS_PATH, "serve"};
    args.insert(args.end(), extra.begin(), extra.end());

    // Only the child's stdout is captured, through a pipe. Its stderr and stdin stay the test's
    // own.
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child closes the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn with a full path does not search PATH. The envp built above replaces the
    // environment completely.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line names the address.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    first_line_ = line;
    // The first line must match exactly. Otherwise port_ stays 0 and token_ stays empty, which the
    // tests detect with ASSERT_GT on port().
    static const std::regex kLine(R"(^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$)");
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~ServeProcess() { stop(); }

  // Safe to call more than once: after the first call, pid_ is -1 and the stored status is
  // returned. A child that dies from the signal instead of exiting gives -1, so a result of 0
  // means the server handled SIGTERM and exited cleanly.
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // Each call returns a new client. The 10-second read timeout stops a stalled server from hanging
  // a test indefinitely.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  // The token header is what commands accept. The cookie alone is refused for them, as shown in
  // EveryRequestNeedsTheToken.
  httplib::Headers auth() const { return {{"X-Dunmarrow-Token", token_}}; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string first_line_;
  int port_ = 0;
  std::string token_;
};

class Serve : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// Every case below must get a 403 without any page content. The cases cover a missing or wrong
// token, the right token in the wrong place (query string for assets and commands, cookie alone
// for commands), a foreign or opaque Origin, a same-site fetch, a cross-site event stream and a
// foreign Host name.
TEST_F(Serve, EveryRequestNeedsTheToken) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  auto cli = serve.client();
  const httplib::Headers wrong = {{"X-Dunmarrow-Token", std::string(32, '0')}};
  const httplib::Headers wrong_cookie = {{"Cookie", "dunmarrow_token=" + std::string(32, 'a')}};

  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
  };
  const std::vector<Case> cases = {
      {"index, no token", [&] { return cli.Get("/"); }},
      {"index, wrong query token", [&] { return cli.Get("/?token=" + std::string(32, 'f')); }},
      {"asset, no token", [&] { return cli.Get("/index.html"); }},
      {"asset, token in the query", [&] { return cli.Get("/index.html?token=" + serve.token()); }},
      {"invoke, no token", [&] { return cli.Post("/invoke/list_skills", "{}", "application/json"); }},
      {"invoke, token in the query",
       [&] { return cli.Post("/invoke/list_skills?token=" + serve.token(), "{}", "application/json"); }},
      {"invoke, wrong header", [&] { return cli.Post("/invoke/list_skills", wrong, "{}", "application/json"); }},
      {"invoke, wrong cookie", [&] { return cli.Post("/invoke/list_skills", wrong_cookie, "{}", "application/json"); }},
      {"events, no token", [&] { return cli.Get("/events"); }},
      {"invoke, the cookie alone",
       [&] {
         const httplib::Headers cookie = {{"Cookie", "dunmarrow_token=" + serve.token()}};
         return cli.Post("/invoke/list_skills", cookie, "{}", "application/json");
       }},
      {"invoke, a page on another loopback port",
       [&] {
         httplib::Headers h = serve.auth();
         // Loopback on a different port is still a different origin, so it is refused even though
         // the header token is correct.
         h.emplace("Origin", "http://127.0.0.1:" + std::to_string(serve.port() + 1));
         return cli.Post("/invoke/list_skills", h, "{}", "application/json");
       }},
      {"invoke, an opaque origin",
       [&] {
         httplib::Headers h = serve.auth();
         h.emplace("Origin", "null");
         return cli.Post("/invoke/list_skills", h, "{}", "application/json");
       }},
      {"asset, a same-site page",
       [&] {
         httplib::Headers h = {{"Cookie", "dunmarrow_token=" + serve.token()}, {"Sec-Fetch-Site", "same-site"}};
         return cli.Get("/index.html", h);
       }},
      {"events, a cross-site page",
       [&] {
         httplib::Headers h = {{"Cookie", "dunmarrow_token=" + serve.token()},
                               {"Origin", "http://localhost:" + std::to_string(serve.port() + 1)}};
         return cli.Get("/events", h);
       }},
      {"another host name",
       [&] {
         httplib::Headers h = serve.auth();
         // A Host name other than the loopback address is refused even with the right token.
         h.emplace("Host", "rebound.example:" + std::to_string(serve.port()));
         return cli.Get("/index.html", h);
       }},
  };
  for (const auto& c : cases) {
    auto res = c.send();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    EXPECT_EQ(res->body.find("<html"), std::string::npos) << c.what;
  }
  EXPECT_EQ(serve.stop(), 0);
}

// The query token is accepted only at "/". The response carries the embedded index page, a CSP
// that forbids frames, and an HttpOnly, SameSite=Strict cookie whose value starts with the token.
TEST_F(Serve, TheTokenLinkSetsAStrictCookieThatOpensTheRest) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  auto cli = serve.client();
  auto page = cli.Get("/?token=" + serve.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, *shell::decompress_asset(*shell::find_embedded_asset("/index.html")));
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-src 'none'"), std::string::npos);
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind("dunmarrow_token=" + serve.token() + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  // The cookie opens what a browser loads without custom headers; a command needs the header,
  // and the page's own origin is accepted.
  const httplib::Headers with_cookie = {{"Cookie", "theme=dark; dunmarrow_token=" + serve.token()}};
  auto asset = cli.Get("/index.html", with_cookie);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  httplib::Headers own_page = serve.auth();
  own_page.emplace("Origin", "http://127.0.0.1:" + std::to_string(serve.port()));
  own_page.emplace("Sec-Fetch-Site", "same-origin");
  auto listed = cli.Post("/invoke/list_skills", own_page, "{}", "application/json");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(Json::parse(listed->body), Json::parse(R"({"ok":true,"value":[]})"));
  auto index = cli.Get("/", with_cookie);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  // Once the cookie is present, the index is served without setting it again.
  EXPECT_FALSE(index->has_header("Set-Cookie"));
}

// Every command answer is HTTP 200 with either {"ok":true,"value":...} or
// {"ok":false,"error":...}. Failures are reported in the body, not through the status code.
TEST_F(Serve, InvokeAnswersWithTheCoresResultsAndTexts) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  auto cli = serve.client();
  auto call = [&](const std::string& name, const std::string& body) {
    auto res = cli.Post("/invoke/" + name, serve.auth(), body, "application/json");
    EXPECT_TRUE(res) << name;
    if (!res) return Json();
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body);
  };

  const Json created = call("create_skill", R"({"name":"Served","description":"d","body":"b","platforms":["claude"],
                                               "triggers":[],"tags":[]})");
  ASSERT_EQ(created["ok"], true) << created;
  const std::string id = created["value"]["id"];
  const Json fetched = call("get_skill", Json{{"id", id}}.dump());
  EXPECT_EQ(fetched["value"]["name"], "Served");
  const Json listed = call("list_skills", "");  // an empty body is an empty argument object
  ASSERT_EQ(listed["ok"], true) << listed;
  ASSERT_EQ(listed["value"].size(), 1u);
  EXPECT_EQ(listed["value"][0]["id"], id);

  struct Case {
    std::string name, body;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"nope", "{}", Json{{"ok", false}, {"error", "Command nope not found"}}},
      {"get_skill", "{}",
       Json{{"ok", false},
            {"error", "invalid args `id` for command `get_skill`: command get_skill missing required key id"}}},
      {"get_skill", "[1,2]",
       Json{{"ok", false},
            {"error",
             "invalid args `id` for command `get_skill`: command get_skill expected a value for key id but the IPC "
             "call used a bytes payload"}}},
      {"get_skill", "{\"id\":",
       Json{{"ok", false},
            {"error",
             "invalid JSON arguments for command `get_skill`: parse error at line 1, column 7: syntax error while "
             "parsing value - unexpected end of input; expected '[', '{', or a literal"}}},
      {"get_skill", R"({"id":1e999999})",
       Json{{"ok", false},
            {"error", "invalid JSON arguments for command `get_skill`: number overflow parsing '1e999999'"}}},
      {"dismiss_check",
       R"({"projectPath":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"ruleId":"x"})",
       Json{{"ok", false},
            {"error",
             "invalid JSON arguments for command `dismiss_check`: arrays and objects nest deeper than 256 levels"}}},
      {"shell:updater_check", "{}", Json{{"ok", false}, {"error", "no update source is configured"}}},
      {"shell:dialog_open", "{}", Json{{"ok", false}, {"error", "Command shell:dialog_open not found"}}},
      {"shell:updater_install", "{}", Json{{"ok", false}, {"error", "Command shell:updater_install not found"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.body), c.expected) << c.name << " " << c.body.substr(0, 60);
  EXPECT_EQ(call("list_skills", "")["ok"], true);  // still serving after all of them
}

// Each embedded asset must be served at its own path, with its own content type and its
// decompressed bytes. Paths that try to escape, even when percent-encoded or written with
// backslashes, must get 400 or 404 and no file contents.
TEST_F(Serve, ServesTheEmbeddedAssetsAndNothingElse) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  auto cli = serve.client();
  for (const auto& asset : shell::embedded_assets()) {
    auto res = cli.Get(std::string(asset.path), serve.auth());
    ASSERT_TRUE(res) << asset.path;
    EXPECT_EQ(res->status, 200) << asset.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), asset.content_type);
    EXPECT_EQ(res->body, *shell::decompress_asset(asset)) << asset.path;
  }
  for (const char* path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                           "/assets/..%5c..%5cetc%5cpasswd", "/etc/passwd", "/vellomar.db", "/assets/"}) {
    auto res = cli.Get(path, serve.auth());
    ASSERT_TRUE(res) << path;
    EXPECT_TRUE(res->status == 400 || res->status == 404) << path << " " << res->status;
    // No body may contain "root:", which would indicate that a system file was read.
    EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
  }
}

TEST_F(Serve, EventsStreamAsServerSentEvents) {
  // --test-events enables the /emit endpoint, which TestEventsAreOffOrdinarily shows is otherwise
  // absent.
  ServeProcess serve(dir_.path(), {"--test-events"});
  ASSERT_GT(serve.port(), 0) << serve.first_line();

  std::mutex mutex;
  std::string received;
  std::atomic<bool> done{false};
  std::string content_type;
  // The stream is read on its own thread, because Get blocks for as long as the stream stays open.
  // Both callbacks write under the mutex, and the main thread reads under it.
  std::thread reader([&] {
    auto cli = serve.client();
    cli.Get(
        "/events", serve.auth(),
        [&](const httplib::Response& res) {
          std::lock_guard lock(mutex);
          content_type = res.get_header_value("Content-Type");
          return true;
        },
        [&](const char* data, size_t length) {
          std::lock_guard lock(mutex);
          received.append(data, length);
          // Returning false after done is set makes the client stop reading at the next chunk.
          return !done.load();
        });
  });
  // Polls every 10 ms, up to 1000 times, giving about 10 seconds for the text to arrive.
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (received.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The ": connected" comment line shows that the stream is open, so events emitted from now on
  // will reach this reader.
  ASSERT_TRUE(wait_for(": connected"));
  auto cli = serve.client();
  // The event name contains slashes, so they are percent-encoded in the path. The frame expected
  // below shows them decoded.
  auto emitted = cli.Post("/emit/vellomar:%2F%2Fupdates-available", serve.auth(), R"({"count":1})", "application/json");
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->status, 204);
  auto progress =
      cli.Post("/emit/session:ingest_progress", serve.auth(), R"({"done":true,"text":"a\nb"})", "application/json");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(wait_for("event: vellomar://updates-available\ndata: {\"count\":1}\n\n"));
  // The newline inside the data must stay JSON-escaped, so that each event's data fits on a single
  // "data:" line.
  EXPECT_TRUE(wait_for("event: session:ingest_progress\ndata: {\"done\":true,\"text\":\"a\\nb\"}\n\n"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(content_type.rfind("text/event-stream", 0), 0u) << content_type;
  }
  // done is set before stop, so the reader returns false on any chunk that arrives after this
  // point.
  done = true;
  // The stream ends when the server stops, whatever the reader is doing.
  EXPECT_EQ(serve.stop(), 0);
  // The join returns only because stopping the server closed the stream.
  reader.join();
}

// A raw loopback connection to the server, closed when it goes.
class RawSocket {
 public:
  // SOCK_CLOEXEC keeps the descriptor out of any child started later. A failure to create the
  // socket or to connect throws before fd_ is used.
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
  }
  ~RawSocket() { ::close(fd_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  void send_text(std::string_view text) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. The
    // whole text must go out in one send.
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  // Reads until `text` has arrived; false after `ms` without it.
  bool read_until(std::string_view text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Data received earlier counts too, so text that arrived during an earlier call is found at
    // once.
    while (received_.find(text) == std::string::npos) {
      if (read_some(end) <= 0) return false;
    }
    return true;
  }
  // Whether the server closes the connection within `ms` (what it sends meanwhile is kept).
  bool closed_within(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      // Data that arrives before the close is appended and reading continues. A timeout, reported
      // as -1, ends the wait with false.
      const ssize_t n = read_some(end);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  // Bytes read (0: closed by the peer; -1: the time ran out).
  ssize_t read_some(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A deadline that has already passed reports a timeout without polling.
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    // A poll error is also reported as -1, the same as a timeout.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return 0;  // reset by the peer counts as closed
    // Everything received is kept in received_, which read_until searches across calls.
    received_.append(buf, static_cast<size_t>(n));
    return n;
  }

  int fd_;
  std::string received_;
};

// One connection sends nothing at all. The other sends a request line and a Host header but never
// the blank line that ends the headers. The server must close both within eight seconds.
TEST_F(Serve, IdleAndHalfSentConnectionsAreClosedSoon) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  RawSocket silent(serve.port());
  RawSocket half(serve.port());
  half.send_text("POST /invoke/list_skills HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n");
  // Both are closed well before a minute; the limit is a few seconds.
  EXPECT_TRUE(silent.closed_within(8000));
  EXPECT_TRUE(half.closed_within(8000));
}

// 200 idle sockets and 40 open event streams are held while an invoke must still be answered
// within ten seconds. The answer time is recorded as a test property.
TEST_F(Serve, CommandsAreAnsweredWhileManySocketsIdleAndStreamsAreOpen) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  std::vector<std::unique_ptr<RawSocket>> idle, streams;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawSocket>(serve.port()));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<RawSocket>(serve.port()));
    streams.back()->send_text("GET /events HTTP/1.1\r\n" + host + "X-Dunmarrow-Token: " + serve.token() + "\r\n\r\n");
  }
  // Every stream must be confirmed open before the call is sent, so the call competes with live
  // streams and not with connections that are still being set up.
  for (auto& s : streams) ASSERT_TRUE(s->read_until(": connected", 20000));

  // A generous bound for a loaded machine: with the workers held, no answer ever comes.
  RawSocket call(serve.port());
  const auto start = std::chrono::steady_clock::now();
  // Content-Length 2 matches the two-byte body "{}", so the request is complete.
  call.send_text("POST /invoke/list_skills HTTP/1.1\r\n" + host + "X-Dunmarrow-Token: " + serve.token() +
                 "\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_TRUE(call.read_until("{\"ok\":true,\"value\":[]}", 10000));
  RecordProperty(
      "answer_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  EXPECT_EQ(serve.stop(), 0);
}

TEST_F(Serve, TestEventsAreOffOrdinarily) {
  ServeProcess serve(dir_.path());
  ASSERT_GT(serve.port(), 0) << serve.first_line();
  auto res = serve.client().Post("/emit/x", serve.auth(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(Serve, ListensOnLoopbackOnlyAtTheChosenPort) {
  // The chosen port comes from closed_loopback_port, so the server binds to a known number instead
  // of picking its own.
  const int port = test::closed_loopback_port();
  ServeProcess serve(dir_.path(), {"--port", std::to_string(port)});
  ASSERT_EQ(serve.port(), port) << serve.first_line();
  // The listening socket in the kernel's table: local address 127.0.0.1, state LISTEN (0A).
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::vector<std::string> listening;
  char hex_port[8];
  // /proc/net/tcp shows ports as four uppercase hex digits. For example, port 8080 appears as
  // 1F90.
  std::snprintf(hex_port, sizeof hex_port, "%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // Each row lists a slot, a local "ADDR:PORT" in hex, a remote address and a state. Only
    // listening rows on the chosen port are collected.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hex_port) listening.push_back(local);
  }
  // Exactly one listener is expected, bound to the loopback address, which the kernel prints as
  // 0100007F on this host. A bind to all addresses would show up as 00000000 instead.
  EXPECT_EQ(listening, std::vector<std::string>{std::string("0100007F:") + hex_port});

  // A second server on the same port, with its own data folder, cannot bind. It prints no serving
  // line, so its port stays 0, and it exits with 1.
  ServeProcess clash(dir_.path() / "second", {"--port", std::to_string(port)});
  EXPECT_EQ(clash.port(), 0);
  EXPECT_EQ(clash.stop(), 1);
}

}  // namespace
}  // namespace dm
