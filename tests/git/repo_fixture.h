// Real git repositories made in a temporary folder, with commits scripted one by one: any
// subject, body, author and date, raw bytes included.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/process.h"

namespace dm::test {

struct ScriptedCommit {
  std::string subject;
  std::string body;  // empty for none
  std::string author = "Ada Lovelace";
  std::string email = "ada@example.org";
  std::string date = "2024-03-01T10:00:00+00:00";
};

class ScriptedRepo {
 public:
  // Makes `path` (and its parents) and runs "git init" there on branch main.
  explicit ScriptedRepo(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    git({"init", "-q", "-b", "main"});
  }

  const std::filesystem::path& path() const { return path_; }

  // Runs git in the repository with a fixed identity and no outside config; fails the test
  // when git fails. Returns standard output.
  std::string git(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> argv{"git", "-C", path_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.environment = environment();
    options.environment.insert(options.environment.end(), extra_env.begin(), extra_env.end());
    const ProcessResult r = run_process(argv, options);
    EXPECT_TRUE(r.succeeded()) << "git " << args.front() << ": " << r.err;
    return r.out;
  }

  // An empty commit with exactly this message, author and date (the message goes through a
  // file, so any byte reaches git unchanged). Returns the full hash.
  std::string commit(const ScriptedCommit& c) const {
    const auto message = path_ / ".git" / "scripted-message";
    {
      std::ofstream out(message, std::ios::binary | std::ios::trunc);
      out << c.subject;
      if (!c.body.empty()) out << "\n\n" << c.body;
      out << "\n";
    }
    git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-F", message.string()},
        {"GIT_AUTHOR_NAME=" + c.author, "GIT_AUTHOR_EMAIL=" + c.email, "GIT_AUTHOR_DATE=" + c.date,
         "GIT_COMMITTER_DATE=" + c.date});
    std::filesystem::remove(message);
    return head();
  }

  std::string commit(const std::string& subject) const {
    ScriptedCommit c;
    c.subject = subject;
    return commit(c);
  }

  // A commit object written byte for byte ("git commit" would re-encode bytes that are not
  // UTF-8), on top of HEAD; `headers` go between the committer line and the message.
  std::string commit_raw(const std::string& author_ident, const std::string& message,
                         const std::string& headers = "") const {
    const std::string tree = line(git({"hash-object", "-t", "tree", "/dev/null"}));
    const auto object = path_ / ".git" / "scripted-object";
    {
      std::ofstream out(object, std::ios::binary | std::ios::trunc);
      out << "tree " << tree << "\nparent " << head() << "\nauthor " << author_ident << "\ncommitter " << author_ident
          << "\n"
          << headers << "\n"
          << message;
    }
    const std::string hash = line(git({"hash-object", "-t", "commit", "-w", object.string()}));
    std::filesystem::remove(object);
    git({"update-ref", "HEAD", hash});
    return hash;
  }

  std::string head() const { return line(git({"rev-parse", "HEAD"})); }

  static std::string line(std::string out) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static std::vector<std::string> environment() {
    std::vector<std::string> env{"GIT_CONFIG_NOSYSTEM=1",
                                 "GIT_CONFIG_GLOBAL=/dev/null",
                                 "GIT_COMMITTER_NAME=Scripted Committer",
                                 "GIT_COMMITTER_EMAIL=committer@example.org",
                                 "LC_ALL=C",
                                 "TZ=UTC"};
    if (const char* p = std::getenv("PATH")) env.push_back(std::string("PATH=") + p);
    if (const char* h = std::getenv("HOME")) env.push_back(std::string("HOME=") + h);
    return env;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace dm::test
