// A fake GitHub on loopback for tests and benchmarks: a real git repository in a folder, and
// two HTTP servers that speak the parts of GitHub's protocol the core uses -- the REST API
// (repository metadata, recursive trees, contents listings and file metadata) and the raw
// file host -- serving the repository as it stood at the last publish(). A test can step in
// front of any request (intercept) to play a fault.
#pragma once
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "util/git.h"

namespace dm::test {

// A git repository that tests change and commit.
class GitRepo {
 public:
  // The repository is created on the named branch, so HEAD carries the branch name that FakeGitHub
  // treats as its only ref.
  explicit GitRepo(std::filesystem::path dir, std::string branch = "main") : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    git({"init", "-q", "-b", branch});
  }

  const std::filesystem::path& dir() const { return dir_; }

  // Parent folders are created as needed, and an existing file is overwritten. Binary mode writes
  // content byte for byte.
  void write(const std::string& path, const std::string& content) {
    const auto target = dir_ / path;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }
  // This only deletes the working file. The next commit's add -A stages the deletion.
  void remove(const std::string& path) { std::filesystem::remove(dir_ / path); }

  // Commits everything; returns the new commit's hash.
  std::string commit(const std::string& message) {
    // add -A stages additions, changes and deletions. The author identity is given with -c so no
    // git configuration is needed. --allow-empty lets a commit with no changes still succeed.
    git({"add", "-A"});
    git({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "--allow-empty", "-m",
         message});
    return trim(git({"rev-parse", "HEAD"}));
  }

  // path -> (blob sha, content) of every file at HEAD.
  std::map<std::string, std::pair<std::string, std::string>> snapshot() const {
    std::map<std::string, std::pair<std::string, std::string>> out;
    // With -z, entries are NUL-separated and paths are not quoted, so paths with tabs or newlines
    // come through whole. --full-tree lists from the root.
    std::istringstream lines(git({"ls-tree", "-r", "-z", "--full-tree", "HEAD"}));
    std::string entry;
    while (std::getline(lines, entry, '\0')) {
      // "<mode> blob <sha>\t<path>"
      const auto tab = entry.find('\t');
      // An entry with no tab has no path and is skipped.
      if (tab == std::string::npos) continue;
      std::istringstream meta(entry.substr(0, tab));
      std::string mode, type, sha;
      meta >> mode >> type >> sha;
      // Only files are kept. Entries of any other type, such as a submodule commit, are dropped.
      if (type != "blob") continue;
      const std::string path = entry.substr(tab + 1);
      // Content is read from the working folder rather than from the blob. It equals HEAD's
      // content only when no writes have been made since the last commit.
      std::ifstream in(dir_ / path, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      out[path] = {sha, std::move(content)};
    }
    return out;
  }

 private:
  // Only trailing CR and LF are removed. Other whitespace is kept.
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // git runs in dir_ and returns its standard output. A failed command throws runtime_error with
  // git's failure text.
  std::string git(const std::vector<std::string>& args) const {
    const auto result = run_git(dir_, args);
    if (!result.succeeded()) throw std::runtime_error("git failed: " + git_failure_text(result));
    return result.out;
  }

  std::filesystem::path dir_;
};

// Two loopback servers share files_ and intercept_ under mutex_. Every route passes through admit,
// and a route then reads the published snapshot.
class FakeGitHub {
 public:
  using Intercept = std::function<bool(const httplib::Request&, httplib::Response&)>;

  // owner, repo and branch are the only names the routes accept. Any other owner, repository or
  // ref gets 404.
  struct Options {
    std::string owner = "acme";
    std::string repo = "tools";
    std::string branch = "main";
    // Set: the repository is private, and requests without "Bearer <token>" get 404.
    std::optional<std::string> private_token;
  };

  explicit FakeGitHub(GitRepo& repo) : FakeGitHub(repo, Options{}) {}
  // The servers are declared after the state their handlers use, so they are built last. publish
  // then fills files_ before the constructor returns.
  FakeGitHub(GitRepo& repo, Options options)
      : repo_(repo),
        options_(std::move(options)),
        api_([this](httplib::Server& s, LoopbackServer&) { api_routes(s); }),
        raw_([this](httplib::Server& s, LoopbackServer&) { raw_routes(s); }) {
    publish();
  }

  // Serves the repository's HEAD from now on.
  void publish() {
    // The snapshot runs git outside the lock and is swapped in under it, so a handler sees either
    // the old map or the new one, never a half-built one.
    auto files = repo_.snapshot();
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
  }

  std::string api_base() const { return api_.base(); }
  std::string raw_base() const { return raw_.base(); }
  std::string web_base() const { return raw_.base() + "/web"; }
  std::string repo_url() const { return fmt::format("https://github.com/{}/{}", options_.owner, options_.repo); }

  // at throws std::out_of_range for a path that is not in the last publish.
  std::string sha_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    return files_.at(path).first;
  }

  // Runs before every route of both servers; returning true means the response is final.
  void set_intercept(Intercept intercept) {
    std::lock_guard lock(mutex_);
    intercept_ = std::move(intercept);
  }

  // Requests are recorded in admit, per server.
  std::vector<SeenRequest> api_seen() { return api_.seen(); }
  std::vector<SeenRequest> raw_seen() { return raw_.seen(); }
  LoopbackServer& api_server() { return api_; }

 private:
  using Json = nlohmann::json;

  static void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
  }
  // The 404 body has the fields of GitHub's own not-found reply.
  static void not_found(httplib::Response& res) {
    send_json(res, 404, {{"message", "Not Found"}, {"documentation_url", "https://docs.github.com/rest"}});
  }

  // Common gate: record, intercept, repository name and privacy. False: answered already.
  bool admit(LoopbackServer& server, const httplib::Request& req, httplib::Response& res, const std::string& owner,
             const std::string& repo) {
    // The request is recorded before the intercept runs, so intercepted requests still show in
    // seen.
    server.record(req);
    // The intercept is copied under the lock and called without it. The lock is therefore not held
    // while the intercept runs, and an intercept may call members that take the lock.
    Intercept intercept;
    {
      std::lock_guard lock(mutex_);
      intercept = intercept_;
    }
    if (intercept && intercept(req, res)) return false;
    // Like GitHub with private repositories, a wrong name and a missing or wrong token both get
    // 404, not 401 or 403.
    if (owner != options_.owner || repo != options_.repo) {
      not_found(res);
      return false;
    }
    if (options_.private_token && req.get_header_value("Authorization") != "Bearer " + *options_.private_token) {
      not_found(res);
      return false;
    }
    return true;
  }

  // Only the branch name counts as a ref. A commit hash or any other name gets 404.
  bool known_ref(const std::string& ref) const { return ref == options_.branch; }

  // name is the last path segment, or the whole path when there is no slash. download_url uses the
  // owner/repo/ref/path form that raw_routes serves.
  Json file_item(const std::string& path, const std::string& sha, const std::string& ref) const {
    return {{"type", "file"},
            {"name", path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1)},
            {"path", path},
            {"sha", sha},
            {"download_url", fmt::format("{}/{}/{}/{}/{}", raw_.base(), options_.owner, options_.repo, ref, path)}};
  }

  // The direct children of `dir` ("" for the root): files and folders.
  Json listing(const std::string& dir, const std::string& ref) {
    std::lock_guard lock(mutex_);
    Json items = Json::array();
    // The map removes duplicate folders and sorts them. All files come first in path order, then
    // all folders.
    std::map<std::string, bool> folders;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (const auto& [path, file] : files_) {
      // The trailing slash in prefix keeps "ab/x" out of a listing of "a". For dir "src" and path
      // "src/lib/x.h", rest is "lib/x.h" and the folder becomes "src/lib".
      if (!path.starts_with(prefix)) continue;
      const std::string rest = path.substr(prefix.size());
      const auto slash = rest.find('/');
      if (slash == std::string::npos)
        items.push_back(file_item(path, file.first, ref));
      else
        folders[prefix + rest.substr(0, slash)] = true;
    }
    for (const auto& [folder, _] : folders) items.push_back({{"type", "dir"}, {"path", folder}});
    return items;
  }

  void api_routes(httplib::Server& s) {
    // Headers and body go out in separate writes: without this, Nagle's algorithm holds the body
    // back for the client's delayed acknowledgement on every request.
    s.set_tcp_nodelay(true);
    // httplib matches the whole path against each pattern, so this route takes only owner/repo
    // with nothing after it.
    s.Get(R"(/repos/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admit(api_, req, res, req.matches[1], req.matches[2])) return;
      send_json(res, 200, {{"full_name", options_.owner + "/" + options_.repo}, {"default_branch", options_.branch}});
    });
    // The recursive query is ignored. The tree is always the full flat list of files, with no
    // entries for folders, and is never truncated.
    s.Get(R"(/repos/([^/]+)/([^/]+)/git/trees/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admit(api_, req, res, req.matches[1], req.matches[2])) return;
      if (!known_ref(req.matches[3])) return not_found(res);
      Json tree = Json::array();
      {
        std::lock_guard lock(mutex_);
        for (const auto& [path, file] : files_) tree.push_back({{"path", path}, {"type", "blob"}, {"sha", file.first}});
      }
      send_json(res, 200, {{"sha", "root"}, {"tree", tree}, {"truncated", false}});
    });
    // ref must be given as a query parameter. A missing ref reads as empty text and gets 404.
    s.Get(R"(/repos/([^/]+)/([^/]+)/contents)", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admit(api_, req, res, req.matches[1], req.matches[2])) return;
      const std::string ref = req.get_param_value("ref");
      if (!known_ref(ref)) return not_found(res);
      send_json(res, 200, listing("", ref));
    });
    // A path naming a file returns one object. Otherwise the path is listed as a folder, and an
    // empty listing means 404.
    s.Get(R"(/repos/([^/]+)/([^/]+)/contents/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admit(api_, req, res, req.matches[1], req.matches[2])) return;
      const std::string ref = req.get_param_value("ref");
      const std::string path = req.matches[3];
      if (!known_ref(ref)) return not_found(res);
      std::optional<Json> item;
      {
        std::lock_guard lock(mutex_);
        if (auto it = files_.find(path); it != files_.end()) item = file_item(path, it->second.first, ref);
      }
      if (item) return send_json(res, 200, *item);
      Json items = listing(path, ref);
      if (items.empty()) return not_found(res);
      send_json(res, 200, items);
    });
  }

  void raw_routes(httplib::Server& s) {
    s.set_tcp_nodelay(true);
    // The pattern is owner/repo/ref/path, and content is always sent as text/plain whatever the
    // file holds.
    s.Get(R"(/([^/]+)/([^/]+)/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admit(raw_, req, res, req.matches[1], req.matches[2])) return;
      if (!known_ref(req.matches[3])) {
        res.status = 404;
        res.set_content("404: Not Found", "text/plain; charset=utf-8");
        return;
      }
      // The lock is held while the content is copied into the response.
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.matches[4]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("404: Not Found", "text/plain; charset=utf-8");
        return;
      }
      res.set_content(it->second.second, "text/plain; charset=utf-8");
    });
  }

  // This is a reference, so the GitRepo must outlive this object.
  GitRepo& repo_;
  Options options_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  Intercept intercept_;
  // Declared last, the servers are constructed after the state above and destroyed before it.
  LoopbackServer api_;
  LoopbackServer raw_;
};

}  // namespace dm::test
