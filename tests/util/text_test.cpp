#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "util/frontmatter.h"
#include "util/sha256.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm {
namespace {

TEST(Uuid, RandomIdsAreVersion4LowerCase) {
  const std::string a = uuid_v4(), b = uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
}

// Ids come from a per-thread pool of random bytes: across many refills and threads none repeats,
// and a forked child never hands out the ids its parent hands out next.
TEST(Uuid, RandomIdsNeverRepeatAcrossThreadsAndForks) {
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& ids : made) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < kPerThread; ++i) ids.push_back(uuid_v4());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), made.size() * kPerThread);

  uuid_v4();  // the pool holds unused bytes when the process forks
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string ids;
    for (int i = 0; i < 8; ++i) ids += uuid_v4();
    const bool sent = ::write(pipe_fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string from_child(8 * 36, '\0');
  ASSERT_EQ(::read(pipe_fds[0], from_child.data(), from_child.size()), static_cast<ssize_t>(from_child.size()));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int i = 0; i < 8; ++i) {
    const std::string parent = uuid_v4();
    EXPECT_EQ(from_child.find(parent), std::string::npos) << parent;
  }
}

TEST(Uuid, NameBasedIdsAreStableInTheUrlNamespace) {
  // Known answer: the name-based SHA-1 UUID of "http://example.com" in the URL namespace.
  EXPECT_EQ(uuid_v5_url("http://example.com"), "8c9ddcb0-8084-5a7f-a988-1095ab18b5df");
  EXPECT_EQ(uuid_v5_url("/tmp/a/SKILL.md"), uuid_v5_url("/tmp/a/SKILL.md"));
  EXPECT_NE(uuid_v5_url("/tmp/a/SKILL.md"), uuid_v5_url("/tmp/b/SKILL.md"));
}

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 streamed;
  streamed.update("a");
  streamed.update("bc");
  EXPECT_EQ(streamed.hex_digest(), sha256_hex("abc"));
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    // ASCII is passed over eight bytes at a time: each case at every offset from such a step,
    // and with ASCII after it, is judged the same.
    for (size_t pad = 0; pad <= 9; ++pad) {
      const std::string padded = std::string(pad, 'x') + c.in + std::string(17 - pad, 'y');
      EXPECT_EQ(is_valid_utf8(padded), c.in == c.out) << "offset " << pad << ": " << c.in;
    }
  }
}

TEST(Frontmatter, OnlyWholeFenceLinesDelimitTheBlock) {
  const struct {
    const char* text;
    size_t pieces;
    const char* block;
    const char* body;  // strip_frontmatter
  } cases[] = {
      {"---\nname: a\n---\nBody", 3, "name: a\n", "Body"},
      {"---\r\nname: a\r\n---\r\n\n  word  \n", 3, "name: a\r\n", "word"},
      {"---\n---\n", 3, "", ""},
      {"no frontmatter --- here", 1, "", "no frontmatter --- here"},
      {"---\nname: a\nbody without closing fence\n", 1, "", "---\nname: a\nbody without closing fence\n"},
      {"intro\n---\nname: a\n---\n", 1, "", "intro\n---\nname: a\n---\n"},
      // A horizontal rule or table separator inside the block is not a fence.
      {"---\nname: a --- b\n---\nx\n\n| a | b |\n|---|---|\n---\n", 3, "name: a --- b\n",
       "x\n\n| a | b |\n|---|---|\n---"},
      {"  leading blank\n---\n", 1, "", "  leading blank\n---\n"},
  };
  for (const auto& c : cases) {
    const auto pieces = frontmatter_splitn(c.text);
    ASSERT_EQ(pieces.size(), c.pieces) << c.text;
    if (c.pieces == 3) {
      EXPECT_EQ(pieces[1], c.block) << c.text;
    }
    EXPECT_EQ(strip_frontmatter(c.text), c.body) << c.text;
  }
}

// The context files' body beside the line-exact frontmatter reading: fences with extra dashes
// or text, "---" inside a value, and blank lines before the opening fence.
TEST(Frontmatter, ContextBodyAfterTheFenceLine) {
  const struct {
    const char* text;
    size_t exact_pieces;  // frontmatter_splitn, for contrast
    const char* context;  // context_body
  } cases[] = {
      {"---\nname: a\n---\nBody", 3, "\nBody"},
      // A closing line "---x" or "----" ends the context file's block; what follows its three dashes is body.
      {"---\nd: 1\n---x\nBody", 1, "x\nBody"},
      {"---\nd: 1\n----\nBody", 1, "-\nBody"},
      {"----\nd: 1\n---\nBody", 1, "\nBody"},
      // Blank lines (any Unicode white space) before the opening fence count only for context files.
      {"\n\n---\nd: 1\n---\nBody", 1, "\nBody"},
      {"\xC2\xA0---\nd: 1\n---\nBody", 1, "\nBody"},
      // "---" inside a value ends neither reading.
      {"---\ndescription: a---b\n---\nBody", 3, "\nBody"},
      {"---\n---", 3, ""},
      {"------\nBody", 1, "------\nBody"},
      {"---\nname: a\nno closing fence\n", 1, "---\nname: a\nno closing fence\n"},
      {"intro\n---\nname: a\n---\n", 1, "intro\n---\nname: a\n---\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frontmatter_splitn(c.text).size(), c.exact_pieces) << c.text;
    EXPECT_EQ(context_body(c.text), c.context) << c.text;
  }
}

TEST(Frontmatter, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 text\xC2\xA0\n"), "text");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_start_unicode("\xE3\x80\x80 text\xC2\xA0\n"), "text\xC2\xA0\n");
}

}  // namespace
}  // namespace dm
