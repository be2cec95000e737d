// One transcript line: any bytes give events or nothing, never a crash or a read past the line.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "sessions/transcript_lines.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simdjson::dom::parser parser;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<dm::sessions::TranscriptEvent> events;
  const bool read = dm::sessions::gather_line_events(parser, line, false, events);
  if (!read) FUZZ_CHECK(events.empty());
  for (const auto& event : events) {
    FUZZ_CHECK(dm::is_valid_utf8(event.session_id));
    FUZZ_CHECK(dm::is_valid_utf8(event.text));
  }
  return 0;
}
