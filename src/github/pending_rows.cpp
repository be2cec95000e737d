/*
 * Reads and writes the pending_updates table, joining each row to its skill for the name and the
 * stored GitHub coordinates. The shared SELECT in kPendingColumns fixes the column order that
 * map_pending_row reads by index, so the two must change together. A row whose skill has no
 * coordinates is dropped. The listing also drops rows whose coordinates fail to decode, while a
 * single lookup lets that error surface. The upsert keys on skill_id, so each skill has one row at
 * most.
 */
#include "github/pending_rows.h"

#include "util/errors.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm::github {
namespace {

constexpr std::string_view kPendingColumns =
    "SELECT pu.id, pu.skill_id, s.name, pu.detected_at, pu.upstream_blob_sha, pu.upstream_raw_content, "
    "pu.user_diverged, s.github_coords_json FROM pending_updates pu JOIN skills s ON s.id = pu.skill_id";

// The row's coordinates: none for NULL or empty text; throws DbError when they do not decode.
std::optional<PendingUpdate> map_pending_row(const db::Statement& row) {
  // Checked first, so a record without coordinates yields none before any other column is read.
  const auto coords_text = row.optional_text(7);
  if (!coords_text || coords_text->empty()) return std::nullopt;
  PendingUpdate p;
  p.id = row.text(0);
  p.skill_id = row.text(1);
  p.skill_name = row.text(2);
  p.detected_at = row.text(3);
  p.upstream_blob_sha = row.text(4);
  p.upstream_raw_content = row.text(5);
  p.user_diverged = row.flag(6);
  p.coords = parse_github_coords(*coords_text);
  return p;
}

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '\r' is dropped only when a '\n' follows it, so a lone '\r' survives: "a\r\nb" becomes
    // "a\nb", while "a\rb" stays as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

void to_json(Json& j, const PendingUpdate& p) {
  j = Json::object();
  j["id"] = p.id;
  j["skill_id"] = p.skill_id;
  j["skill_name"] = p.skill_name;
  j["detected_at"] = p.detected_at;
  j["upstream_blob_sha"] = p.upstream_blob_sha;
  j["upstream_raw_content"] = p.upstream_raw_content;
  j["user_diverged"] = p.user_diverged;
  j["coords"] = p.coords;
}

bool content_differs_ignoring_crlf(std::string_view a, std::string_view b) {
  // Fast path: identical texts skip building two normalized copies.
  if (a == b) return false;
  return normalize_crlf(a) != normalize_crlf(b);
}

void touch_last_checked(db::Connection& c, std::string_view skill_id) {
  c.prepare("UPDATE skills SET last_checked_at = ?1 WHERE id = ?2").bind_all(now_rfc3339(), skill_id).execute();
}

std::optional<PendingUpdate> get_pending_update(db::Connection& c, std::string_view skill_id) {
  auto stmt = c.prepare(std::string(kPendingColumns) + " WHERE pu.skill_id = ?1");
  stmt.bind(1, skill_id);
  if (!stmt.step()) return std::nullopt;
  return map_pending_row(stmt);
}

void upsert_pending_update(db::Connection& c, std::string_view skill_id, std::string_view upstream_sha,
                           std::string_view upstream_text, bool diverged) {
  // On conflict the fresh uuid exists only in excluded and id is not in the SET list, so the row
  // keeps its id; detected_at is refreshed, which moves the row to the top of the newest-first
  // list.
  c.prepare(
       "INSERT INTO pending_updates (id, skill_id, detected_at, upstream_blob_sha, upstream_raw_content, "
       "user_diverged) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(skill_id) DO UPDATE SET detected_at = "
       "excluded.detected_at, upstream_blob_sha = excluded.upstream_blob_sha, upstream_raw_content = "
       "excluded.upstream_raw_content, user_diverged = excluded.user_diverged")
      .bind_all(uuid_v4(), skill_id, now_rfc3339(), upstream_sha, upstream_text, diverged)
      .execute();
}

void delete_pending_update(db::Connection& c, std::string_view skill_id) {
  c.prepare("DELETE FROM pending_updates WHERE skill_id = ?1").bind(1, skill_id).execute();
}

std::vector<PendingUpdate> list_pending_update_rows(db::Connection& c) {
  auto stmt = c.prepare(std::string(kPendingColumns) + " ORDER BY pu.detected_at DESC");
  std::vector<PendingUpdate> out;
  while (stmt.step()) {
    try {
      if (auto p = map_pending_row(stmt)) out.push_back(std::move(*p));
    } catch (const DbError& e) {
      // Only serialization errors, raised for coordinates that do not decode, are swallowed; any
      // other database error aborts the whole listing.
      if (e.kind() != DbError::Kind::SerializationError) throw;
    }
  }
  return out;
}

}  // namespace dm::github
