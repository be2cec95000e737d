// Rows of `pending_updates`: at most one per tracked record, holding the upstream version a
// check found and whether the user had edited the record since it was last taken in.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "github/coords.h"
#include "util/json.h"

namespace dm::github {

struct PendingUpdate {
  std::string id;
  std::string skill_id;
  std::string skill_name;
  std::string detected_at;
  std::string upstream_blob_sha;
  std::string upstream_raw_content;
  bool user_diverged = false;
  GitHubCoords coords;
};

void to_json(Json& j, const PendingUpdate& p);

// True when the texts differ once every "\r\n" is read as "\n".
bool content_differs_ignoring_crlf(std::string_view a, std::string_view b);

void touch_last_checked(db::Connection& c, std::string_view skill_id);
// None when there is no row or the record carries no coordinates; throws DbError
// ("Serialization error: {}" for coordinates that do not decode).
std::optional<PendingUpdate> get_pending_update(db::Connection& c, std::string_view skill_id);
// Inserts the row, or moves the existing one (its id kept) to the new upstream version.
void upsert_pending_update(db::Connection& c, std::string_view skill_id, std::string_view upstream_sha,
                           std::string_view upstream_text, bool diverged);
void delete_pending_update(db::Connection& c, std::string_view skill_id);
// Newest first; rows whose record has no readable coordinates are left out.
std::vector<PendingUpdate> list_pending_update_rows(db::Connection& c);

}  // namespace dm::github
