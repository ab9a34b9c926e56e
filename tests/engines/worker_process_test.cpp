// The worker protocol on the program's side: framing, one restart after a
// crash, a clear error after the second, killing a worker that ignores a stop
// or hangs, a missing interpreter, a stop during a request. The workers are
// small Python scripts on top of the shipped protocol module.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "engines/workers/worker_process.h"
#include "test_paths.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// --- framing ---------------------------------------------------------------------------------

std::string frame(const std::string &header, const std::vector<float> &samples = {}) {
  // A frame is a JSON header line followed by raw float bytes in the machine's own byte order.
  // Three samples become 12 payload bytes.
  std::string bytes = header + "\n";
  bytes.append(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(float));
  return bytes;
}

// Messages must come out whole whether the stream arrives one byte at a time, in small chunks or
// all at once.
TEST(WorkerFrameReader, MessagesComeWholeHoweverTheBytesAreCut) {
  const std::vector<float> samples{0.5f, -0.25f, 1.0f};
  // The middle frame announces payload_bytes 12, which is exactly three floats. An extra bare "\n"
  // follows it, and the last frame holds a two-byte UTF-8 character.
  const std::string stream = frame(R"({"type":"ready"})") +
                             frame(R"({"id":1,"type":"audio","seq":0,"payload_bytes":12})", samples) + "\n" +
                             frame(R"({"id":1,"type":"result","text":"é"})");
  // Piece sizes of 5 and 17 cut inside header lines and inside the binary payload.
  for (size_t piece : {size_t(1), size_t(5), size_t(17), stream.size()}) {
    WorkerFrameReader reader;
    std::vector<WorkerMessage> messages;
    // std::min shortens the last piece to what remains of the stream.
    for (size_t at = 0; at < stream.size(); at += piece) {
      auto got = reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      for (auto &message : got) messages.push_back(std::move(message));
    }
    ASSERT_EQ(messages.size(), 3u) << "pieces of " << piece;
    EXPECT_EQ(messages[0].type(), "ready");
    EXPECT_EQ(messages[1].samples, samples);
    EXPECT_EQ(messages[2].header["text"], "é");
    // Three messages and zero pending bytes mean the empty line was skipped and nothing was left
    // behind.
    EXPECT_EQ(reader.pending_bytes(), 0u);
  }
}

TEST(WorkerFrameReader, RefusesWhatIsNotTheProtocol) {
  // Among these inputs, 6 bytes is not a whole number of floats, 1e12 is a non-integer JSON
  // number, and 4294967296000 is an integer far too large to accept.
  const char *const broken[] = {
      "Traceback (most recent call last):\n",           // a package printing to the wrong stream
      "[1, 2, 3]\n",                                    // JSON, but not a message
      "{\"type\":\"audio\",\"payload_bytes\":6}\n",     // not whole samples
      "{\"type\":\"audio\",\"payload_bytes\":-4}\n",    // negative
      "{\"type\":\"audio\",\"payload_bytes\":1e12}\n",  // not an integer, and huge
      "{\"type\":\"audio\",\"payload_bytes\":4294967296000}\n",
  };
  // Each input gets a fresh reader, so one failure cannot leave state that breaks the next case.
  for (const char *bytes : broken) {
    WorkerFrameReader reader;
    EXPECT_THROW(reader.feed(bytes, std::strlen(bytes)), WorkerProtocolError) << bytes;
  }
  // A reply nested 20,000 deep is refused before anything is built of it.
  const std::string deep = "{\"type\":\"result\",\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}\n";
  WorkerFrameReader deep_reader;
  // The refusal must come as a WorkerProtocolError.
  EXPECT_THROW(deep_reader.feed(deep.data(), deep.size()), WorkerProtocolError);
  WorkerFrameReader endless;
  const std::string line(WorkerFrameReader::kMaxLineBytes + 1, 'x');
  // A line one byte longer than kMaxLineBytes with no newline must be refused, instead of the
  // reader buffering it without limit.
  EXPECT_THROW(endless.feed(line.data(), line.size()), WorkerProtocolError);
}

// --- processes -------------------------------------------------------------------------------

// A worker script with the given handlers, written beside the test's files.
constexpr const char *kScript = R"PY(
import os, signal, sys, time
sys.path.insert(0, os.environ["ONDREL_WORKERS"])
from ondrel_worker_protocol import serve, WorkerError

def echo(request, channel):
    return {"text": request["text"]}

def audio(request, channel):
    import numpy as np
    wave = np.arange(request["count"], dtype=np.float32)
    samples, chunks = channel.send_audio(request["id"], wave, 24000)
    return {"samples": samples, "chunks": chunks}

def crash_once(request, channel):
    marker = request["marker"]
    if not os.path.exists(marker):
        open(marker, "w").close()
        sys.stderr.write("about to fall over\n")
        os._exit(7)
    return {"survived": True}

def crash(request, channel):
    os._exit(9)

def freeze(request, channel):
    os.kill(os.getpid(), signal.SIGSTOP)

def sleep(request, channel):
    time.sleep(request["seconds"])
    return {}

def missing(request, channel):
    raise WorkerError("missing_package", "cannot import qwen_tts")

serve("test", {"echo": echo, "audio": audio, "crash_once": crash_once, "crash": crash, "freeze": freeze,
               "sleep": sleep, "missing": missing})
)PY";

// Each test gets a fresh temporary directory holding the worker script. The crash marker therefore
// never survives from one test to the next.
class WorkerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QFile script(dir_.filePath(QStringLiteral("worker.py")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The QFile closes when SetUp returns, so the script is complete on disk before any worker
    // launches.
    script.write(kScript);
  }

  WorkerLaunch launch(const QString &python = QStringLiteral("/usr/bin/python3")) const {
    WorkerLaunch l;
    l.program = python;
    // -u turns off Python's output buffering, and -B stops .pyc files from being written beside
    // the script.
    l.arguments = {QStringLiteral("-u"), QStringLiteral("-B"), dir_.filePath(QStringLiteral("worker.py"))};
    // The script reads ONDREL_WORKERS and adds it to sys.path to import the shipped protocol
    // module.
    l.environment.insert(QStringLiteral("ONDREL_WORKERS"), QStringLiteral(ONDREL_SOURCE_DIR "/resources/workers"));
    // display_name appears in user-facing errors, for example "The test worker stopped
    // unexpectedly twice".
    l.display_name = QStringLiteral("test worker");
    l.log_name = QStringLiteral("TestWorker");
    return l;
  }
  QString marker() const { return dir_.filePath(QStringLiteral("crashed-once")); }

  QTemporaryDir dir_;
};

// Signal 0 checks that the pid exists without sending anything. The pid > 0 guard matters because
// kill with 0 or a negative pid addresses process groups.
bool process_exists(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Whether the process is frozen (state "T" in /proc/PID/stat).
bool process_frozen(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  // The command name in parentheses may itself contain spaces or ')', so the search uses the last
  // ')'. The state letter is two characters past it, as in ") T ".
  const qsizetype after_name = line.lastIndexOf(')');
  return after_name > 0 && line.mid(after_name + 2, 1) == "T";
}

// Nothing is started until the first call. Calls are answered in order, and audio arrives as
// numbered chunks through the callback.
TEST_F(WorkerProcessTest, StartsOnTheFirstCallAndAnswersInOrder) {
  WorkerProcess worker(launch());
  EXPECT_EQ(worker.start_count(), 0);  // nothing runs before it is needed
  EXPECT_EQ(worker.call({{"op", "echo"}, {"text", "Grüße"}})["text"], "Grüße");
  std::vector<float> received;
  std::vector<long long> seqs;
  // The callback runs once for each audio message of this request, before the final result is
  // returned.
  const auto result = worker.call({{"op", "audio"}, {"count", 30000}}, [&](const WorkerMessage &message) {
    seqs.push_back(message.header["seq"]);
    received.insert(received.end(), message.samples.begin(), message.samples.end());
  });
  // The protocol module splits 30000 samples into three chunks with seq 0, 1 and 2.
  EXPECT_EQ(result["chunks"], 3);
  EXPECT_EQ(seqs, (std::vector<long long>{0, 1, 2}));
  ASSERT_EQ(received.size(), 30000u);
  // np.arange makes each sample equal to its index, so every 997th value can be checked directly
  // against its position.
  for (size_t i = 0; i < received.size(); i += 997) ASSERT_EQ(received[i], float(i));
  EXPECT_EQ(worker.start_count(), 1);
}

// The setup request is set before the first call, so the restart after the crash goes through the
// same start sequence.
TEST_F(WorkerProcessTest, ACrashUnderARequestRestartsTheWorkerOnce) {
  WorkerProcess worker(launch());
  worker.set_setup_request({{"op", "echo"}, {"text", "setup"}});
  // The first run creates the marker and exits with code 7. The restarted process receives the
  // request again, finds the marker and answers.
  EXPECT_EQ(worker.call({{"op", "crash_once"}, {"marker", marker().toStdString()}})["survived"], true);
  EXPECT_EQ(worker.start_count(), 2);
  EXPECT_EQ(worker.call({{"op", "echo"}, {"text", "still here"}})["text"], "still here");
  // A successful call after the restart does not start another process.
  EXPECT_EQ(worker.start_count(), 2);
}

TEST_F(WorkerProcessTest, ASecondCrashIsAClearError) {
  WorkerProcess worker(launch());
  try {
    worker.call({{"op", "crash"}});
    FAIL() << "a worker that always dies cannot answer";
  } catch (const WorkerCrashed &e) {
    // The message names the display name and the exit code of the last crash, which is 9 from the
    // crash handler.
    EXPECT_STREQ(e.what(), "The test worker stopped unexpectedly twice in a row (exit code 9).");
  }
  EXPECT_EQ(worker.start_count(), 2);  // one restart, not a loop
}

// A worker frozen with SIGSTOP cannot take a polite stop. stop must wait out the grace period of
// about five seconds and then kill it.
TEST_F(WorkerProcessTest, AWorkerThatIgnoresTheStopIsKilledAfterFiveSeconds) {
  WorkerProcess worker(launch());
  ASSERT_EQ(worker.call({{"op", "echo"}, {"text", "x"}})["text"], "x");
  const qint64 pid = worker.process_id();
  ASSERT_TRUE(process_exists(pid));
  // The call blocks on the frozen worker, so it runs on its own thread. It must end with
  // WorkerStopped once the stop takes effect.
  std::thread caller([&] { EXPECT_THROW(worker.call({{"op", "freeze"}}), WorkerStopped); });
  QElapsedTimer freezing;
  freezing.start();
  while (!process_frozen(pid) && freezing.elapsed() < 10000) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(process_frozen(pid));  // the worker reads nothing now
  QElapsedTimer timer;
  timer.start();
  worker.stop();
  ASSERT_TRUE(worker.wait_until_stopped(15s));
  const qint64 waited_ms = timer.elapsed();
  caller.join();
  // The window from 4.9 s to 9 s means the kill came after the grace period, and not long after
  // it.
  EXPECT_GE(waited_ms, 4900);
  EXPECT_LT(waited_ms, 9000);
  EXPECT_FALSE(process_exists(pid));
  // After stop, further calls are refused. Calling does not restart the worker.
  EXPECT_THROW(worker.call({{"op", "echo"}, {"text", "x"}}), WorkerStopped);  // stopping is final
}

// A stop issued mid-request must end the request at once when the worker obeys, without waiting
// for the kill grace.
TEST_F(WorkerProcessTest, AStopEndsARequestUnderWayAtOnce) {
  WorkerProcess worker(launch());
  ASSERT_EQ(worker.call({{"op", "echo"}, {"text", "x"}})["text"], "x");
  const qint64 pid = worker.process_id();
  QElapsedTimer timer;
  std::thread stopper([&] {
    // The stopper waits 300 ms so the 30-second sleep is already under way. The timer starts just
    // before stop.
    std::this_thread::sleep_for(300ms);
    timer.start();
    worker.stop();
  });
  EXPECT_THROW(worker.call({{"op", "sleep"}, {"seconds", 30}}), WorkerStopped);
  stopper.join();
  ASSERT_TRUE(worker.wait_until_stopped(5s));
  // Under 2 s is far below the five-second grace, which shows the worker exited on request.
  EXPECT_LT(timer.elapsed(), 2000);  // the worker went when asked; nobody waited for the kill
  EXPECT_FALSE(process_exists(pid));
}

// A per-call silence limit must kill a hung worker. The next call must then start a fresh process.
TEST_F(WorkerProcessTest, AWorkerSilentForTooLongIsKilledAndTheNextCallStartsAFreshOne) {
  WorkerProcess worker(launch());
  ASSERT_EQ(worker.call({{"op", "echo"}, {"text", "x"}})["text"], "x");
  const qint64 hung = worker.process_id();
  try {
    // The third argument is the one-second silence limit for this call. The empty callback ignores
    // audio.
    worker.call({{"op", "freeze"}}, {}, 1s);
    FAIL() << "a frozen worker cannot answer";
  } catch (const WorkerTimedOut &e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  // The new process has a different pid, and the hung one is gone, so the kill happened and was
  // not merely abandoned.
  EXPECT_EQ(worker.call({{"op", "echo"}, {"text", "again"}})["text"], "again");
  EXPECT_EQ(worker.start_count(), 2);
  EXPECT_NE(worker.process_id(), hung);
  EXPECT_FALSE(process_exists(hung));
}

// The constructor's third argument limits silence during start-up. The setup request runs inside
// that limit, before the first call is answered.
TEST_F(WorkerProcessTest, AModelLoadThatNeverAnswersTimesOutAndAStopCancelsOne) {
  {
    // The worker says it is ready, then freezes in its setup (a model load).
    WorkerProcess worker(launch(), WorkerProcess::kDefaultStopGrace, 1s);
    worker.set_setup_request({{"op", "freeze"}});
    try {
      // The echo request never runs, because the timeout fires while the frozen setup request is
      // pending.
      worker.call({{"op", "echo"}, {"text", "x"}});
      FAIL() << "a frozen model load cannot answer";
    } catch (const WorkerTimedOut &e) {
      EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
  }
  // A load still under way ends at once when the worker is stopped.
  WorkerProcess worker(launch());
  // This worker uses the default limits, and its setup sleeps for 60 s.
  worker.set_setup_request({{"op", "sleep"}, {"seconds", 60}});
  std::thread stopper([&] {
    std::this_thread::sleep_for(1s);
    worker.stop();
  });
  // stop must cut the 60-second load short, and the pending call must fail with WorkerStopped.
  EXPECT_THROW(worker.call({{"op", "echo"}, {"text", "x"}}), WorkerStopped);
  stopper.join();
}

TEST_F(WorkerProcessTest, ALongModelLoadThatSaysItIsWorkingIsWaitedFor) {
  // Longer than the allowed silence, but the worker says "working" meanwhile.
  WorkerProcess worker(launch(), WorkerProcess::kDefaultStopGrace, 7s);
  // The 11-second load is longer than the 7-second silence limit. It passes only if the worker's
  // progress messages during the load count as activity.
  worker.set_setup_request({{"op", "sleep"}, {"seconds", 11}});
  EXPECT_EQ(worker.call({{"op", "echo"}, {"text", "loaded"}})["text"], "loaded");
}

// A failure to start, an error reply and an unknown request each arrive as their own exception
// type. Error replies do not cost a restart.
TEST_F(WorkerProcessTest, FailuresArriveAsTheirOwnKinds) {
  WorkerProcess missing_python(launch(QStringLiteral("/nonexistent/python3")));
  // Because start is lazy, a missing interpreter shows up on the first call as WorkerStartError.
  EXPECT_THROW(missing_python.call({{"op", "echo"}, {"text", "x"}}), WorkerStartError);

  WorkerProcess worker(launch());
  try {
    worker.call({{"op", "missing"}});
    FAIL();
  } catch (const WorkerReplyError &e) {
    // The kind given to WorkerError in the handler reaches the program as e.kind().
    EXPECT_EQ(e.kind(), QStringLiteral("missing_package"));
  }
  try {
    worker.call({{"op", "no such request"}});
    FAIL();
  } catch (const WorkerReplyError &e) {
    // An op with no handler gets a bad_request reply from serve, without any crash.
    EXPECT_EQ(e.kind(), QStringLiteral("bad_request"));
  }
  // All three error replies were served by the same single process.
  EXPECT_EQ(worker.start_count(), 1);  // error replies leave the worker running
}

TEST_F(WorkerProcessTest, DestroyingTheObjectEndsTheProcess) {
  qint64 pid = 0;
  {
    WorkerProcess worker(launch());
    ASSERT_EQ(worker.call({{"op", "echo"}, {"text", "x"}})["text"], "x");
    // The pid is kept so the process can still be checked after the WorkerProcess is destroyed at
    // the end of this block.
    pid = worker.process_id();
  }
  QElapsedTimer timer;
  timer.start();
  while (process_exists(pid) && timer.elapsed() < 5000) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_exists(pid));
}

}  // namespace
}  // namespace ondrel
