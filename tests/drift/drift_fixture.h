// A tracked web repository for the drift tests: saved in the portfolio, scanned and stored in
// the inventory, with helpers that edit its files the way editors and git do and that wait
// for the database to show a result.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "projects/project_fixture.h"
#include "support/test_env.h"

namespace dm::test {

class DriftFixture : public WebProjectFixture {
 protected:
  void SetUp() override {
    WebProjectFixture::SetUp();
    project_id_ = save_web("web");
    ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  }
  void TearDown() override {
    call("stop_drift_watcher");
    WebProjectFixture::TearDown();
  }

  Json events(bool only_unresolved = true) {
    return ok("get_drift_events", {{"projectId", project_id_}, {"onlyUnresolved", only_unresolved}});
  }
  Json item(const std::string& rel) {
    for (const auto& i : ok("list_inventory", {{"projectId", project_id_}}))
      if (i["rel_path"] == rel) return i;
    ADD_FAILURE() << "no inventory item " << rel;
    return Json();
  }
  std::string item_id(const std::string& rel) { return item(rel)["id"].get<std::string>(); }
  static Json event_for(const Json& list, const std::string& rel) {
    for (const auto& e : list)
      if (e["rel_path"] == rel) return e;
    return Json();
  }

  // Polls until `done` holds, failing the test after the deadline; never a fixed sleep.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits until an open event for `rel` is recorded and answers it.
  Json await_event(const std::string& rel) {
    Json found;
    EXPECT_TRUE(eventually([&] {
      found = event_for(events(), rel);
      return !found.is_null();
    })) << "no drift event for "
        << rel;
    return found;
  }

  // A save the way editors and our own writer do it: a temporary file renamed over the name.
  void save_by_rename(const std::filesystem::path& path, std::string_view text) {
    const auto tmp = path.parent_path() / ("." + path.filename().string() + ".swp");
    write_file(tmp, text);
    std::filesystem::rename(tmp, path);
  }

  // Tracks `files` (which exist) besides what the scan of the project finds.
  void track(const std::vector<std::filesystem::path>& files) {
    Json scan = scan_web();
    Json& artifacts = scan["providers"][0]["artifacts"];
    const Json like = artifacts[0];
    for (const auto& file : files) {
      Json artifact = like;
      artifact["file_path"] = file.string();
      artifact["name"] = file.filename().string();
      artifact["confidence"] = 0.95;  // found by its name: tracked from the start
      artifacts.push_back(std::move(artifact));
    }
    ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan}});
  }

  // A boilerplate holding the Copilot instructions file `kBoilerplateCopilotText`, and its copy
  // over the web project, replacing the files it holds.
  static constexpr std::string_view kBoilerplateCopilotText = "# Copilot from the boilerplate\n";
  std::filesystem::path make_boilerplate() {
    const std::filesystem::path boilerplate = temp_.path() / "boilerplate";
    write_file(boilerplate / ".github" / "copilot-instructions.md", kBoilerplateCopilotText);
    return boilerplate;
  }
  void copy_boilerplate_over_web(const std::filesystem::path& boilerplate) {
    ok("create_project_from_boilerplate", {{"req",
                                            {{"boilerplate_path", boilerplate.string()},
                                             {"dest_path", web_.string()},
                                             {"project_name", "web"},
                                             {"artifact_ids", Json::array()},
                                             {"platforms", Json::array()},
                                             {"overwrite", true}}}});
  }

  std::string project_id_;
};

}  // namespace dm::test
