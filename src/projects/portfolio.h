// The portfolio: scanned project folders with a summary of their last scan, and a short
// todo list per project.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "projects/records.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::projects {

struct TodoStats {
  int32_t total = 0;
  int32_t done = 0;
};

struct PortfolioEntry {
  PortfolioProject project;
  TodoStats todo_stats;
};

void to_json(Json& j, const TodoStats& s);
void to_json(Json& j, const PortfolioEntry& p);

// Commands (synchronous). A project path must be absolute and not the file-system root,
// since every portfolio folder becomes a root of the path guard.
std::string save_scanned_project(AppState& state, const std::string& name, const std::string& path, bool has_git,
                                 const std::string& providers_json, int32_t total_artifacts,
                                 std::optional<int32_t> health_score);
std::vector<PortfolioProject> list_portfolio_projects(AppState& state);
// The project's todos, inventory rows and drift events go with it, in one transaction;
// an unknown id changes nothing.
bool delete_portfolio_project(AppState& state, const std::string& id);
void update_project_health(AppState& state, const std::string& path, int32_t score);
std::vector<PortfolioEntry> get_portfolio(AppState& state);

TodoItem add_todo(AppState& state, const std::string& project_id, const std::string& title,
                  std::optional<int32_t> priority);
bool toggle_todo(AppState& state, const std::string& id);
void update_todo(AppState& state, const std::string& id, const std::string& title);
bool delete_todo(AppState& state, const std::string& id);
std::vector<TodoItem> list_todos(AppState& state, const std::string& project_id);

void register_portfolio_commands(CommandTable& table);

}  // namespace dm::projects
