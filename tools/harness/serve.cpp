#include "serve.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/json_text.h"
#include "app/outcome_text.h"
#include "harness_host.h"
#include "main/registry.h"
#include "main/setup.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/diagnostics.h"
#include "shell/updater_service.h"
#include "util/log.h"

namespace dm::harness {
namespace {

constexpr std::string_view kTarget = log::target::harness_serve;
constexpr const char* kCookie = "dunmarrow_token";
constexpr time_t kIdleLimitSeconds = 2;

std::string random_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source");
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  const auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
        return std::string(item.substr(name.size() + 1));
    }
  }
  return {};
}

// Subscribers of the event stream, each with its own queue of frames.
class EventHub {
 public:
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    bool closed = false;
  };

  std::shared_ptr<Subscriber> subscribe() {
    auto sub = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    if (closed_) sub->closed = true;
    subscribers_.push_back(sub);
    return sub;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(sub);
  }

  void publish(std::string_view name, const Json& payload) {
    std::string frame = "event: ";
    for (char c : name) frame += (c == '\n' || c == '\r') ? ' ' : c;  // a name never breaks the frame
    frame += "\ndata: " + dump_json(payload) + "\n\n";
    std::lock_guard lock(mutex_);
    for (auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      sub->frames.push_back(frame);
      sub->ready.notify_one();
    }
  }

  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      sub->closed = true;
      sub->ready.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

// One thread per connection, at most kMaxConnections at once (more wait for a free thread).
// A connection that sends nothing or stops half way through a request holds only its own
// thread until the read time limit closes it, and an event stream holds only its own, so
// neither ever delays a command call; the commands themselves run on the runtime's pools.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  static constexpr size_t kMaxConnections = 1024;

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(state_->mutex);
    if (state_->running >= kMaxConnections) {
      state_->waiting.push_back(std::move(fn));
      return;
    }
    ++state_->running;
    std::thread([state = state_, fn = std::move(fn)]() mutable { run(*state, std::move(fn)); }).detach();
  }

  // Waits for every connection to end (the server has stopped accepting).
  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  // Shared with the threads, which may still be letting go of it after shutdown returns.
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> waiting;
    size_t running = 0;
  };

  static void run(State& state, std::function<void()> fn) {
    while (fn) {
      fn();
      std::lock_guard lock(state.mutex);
      fn = nullptr;
      if (!state.waiting.empty()) {
        fn = std::move(state.waiting.front());
        state.waiting.pop_front();
      } else if (--state.running == 0) {
        state.idle.notify_all();
      }
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

void set_security_headers(httplib::Response& res, const std::string& csp) {
  res.set_header("Content-Security-Policy", csp);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

void serve_asset(const std::string& path, httplib::Response& res, const std::string& csp) {
  auto asset = shell::serve_asset_path(path);
  res.status = asset.status;
  set_security_headers(res, csp);
  res.set_content(std::move(asset.body), asset.content_type.c_str());
}

}  // namespace

int run_serve(int port, bool test_events) {
  // The signals that stop the server are taken by one thread; block them before any other
  // thread (the runtime's pools, the server's workers) exists.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The process environment is read once; the context and the host share it.
  const auto environment = std::make_shared<const Environment>(Environment::from_process());
  const shell::AppContext context = shell::generate_context(*environment);
  const std::string csp = context.csp_header();
  std::string token;
  try {
    token = random_token();
  } catch (const std::exception& e) {
    std::cerr << "serve: " << e.what() << '\n';
    return 1;
  }

  EventHub hub;
  HarnessHost host([&hub](std::string_view event, const Json& payload) { hub.publish(event, payload); });
  host.set_environment(environment);
  try {
    setup_app(host);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  // Only the updater's check is served here: the harness never replaces itself.
  shell::PlatformServices services(context, host);
  shell::UpdaterService updater(shell::UpdaterService::config_from(context), {});
  updater.register_with(services, host);
  shell::register_diagnostics(services, host, "the browser's (the interface is served over loopback HTTP)");
  shell::Bridge bridge(command_table(), host, &services);

  httplib::Server server;
  server.new_task_queue = [] { return new ConnectionThreads; };
  // A connection that sends nothing, or stops in the middle of a request, is closed after this.
  server.set_keep_alive_timeout(kIdleLimitSeconds);
  server.set_read_timeout(kIdleLimitSeconds, 0);
  // The library's default also sets SO_REUSEPORT, which would let a second process bind the same
  // port and take a share of the connections; only address reuse is wanted.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) {
    std::cerr << "serve: cannot listen on 127.0.0.1:" << port << '\n';
    return 1;
  }
  const std::string allowed_hosts[] = {"127.0.0.1:" + std::to_string(bound), "localhost:" + std::to_string(bound)};
  const std::string own_origins[] = {"http://" + allowed_hosts[0], "http://" + allowed_hosts[1]};

  // A command runs only with the token in its header: a page elsewhere can make the browser
  // send the cookie (a page on another loopback port is "same-site"), but it can never set
  // the header without knowing the token.
  auto header_token = [&token](const httplib::Request& req) {
    const std::string header = req.get_header_value("X-Dunmarrow-Token");
    return !header.empty() && same_text(header, token);
  };
  // The cookie is enough for what a browser loads without custom headers: the page's assets
  // and the event stream.
  auto cookie_token = [&token](const httplib::Request& req) {
    const std::string cookie = cookie_value(req, kCookie);
    return !cookie.empty() && same_text(cookie, token);
  };
  auto query_token = [&token](const httplib::Request& req) {
    return req.method == "GET" && req.path == "/" && req.has_param("token") &&
           same_text(req.get_param_value("token"), token);
  };
  // Whether the request comes from a page of another origin: an Origin other than the
  // server's own, or a browser's own word that the fetch is not same-origin.
  auto from_foreign_page = [&own_origins](const httplib::Request& req) {
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != own_origins[0] && origin != own_origins[1]) return true;
    }
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    return site == "same-site" || site == "cross-site";
  };

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&res](const char* text) {
      res.status = 403;
      res.set_content(text, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    };
    const std::string host_header = req.get_header_value("Host");
    if (host_header != allowed_hosts[0] && host_header != allowed_hosts[1]) return refuse("forbidden");
    if (from_foreign_page(req)) return refuse("requests from another origin are refused");
    const bool runs_something = req.method != "GET" && req.method != "HEAD";
    if (runs_something) {
      if (header_token(req)) return httplib::Server::HandlerResponse::Unhandled;
      return refuse("a valid token header is required");
    }
    if (header_token(req) || cookie_token(req) || query_token(req)) return httplib::Server::HandlerResponse::Unhandled;
    return refuse("a valid token is required");
  });

  server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    if (query_token(req))
      res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    serve_asset("/", res, csp);
  });

  server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::optional<std::string> argument_error;
    Payload payload;
    if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) {
      payload = Payload::from_json(Json::object());
    } else {
      std::string parse_error;
      if (const std::optional<Json> body = parse_json_text(req.body, parse_error))
        payload = shell::payload_from_args(&*body, name, argument_error);
      else
        argument_error = shell::invalid_json_text(name, parse_error);
    }
    Outcome outcome = Outcome::rejected("");
    if (argument_error) {
      outcome = Outcome::rejected(*argument_error);
    } else {
      std::promise<Outcome> done;
      auto future = done.get_future();
      bridge.call(name, std::move(payload), [&done](Outcome o) { done.set_value(std::move(o)); });
      outcome = future.get();
    }
    // The reply is assembled around the value's text as the dispatcher wrote it.
    std::string reply;
    if (outcome.ok) {
      with_outcome_json(outcome, [&reply](std::string_view value) {
        constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
        reply.reserve(kHead.size() + value.size() + 1);
        reply += kHead;
        reply += value;
        reply += '}';
      });
    } else {
      const Json error = outcome.value.is_string() ? outcome.value : Json(outcome_json(outcome));
      reply = "{\"ok\":false,\"error\":" + dump_json(error) + "}";
    }
    res.set_header("Cache-Control", "no-store");
    // Moved into the response rather than copied by set_content.
    res.body = std::move(reply);
    res.set_header("Content-Type", "application/json");
  });

  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto sub = hub.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            static constexpr std::string_view kHello = "retry: 1000\n: connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          std::unique_lock lock(sub->mutex);
          sub->ready.wait_for(lock, std::chrono::seconds(15), [&] { return sub->closed || !sub->frames.empty(); });
          if (sub->closed) {
            sink.done();
            return false;
          }
          if (sub->frames.empty()) {
            static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
            return sink.write(kKeepAlive.data(), kKeepAlive.size());
          }
          std::deque<std::string> frames;
          frames.swap(sub->frames);
          lock.unlock();
          for (const auto& frame : frames)
            if (!sink.write(frame.data(), frame.size())) return false;
          return true;
        },
        [&hub, sub](bool) { hub.unsubscribe(sub); });
  });

  if (test_events) {
    server.Post(R"(/emit/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
      Json payload = nullptr;
      if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
        std::string parse_error;
        std::optional<Json> body = parse_json_text(req.body, parse_error);
        if (!body) {
          res.status = 400;
          res.set_content(parse_error, "text/plain");
          return;
        }
        payload = std::move(*body);
      }
      host.emit(req.matches[1].str(), payload);
      res.status = 204;
    });
  }

  server.Get(R"(/.+)", [&](const httplib::Request& req, httplib::Response& res) { serve_asset(req.path, res, csp); });

  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stopping = true;
    log::info(kTarget, "stopping on signal {}", signal);
    hub.close_all();
    server.stop();
  });

  std::cout << "serving http://127.0.0.1:" << bound << "/?token=" << token << std::endl;
  const bool listened = server.listen_after_bind();
  // The loop ended without a signal (it failed): wake the signal thread so it can be joined.
  if (!stopping) ::kill(::getpid(), SIGTERM);
  stopper.join();
  hub.close_all();
  // Work still queued (an update check, say) finishes before the objects it uses go away.
  host.runtime().shutdown();
  return listened ? 0 : 1;
}

}  // namespace dm::harness
