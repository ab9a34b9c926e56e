/*
 * Feeds samples to a pacat child through a pipe. play() spawns pacat to read raw mono s16le from
 * its standard input and hands the buffer to a writer thread. finish() joins that thread and reaps
 * the child. The free functions give the rig's microphone names, taken from the environment or
 * from the defaults.
 */
#include "support/rig_player.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

extern char **environ;

namespace ondrel::test {

QString rig_mic_feed_sink() {
  const QString name = qEnvironmentVariable("ONDREL_RIG_MIC_FEED_SINK");
  return name.isEmpty() ? QStringLiteral("rig_mic_feed") : name;
}

QString rig_mic_source() {
  const QString name = qEnvironmentVariable("ONDREL_RIG_MIC_SOURCE");
  return name.isEmpty() ? QStringLiteral("rig_microphone") : name;
}

RigPlayer::RigPlayer(QString sink, int sample_rate_hz) : sink_(std::move(sink)), sample_rate_hz_(sample_rate_hz) {}

RigPlayer::~RigPlayer() { finish(); }

bool RigPlayer::play(std::vector<int16_t> samples) {
  // A previous playback is waited out first, so pid_ and writer_ always belong to one run.
  finish();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // The child keeps only the read end, as its standard input; the parent closes its own copy of
  // the read end after spawning.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const std::string device = "--device=" + sink_.toStdString();
  const std::string rate = "--rate=" + std::to_string(sample_rate_hz_);
  std::vector<std::string> args{"pacat", "--playback", device, "--format=s16le", rate, "--channels=1", "--raw",
                                "--latency-msec=100"};
  std::vector<char *> argv;
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "pacat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (spawned != 0) {
    close(pipe_fds[1]);
    pid_ = -1;
    return false;
  }
  fd_ = pipe_fds[1];
  // The thread owns the moved samples. It closes the write end when it is done or when a write
  // fails, which gives pacat the end of its input so that pacat exits.
  writer_ = new std::thread([fd = fd_, samples = std::move(samples)] {
    const auto *bytes = reinterpret_cast<const char *>(samples.data());
    size_t left = samples.size() * 2;
    while (left > 0) {
      const ssize_t written = write(fd, bytes, left);
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<size_t>(written);
    }
    close(fd);
  });
  return true;
}

void RigPlayer::finish() {
  if (writer_) {
    auto *thread = static_cast<std::thread *>(writer_);
    thread->join();
    delete thread;
    writer_ = nullptr;
    fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace ondrel::test
