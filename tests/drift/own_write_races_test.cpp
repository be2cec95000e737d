// The application's own writes racing an outside writer, with the real watcher thread running:
// whatever the order, an outside text that stays on disk is shown by an open drift event, never
// taken into the row unseen.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "drift/drift_fixture.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// An outside edit longer than anything the files hold before it, so that written in place over
// the old bytes it replaces all of them.
std::string outside_text(const std::string& writer, int trial) {
  std::string text = fmt::format("# edited outside ({} {})\n", writer, trial);
  while (text.size() < 2048) text += "An outside line, written while the application writes too.\n";
  return text;
}

// An edit in place: the same file, its bytes overwritten by one write. A reader sees the old
// bytes or the new ones, never an emptied file (which a truncating writer stalled between its
// truncate and its write would show to whoever reads then).
void write_over(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

class OwnWritesRacingAnOutsideWriter : public test::DriftFixture {
 protected:
  // The open event of the item at `file`, if any.
  Json open_event_of(const fs::path& file) { return event_for(events(), fs::relative(file, web_).generic_string()); }

  std::string skill(const std::string& name, const std::string& platform) {
    return ok("create_skill", {{"name", name},
                               {"description", "Use when racing."},
                               {"body", "Write while someone else writes."},
                               {"platforms", Json::array({platform})},
                               {"triggers", Json::array()},
                               {"tags", Json::array()}})["id"]
        .get<std::string>();
  }
};

// Each writer writes a tracked file of its own folder per trial while an outside writer replaces
// the same file after a delay spread over the time the write takes (measured on one write of its
// own first), by a rename on even trials and in place on odd ones. Trials: a fault that shows in
// one race of five goes unseen in all sixteen of a writer with a chance under 3%.
TEST_F(OwnWritesRacingAnOutsideWriter, TheOutsideTextLeftOnDiskIsAlwaysShownByAnOpenEvent) {
  constexpr int kTrials = 16;
  constexpr int kLiftFillers = 12;
  const std::string racer = skill("racer", "claude");
  const std::string merged = skill("merged racer", "codex");
  struct Writer {
    std::string name;
    std::function<fs::path(int)> target;
    std::string initial;
    std::function<void(int)> write;
  };
  const std::vector<Writer> writers = {
      // The lifted CLAUDE.md comes first, so its row is accepted only after every filler.
      {"lift", [&](int i) { return web_ / fmt::format("lift-{}", i) / "CLAUDE.md"; }, "# before the lift\n",
       [&](int i) {
         Json items = Json::array({{{"rel_path", fmt::format("lift-{}/CLAUDE.md", i)}, {"content", "# lifted\n"}}});
         for (int k = 0; k < kLiftFillers; ++k)
           items.push_back({{"rel_path", fmt::format("lift-{}/more/f{}.md", i, k)}, {"content", "filler\n"}});
         ok("apply_lift", {{"items", items}, {"destProjectPath", web_.string()}});
       }},
      {"deploy of a file",
       [&](int i) { return web_ / fmt::format("file-{}", i) / ".claude" / "skills" / "racer" / "SKILL.md"; },
       "old racer\n",
       [&](int i) {
         ok("deploy_skill_to_path",
            {{"skillId", racer}, {"projectPath", (web_ / fmt::format("file-{}", i)).string()}, {"platform", "claude"}});
       }},
      {"deploy into a merged AGENTS.md", [&](int i) { return web_ / fmt::format("merge-{}", i) / "AGENTS.md"; },
       "# Agents\n\nKept by hand.\n",
       [&](int i) {
         const std::string project = ok("add_project", {{"name", fmt::format("merge-{}", i)},
                                                        {"path", (web_ / fmt::format("merge-{}", i)).string()},
                                                        {"platform", "codex"}})["id"];
         ok("deploy_skill", {{"skillId", merged}, {"projectId", project}});
       }},
      {"editor save", [&](int i) { return web_ / fmt::format("save-{}", i) / "CLAUDE.md"; }, "# before the save\n",
       [&](int i) {
         ok("write_artifact_content",
            {{"filePath", (web_ / fmt::format("save-{}", i) / "CLAUDE.md").string()}, {"content", "# saved\n"}});
       }},
  };

  // Every trial's file exists and is tracked, and the watcher watches its folder.
  std::vector<fs::path> files;
  for (const Writer& w : writers) {
    for (int i = 0; i <= kTrials; ++i) {  // the last one for the measured write
      write_file(w.target(i), w.initial);
      files.push_back(w.target(i));
    }
  }
  const fs::path probe = web_ / "probe" / "CLAUDE.md";
  write_file(probe, "# probe\n");
  files.push_back(probe);
  ok("start_drift_watcher");
  track(files);
  // The probe's folder was taken up with all the others when the watcher followed the inventory.
  ASSERT_TRUE(eventually([&] {
    write_file(probe, fmt::format("# probe {}\n", std::chrono::steady_clock::now().time_since_epoch().count()));
    return eventually([&] { return !open_event_of(probe).is_null(); }, std::chrono::milliseconds(600));
  }));

  struct Race {
    std::string writer;
    int trial;
    fs::path file;
    std::string outside;
  };
  std::vector<Race> races;
  for (const Writer& w : writers) {
    const auto began = std::chrono::steady_clock::now();
    w.write(kTrials);
    const auto spread = (std::chrono::steady_clock::now() - began) * 3 / 2;
    for (int i = 0; i < kTrials; ++i) {
      const fs::path file = w.target(i);
      const std::string outside = outside_text(w.name, i);
      const auto delay = spread * i / kTrials;
      std::atomic<bool> go{false};
      std::thread outsider([&, i] {
        while (!go.load()) std::this_thread::yield();
        std::this_thread::sleep_for(delay);
        if (i % 2 == 0) {
          save_by_rename(file, outside);
        } else {
          write_over(file, outside);
        }
      });
      go.store(true);
      w.write(i);
      outsider.join();
      races.push_back({w.name, i, file, outside});
    }
  }

  // Once the watcher has judged everything: each outside text still on disk has its event.
  std::vector<const Race*> unseen;
  const bool all_seen = eventually([&] {
    unseen.clear();
    for (const Race& r : races) {
      if (read_file(r.file) != r.outside) continue;
      const Json open = open_event_of(r.file);
      if (open.is_null() || open["new_hash"] != sha256_hex(r.outside)) unseen.push_back(&r);
    }
    return unseen.empty();
  });
  std::string report;
  for (const Race* r : unseen) {
    report += fmt::format("{} trial {}: the outside text is on disk, the open event is {}\n", r->writer, r->trial,
                          open_event_of(r->file).dump());
  }
  EXPECT_TRUE(all_seen) << report;
  // Against every writer the outside writer won some races: those are the cases checked.
  for (const Writer& w : writers) {
    const size_t stayed = std::count_if(races.begin(), races.end(), [&](const Race& r) {
      return r.writer == w.name && read_file(r.file) == r.outside;
    });
    EXPECT_GT(stayed, 0u) << w.name;
  }
}

}  // namespace
}  // namespace dm
