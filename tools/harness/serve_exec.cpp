// `serve` in the plain harness: the process becomes dunmarrow-harness-serve, the executable beside
// this one that holds the HTTP server (see CMakeLists.txt for why it is apart), with the same
// arguments and the same process id, so whoever started the harness can stop it as before.
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "serve.h"

namespace dm::harness {

int run_serve(int port, bool test_events) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "cannot find the harness's own executable: " << ec.message() << '\n';
    return 1;
  }
  const std::string server = (self.parent_path() / "dunmarrow-harness-serve").string();
  std::vector<std::string> args = {server, "serve", "--port", std::to_string(port)};
  if (test_events) args.emplace_back("--test-events");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(server.c_str(), argv.data());
  std::cerr << "cannot start " << server << ": " << ::strerror(errno) << '\n';
  return 1;
}

}  // namespace dm::harness
