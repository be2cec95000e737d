#include "context/merge_blocks.h"

#include <gtest/gtest.h>

namespace dm {
namespace {

TEST(MergeBlocks, MarkerSlugs) {
  EXPECT_EQ(marker_slug("Codex"), "codex");
  EXPECT_EQ(marker_slug("5B0C-x_y.z"), "5b0c-x_y.z");
  EXPECT_EQ(marker_slug("a b--"), "a-b");
  EXPECT_EQ(marker_slug("--> evil <!--"), "evil");
  EXPECT_EQ(marker_slug("\xC3\xA9t\xC3\xA9"), "t");  // one "-" per character, then trimmed
  EXPECT_EQ(marker_slug("a\xC3\xA9\xC3\xA9z"), "a--z");
  EXPECT_EQ(marker_slug("***"), "unnamed");
  EXPECT_EQ(marker_start("Gemini", "ID 1"), "<!-- dunmarrow:start platform=gemini skill=id-1 -->");
  EXPECT_EQ(marker_end("gemini", "id-1"), "<!-- dunmarrow:end platform=gemini skill=id-1 -->");
}

const std::string kX = "x-skill";
const std::string kY = "y-skill";

std::string block(const std::string& platform, const std::string& id, const std::string& content) {
  return marker_start(platform, id) + "\n" + content + "\n" + marker_end(platform, id);
}

TEST(MergeBlocks, FirstBlockInMissingOrBlankFile) {
  const std::string b = block("codex", kX, "body");
  EXPECT_EQ(merge_marker_block(std::nullopt, "codex", kX, "body"), b + "\n");
  EXPECT_EQ(merge_marker_block(std::string(""), "codex", kX, "body"), b + "\n");
  EXPECT_EQ(merge_marker_block(std::string(" \n\r\n\t"), "codex", kX, "body"), b + "\n");
  // The content is trimmed inside the block.
  EXPECT_EQ(merge_marker_block(std::nullopt, "codex", kX, "\n\n  body  \n\n"), block("codex", kX, "body") + "\n");
}

TEST(MergeBlocks, AppendSecondAndReplaceInPlace) {
  const std::string user = "# Team notes\n\nWe use tabs.";
  std::string text = merge_marker_block(user + "\n", "codex", kX, "x1");
  EXPECT_EQ(text, user + "\n\n" + block("codex", kX, "x1") + "\n");
  text = merge_marker_block(text, "codex", kY, "y1");
  EXPECT_EQ(text, user + "\n\n" + block("codex", kX, "x1") + "\n\n" + block("codex", kY, "y1") + "\n");
  text = merge_marker_block(text, "codex", kX, "x2\nmore");
  EXPECT_EQ(text, user + "\n\n" + block("codex", kX, "x2\nmore") + "\n\n" + block("codex", kY, "y1") + "\n");
  // Redeploying the same content changes nothing.
  EXPECT_EQ(merge_marker_block(text, "codex", kX, "x2\nmore"), text);
  // Another platform's block for the same skill is a different block (codex and opencode share AGENTS.md).
  const std::string both = merge_marker_block(text, "opencode", kX, "o1");
  EXPECT_EQ(both, text + "\n" + block("opencode", kX, "o1") + "\n");
  EXPECT_EQ(merge_marker_block(both, "codex", kX, "x3"), user + "\n\n" + block("codex", kX, "x3") + "\n\n" +
                                                             block("codex", kY, "y1") + "\n\n" +
                                                             block("opencode", kX, "o1") + "\n");
}

TEST(MergeBlocks, UserTextAroundBlocksSurvivesByteForByte) {
  const std::string start = marker_start("gemini", kX);
  // Each case: the prior file, and the pieces of user text that must come through every
  // deploy unchanged (the blank lines where text meets a block are the only thing normalised).
  const struct {
    const char* label;
    std::string prior;
    std::vector<std::string> kept;
  } cases[] = {
      {"no trailing newline", "# Context\nUse pnpm, never npm.", {"# Context\nUse pnpm, never npm."}},
      {"CRLF",
       "# Context\r\nUse pnpm.\r\n\r\n- item one\r\n- item two\r\n",
       {"# Context\r\nUse pnpm.\r\n\r\n- item one\r\n- item two"}},
      {"trailing blanks", "Intro paragraph.   \n\n\n\n", {"Intro paragraph."}},
      {"unmatched start marker",
       "Intro.\n" + start + "\nhand-written notes after a stray marker\n",
       {"Intro.\n" + start + "\nhand-written notes after a stray marker"}},
      {"other skills' blocks",
       "Top text.\n\n" + block("gemini", kY, "y body") + "\n\nBottom text\r\n",
       {"Top text.", block("gemini", kY, "y body"), "Bottom text"}},
      {"indented after",
       "Before.\n\n" + block("gemini", "z", "z") + "\n    code stays indented\n",
       {"Before.", "\n    code stays indented"}},
      {"unicode",
       "Zusammenfassung: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x94 \xF0\x9F\x93\x9D",
       {"\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x94 \xF0\x9F\x93\x9D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = c.prior;
    const std::vector<std::pair<std::string, std::string>> deploys = {
        {kX, "first"}, {kY + "2", "other skill"}, {kX, "second\n\nversion"}, {kX, "third"}};
    for (const auto& [id, content] : deploys) {
      text = merge_marker_block(text, "gemini", id, content);
      for (const auto& piece : c.kept)
        EXPECT_NE(text.find(piece), std::string::npos) << "lost: " << piece << "\nin:\n" << text;
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      EXPECT_FALSE(text.ends_with("\n\n"));
    }
    // Exactly one X block, holding the latest content.
    const std::string xb = block("gemini", kX, "third");
    const size_t at = text.find(xb);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(marker_end("gemini", kX), at + xb.size()), std::string::npos) << text;
    EXPECT_EQ(text.find("second"), std::string::npos);
    // Text that led the file still leads it.
    if (c.prior.starts_with(c.kept.front())) {
      EXPECT_TRUE(text.starts_with(c.kept.front())) << text;
    }
  }
}

TEST(MergeBlocks, StrayStartMarkerNeverSwallowsUserText) {
  const std::string start = marker_start("codex", kX);
  const std::string end = marker_end("codex", kX);
  // A stray start marker above the real block: the block is the part from the nearest start
  // before the end marker; the notes between stay.
  const std::string prior = "Head\n\n" + start + "\nnotes the user wrote\n\n" + start + "\nold\n" + end + "\n\nTail\n";
  EXPECT_EQ(merge_marker_block(prior, "codex", kX, "new"),
            "Head\n\n" + start + "\nnotes the user wrote\n\n" + start + "\nnew\n" + end + "\n\nTail\n");

  // A start without any end: the block is appended and the stray marker stays.
  const std::string orphan = "Head\n" + start + "\nkeep this\n";
  const std::string once = merge_marker_block(orphan, "codex", kX, "v1");
  EXPECT_EQ(once, "Head\n" + start + "\nkeep this\n\n" + start + "\nv1\n" + end + "\n");
  EXPECT_EQ(merge_marker_block(once, "codex", kX, "v2"),
            "Head\n" + start + "\nkeep this\n\n" + start + "\nv2\n" + end + "\n");

  // An end marker before any start is user text too.
  const std::string early_end = end + "\nstray end above\n";
  EXPECT_EQ(merge_marker_block(early_end, "codex", kX, "v1"),
            end + "\nstray end above\n\n" + start + "\nv1\n" + end + "\n");
}

TEST(MergeBlocks, CrlfFileKeepsItsLinesAndGainsOneLineFeedAtTheEnd) {
  const std::string prior = "# Rules\r\n\r\nAlways run make check.\r\n";
  const std::string out = merge_marker_block(prior, "copilot", kX, "c1");
  EXPECT_EQ(out, "# Rules\r\n\r\nAlways run make check.\n\n" + block("copilot", kX, "c1") + "\n");
  const std::string again = merge_marker_block(out, "copilot", kX, "c2");
  EXPECT_EQ(again, "# Rules\r\n\r\nAlways run make check.\n\n" + block("copilot", kX, "c2") + "\n");
  // Text after the block written with CRLF keeps its own line ends.
  const std::string with_after = again + "After one\r\nAfter two\r\n";
  EXPECT_EQ(merge_marker_block(with_after, "copilot", kX, "c3"),
            "# Rules\r\n\r\nAlways run make check.\n\n" + block("copilot", kX, "c3") + "\n\nAfter one\r\nAfter two\n");
}

// Merging many blocks in one go gives the very bytes of merging them one after another, for
// files with and without blocks, user text around them, and markers that do not pair up.
TEST(MergeBlocks, ManyAtOnceEqualsOneAfterAnother) {
  const std::string a1 = marker_start("codex", "a") + "\nold a\n" + marker_end("codex", "a");
  const std::string b1 = marker_start("codex", "b") + "\nold b\n" + marker_end("codex", "b");
  const std::optional<std::string> files[] = {
      std::nullopt,
      std::string(),
      std::string(" \n\t\n"),
      std::string("# Team rules\r\n\r\nBe kind.\r\n"),
      "# Head\n\n" + a1 + "\n\n" + b1 + "\n",
      "# Head  \n\n\n" + a1 + "\r\n\r\nbetween\n" + b1 + "\n\n## Tail by hand\n\n\n",
      a1 + b1,
      "\n\n" + b1 + "   \n",
      "intro\n" + marker_start("codex", "a") + "\nstray start, no end\n",
      "dup\n" + a1 + "\n\n" + a1 + "\n",
      std::string("<!-- dunmarrow:start platform=codex skill=Z -->\nnot a slug\n<!-- dunmarrow:end platform=codex "
                  "skill=Z -->\n"),
  };
  struct Merge {
    std::string platform, skill_id, content;
  };
  const std::vector<std::vector<Merge>> runs = {
      {{"codex", "a", "new a"}},
      {{"codex", "a", "old a"}, {"codex", "b", "\nold b "}},
      {{"codex", "a", "new a\r\n"}, {"codex", "b", "  new b  "}, {"codex", "c", "c\n\nwith lines"}},
      {{"codex", "c", "c"}, {"codex", "a", "a2"}, {"codex", "c", "c again"}, {"opencode", "a", "oc"}},
      {{"codex", "A", "upper"}, {"codex", "a", "lower"}, {"codex", "b", "ünïcode\u2003"}},
      {{"codex", "b", "body quoting " + marker_start("codex", "a")}, {"codex", "a", "a"}},
      {{"codex", "a", "ends with an end marker\n" + marker_end("codex", "a")}, {"codex", "b", "b"}},
  };
  for (size_t f = 0; f < std::size(files); ++f) {
    for (size_t r = 0; r < runs.size(); ++r) {
      std::optional<std::string> one_by_one = files[f];
      std::vector<MarkerMerge> at_once;
      for (const auto& m : runs[r]) {
        one_by_one = merge_marker_block(one_by_one, m.platform, m.skill_id, m.content);
        at_once.push_back({m.platform, m.skill_id, m.content});
      }
      EXPECT_EQ(merge_marker_blocks(files[f], at_once), *one_by_one) << "file " << f << ", run " << r;
    }
  }
}

TEST(MergeBlocks, DeployedBlocksAreLeftOutOfCollectedText) {
  const std::string a = marker_start("codex", "a") + "\n# A\n" + marker_end("codex", "a");
  const std::string b = marker_start("codex", "b") + "\nB\n" + marker_end("codex", "b");
  const struct {
    std::string in, out;
  } cases[] = {
      {"# Mine\n\nKeep this.\n\n" + a + "\n\n" + b + "\n", "# Mine\n\nKeep this.\n"},
      {a + "\n\n# Mine\n\n" + b + "\n\nTail.\n", "# Mine\n\nTail.\n"},
      {a + "\n" + b + "\n", ""},
      // A start without its end keeps everything after it; ends of another skill do not close it.
      {"Top\n" + marker_start("codex", "a") + "\nmine\n" + marker_end("codex", "b") + "\n",
       "Top\n" + marker_start("codex", "a") + "\nmine\n" + marker_end("codex", "b") + "\n"},
      {"x\r\n" + marker_start("codex", "a") + "\r\nA\r\n" + marker_end("codex", "a") + "\r\n", "x\r\n"},
      {"No markers at all", "No markers at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_deployed_blocks(c.in), c.out) << c.in;
}

// Markers that do not pair up: each start is closed by the first end of its own platform and
// skill below it, whatever lies between; a start with no such end stays, with the text after it.
TEST(MergeBlocks, UnpairedMarkersInCollectedText) {
  const std::string sa = marker_start("codex", "a") + "\n";
  const std::string ea = marker_end("codex", "a") + "\n";
  const std::string sb = marker_start("codex", "b") + "\n";
  const std::string eb = marker_end("codex", "b") + "\n";
  const std::string other_platform_end = marker_end("cursor", "a") + "\n";
  const struct {
    std::string in, out;
  } cases[] = {
      // Unterminated, once and many times over.
      {"Top\n" + sa + "mine\n", "Top\n" + sa + "mine\n"},
      {sa + sa + sa + "x\n", sa + sa + sa + "x\n"},
      {sa + "x\n" + other_platform_end, sa + "x\n" + other_platform_end},
      // Several starts before one end: the first start opens the block.
      {sa + sa + "in\n" + ea + "after\n", "after\n"},
      // Nested: the outer block takes the inner one with it.
      {sa + sb + "B\n" + eb + "A\n" + ea + "after\n", "after\n"},
      // An unterminated outer start stays; the inner block goes.
      {sa + sb + "B\n" + eb + "rest\n", sa + "rest\n"},
      // Interleaved: a's block ends at its own end, and b's end is left as text.
      {sa + sb + "ab\n" + ea + "mid\n" + eb + "end\n", "mid\n" + eb + "end\n"},
      // An end above a start, or one already used by an earlier block, closes nothing.
      {ea + sa + "x\n" + ea, ea},
      {sa + "A\n" + ea + sa + "tail\n", sa + "tail\n"},
      {sa + sa + ea + ea, ea},
      // Blocks of different skills one after another, with an unterminated start between.
      {sa + "A\n" + ea + sb + "keep\n" + sa + "A2\n" + ea + "end", sb + "keep\nend"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_deployed_blocks(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dm
