// The entry point of the Google Benchmark programs: the services they measure
// need a Qt application (event loop, thread affinity) around them.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
