// Leaving deployed blocks out of a shared instruction file that is collected into the library:
//  - an AGENTS.md of 5.6 MB whose 80,000 lines are start markers without an end (a cloned
//    repository can carry such a file), and the same at four times the size, which shows the
//    cost grows with the file and not with markers times lines;
//  - for contrast, a file of the same size made of 40,000 whole blocks with user text between.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "context/merge_blocks.h"

namespace {

// `lines` start markers of different skills, none closed: about 70 bytes a line.
std::string unterminated_starts(int lines) {
  std::string text;
  text.reserve(static_cast<size_t>(lines) * 72);
  for (int i = 0; i < lines; ++i) {
    text += dm::marker_start("codex", fmt::format("generated-skills-{:06}", i % 5000));
    text += '\n';
  }
  return text;
}

// `blocks` deployed blocks, each followed by a line of the user's own.
std::string whole_blocks(int blocks) {
  std::string text;
  for (int i = 0; i < blocks; ++i) {
    const std::string skill = fmt::format("skill-{:06}", i);
    text += dm::marker_start("codex", skill) + "\nDeployed text.\n" + dm::marker_end("codex", skill) + "\n";
    text += "Notes of the user.\n";
  }
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  size_t kept = 0;
  for (auto _ : state) {
    const std::string out = dm::strip_deployed_blocks(text);
    kept = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_StripUnterminatedStarts(benchmark::State& state) {
  run(state, unterminated_starts(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_StripUnterminatedStarts)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond);

void BM_StripWholeBlocks(benchmark::State& state) { run(state, whole_blocks(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_StripWholeBlocks)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
