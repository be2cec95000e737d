// session_fixture --home DIR [--seed N] [--files N] [--bytes N] [--workspaces N]
//                 [--huge-line-mb N] [--now EPOCH] [--clean]
// Writes a generated transcript tree and Cursor stores into DIR, with DIR/expected.json.
#include <iostream>
#include <stdexcept>
#include <string>

#include "generator.h"

namespace {

using session_fixture::Options;

// Any unknown argument returns false, and the usage message follows. A missing value throws, and
// so does a number stoull or stoll rejects; main reports both as errors.
bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
      return argv[++i];
    };
    if (a == "--home")
      o.home = next();
    else if (a == "--seed")
      o.seed = std::stoull(next());
    else if (a == "--files")
      o.files = std::stoull(next());
    else if (a == "--bytes")
      o.bytes = std::stoull(next());
    else if (a == "--workspaces")
      o.workspaces = std::stoull(next());
    else if (a == "--huge-line-mb")
      o.huge_line_mb = std::stoull(next());
    else if (a == "--now")
      o.now = std::stoll(next());
    else if (a == "--clean")
      o.defects = false;
    else
      return false;
  }
  // --home is the only required option.
  return !o.home.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    // Bad usage exits with 2, a thrown error with 1. The returned counts are dropped, since
    // expected.json already holds them.
    if (!parse_args(argc, argv, o)) {
      std::cerr << "usage: session_fixture --home DIR [--seed N] [--files N] [--bytes N] [--workspaces N] "
                   "[--huge-line-mb N] [--now EPOCH] [--clean]\n";
      return 2;
    }
    session_fixture::generate(o);
  } catch (const std::exception& e) {
    std::cerr << "session_fixture: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
