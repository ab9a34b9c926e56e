// The speech tool as a whole process, against Flite by itself with the same
// voice: processor time (user + system) for one paragraph, in paired runs
// (goal: at most 1.3 times Flite's), and the peak resident memory of a
// 1,000-sentence text written with --out (goal: at most 60 MB).
// build/bin/say_process_bench [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The result of one child process: ok stays false unless the child was reaped and exited with
// status 0, so an exec failure or a crash counts as a failed run.
struct Usage {
  double cpu_seconds = 0.0;
  double peak_rss_mb = 0.0;
  bool ok = false;
};

// Forks and runs argv[0] by path with execv, which does no PATH search, so argv[0] must be a full
// path such as the ones main builds; a child whose exec fails exits with 127 and comes back with
// ok false.
Usage run(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  // execv needs the argument array to end with a null pointer.
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  Usage out;
  // wait4 returns the resource usage of this child only; if fork or the wait fails, the zeroed
  // Usage with ok false is returned.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return out;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Seconds and microseconds are summed apart, so a microsecond sum above one million still adds
  // up: 1 s 600000 us user plus 0 s 500000 us system gives 1 + 1.1 = 2.1 s.
  out.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
  out.peak_rss_mb = double(usage.ru_maxrss) / 1024.0;
  return out;
}

// For an even count this takes the upper of the two middle values: with four values it returns the
// third smallest.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // The speech tool and the Flite yardstick are looked up next to this benchmark's own binary.
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string say = (bin / "ondrel-say").string(), flite = (bin / "raw-flite-say").string();
  const std::string out = (std::filesystem::temp_directory_path() / "say_process_bench.wav").string();
  const std::string paragraph =
      "The meeting starts in five minutes. Please bring the report from last week, and the slides if you have them. "
      "We will discuss the budget first. After that, each team gives a short update. Questions can wait until the "
      "end.";

  std::vector<double> say_cpu, flite_cpu, ratios;
  for (int i = 0; i < runs; ++i) {
    const Usage s = run({say, "--speaker", "Ryan", "--language", "English", "--out", out, paragraph});
    const Usage f = run({flite, out, paragraph});
    // One failed run ends the whole benchmark, so the medians are never taken over fewer runs than
    // requested.
    if (!s.ok || !f.ok) {
      std::fprintf(stderr, "a run failed (ondrel-say %s, raw-flite-say %s)\n", s.ok ? "ok" : "failed",
                   f.ok ? "ok" : "failed");
      return 1;
    }
    say_cpu.push_back(s.cpu_seconds * 1000.0);
    flite_cpu.push_back(f.cpu_seconds * 1000.0);
    // The ratio is taken per pair of runs; the 1e-6 floor keeps the division finite if Flite's
    // measured time is zero.
    ratios.push_back(s.cpu_seconds / std::max(f.cpu_seconds, 1e-6));
  }
  std::printf("paragraph_cpu_ondrel_say runs=%d median=%.0f ms\n", runs, median(say_cpu));
  std::printf("paragraph_cpu_raw_flite runs=%d median=%.0f ms\n", runs, median(flite_cpu));
  std::printf("paragraph_cpu_ratio runs=%d median=%.2f min=%.2f max=%.2f (goal <= 1.30)\n", runs, median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

  // Short sentences: a thousand of them stay under the text length limit.
  std::string long_text;
  for (int i = 1; i <= 1000; ++i) long_text += "Sentence " + std::to_string(i) + " is here. ";
  // A failed run is still printed, marked "failed", rather than ending with an error.
  const Usage s = run({say, "--speaker", "Ryan", "--language", "English", "--out", out, long_text});
  std::printf("thousand_sentences_peak_rss_ondrel_say=%.1f MB (%s; goal <= 60)\n", s.peak_rss_mb, s.ok ? "ok" : "failed");
  std::filesystem::remove(out);
  return 0;
}
