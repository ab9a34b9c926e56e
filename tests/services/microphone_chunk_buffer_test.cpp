// The buffer between the capture callback and the microphone's consumers:
// what a full buffer drops, how volume and mute reach the chunks, that
// readers never take audio from each other, and that nothing tears when the
// producer and the consumers run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/microphone_chunk_buffer.h"

namespace ondrel {
namespace {

using Chunk = MicrophoneChunkBuffer::Chunk;

// Every sample holds the chunk's number, so front() identifies the chunk and any other value shows
// a torn copy.
Chunk numbered(int number, int samples = 8) { return Chunk(static_cast<size_t>(samples), static_cast<int16_t>(number)); }

void put_numbered(MicrophoneChunkBuffer &buffer, int number) {
  // The chunk is sized by the buffer's own chunk_samples, so it always matches the buffer.
  const Chunk chunk = numbered(number, buffer.chunk_samples());
  buffer.put(chunk.data(), static_cast<int>(chunk.size()));
}

TEST(MicrophoneChunkBuffer, AFullQueueDropsItsOldestChunkAndKeepsTheNewest) {
  // 8 samples per chunk and 10 chunks held: level() stops at 10 below.
  MicrophoneChunkBuffer buffer(8, 10);
  Chunk none;
  EXPECT_FALSE(buffer.take(none)) << "taken from: its losses count from now";
  for (int i = 1; i <= 10; ++i) {
    const Chunk chunk = numbered(i);
    // put reports true as long as nothing was pushed out.
    EXPECT_TRUE(buffer.put(chunk.data(), 8)) << i;
  }
  EXPECT_EQ(buffer.level(), 10);
  const Chunk eleventh = numbered(11);
  // put reports false when the oldest chunk was dropped to make room.
  EXPECT_FALSE(buffer.put(eleventh.data(), 8)) << "the eleventh chunk pushes the oldest out";
  EXPECT_EQ(buffer.level(), 10);

  const auto all = buffer.take_all();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front().front(), 2) << "chunk 1 was dropped";
  EXPECT_EQ(all.back().front(), 11) << "the newest always wins";
  EXPECT_EQ(buffer.level(), 0);
  EXPECT_FALSE(buffer.take(none));

  // Nobody takes from the queue (every consumer reads on its own): nothing counts as lost.
  MicrophoneChunkBuffer unused(8, 10);
  // Thirty puts into a buffer of ten all report true, because nothing has ever been taken from it.
  for (int i = 1; i <= 30; ++i) {
    const Chunk chunk = numbered(i);
    EXPECT_TRUE(unused.put(chunk.data(), 8)) << i;
  }
}

TEST(MicrophoneChunkBuffer, VolumeAndMuteAreAppliedAsTheChunkIsStored) {
  struct Case {
    float gain;
    bool muted;
    Chunk recorded;
    Chunk stored;
  };
  const Case cases[] = {
      {1.0f, false, {100, -100, 32767, -32768}, {100, -100, 32767, -32768}},
      // Truncated toward zero, as the recorded level times the gain.
      {0.5f, false, {3, -3, 32767, -32768}, {1, -1, 16383, -16384}},
      {0.0f, false, {1000, -1000, 5, -5}, {0, 0, 0, 0}},
      {0.5f, true, {1000, -1000, 5, -5}, {0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " muted " << c.muted);
    MicrophoneChunkBuffer buffer(4, 10);
    // Mute gives zeros whatever the gain is.
    buffer.put(c.recorded.data(), static_cast<int>(c.recorded.size()), c.gain, c.muted);
    Chunk taken;
    ASSERT_TRUE(buffer.take(taken));
    EXPECT_EQ(taken, c.stored);
  }
}

TEST(MicrophoneChunkBuffer, ReadersEachSeeEveryChunkWhileTheSharedQueueGivesEachChunkOnce) {
  auto buffer = std::make_shared<MicrophoneChunkBuffer>(8, 10);
  MicrophoneChunkBuffer::Reader passthrough(buffer);
  MicrophoneChunkBuffer::Reader monitor(buffer);
  for (int i = 1; i <= 5; ++i) put_numbered(*buffer, i);

  Chunk chunk;
  // Each reader has its own position, so both see chunks 1 to 5.
  for (auto *reader : {&passthrough, &monitor}) {
    std::vector<int> seen;
    while (reader->read(chunk)) seen.push_back(chunk.front());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  }
  // Reading did not consume the shared queue: take still starts at chunk 1, and two takes leave
  // three.
  ASSERT_TRUE(buffer->take(chunk));
  EXPECT_EQ(chunk.front(), 1);
  ASSERT_TRUE(buffer->take(chunk));
  EXPECT_EQ(chunk.front(), 2) << "a chunk taken from the shared queue is gone from it";
  EXPECT_EQ(buffer->level(), 3);

  // A reader made now starts with what comes next.
  MicrophoneChunkBuffer::Reader late(buffer);
  // The late reader begins after the five chunks already stored.
  EXPECT_FALSE(late.read(chunk));
  put_numbered(*buffer, 6);
  ASSERT_TRUE(late.read(chunk));
  EXPECT_EQ(chunk.front(), 6);
}

TEST(MicrophoneChunkBuffer, AReaderThatFallsBehindSkipsToTheOldestChunkHeld) {
  auto buffer = std::make_shared<MicrophoneChunkBuffer>(8, 10);
  MicrophoneChunkBuffer::Reader reader(buffer);
  // After 25 puts only chunks 16 to 25 are held, so the reader restarts at 16 and counts 1 to 15
  // as missed.
  for (int i = 1; i <= 25; ++i) put_numbered(*buffer, i);
  EXPECT_EQ(reader.pending(), 10);
  Chunk chunk;
  ASSERT_TRUE(reader.read(chunk));
  EXPECT_EQ(chunk.front(), 16);
  EXPECT_EQ(reader.missed(), 15u);

  // After reading 16, skipping to the latest two leaves 24 and 25, so 24 is read next.
  reader.skip_to_latest(2);
  ASSERT_TRUE(reader.read(chunk));
  EXPECT_EQ(chunk.front(), 24);
}

TEST(MicrophoneChunkBuffer, WaitingConsumersWakeForTheNextChunkOrWhenReleased) {
  auto buffer = std::make_shared<MicrophoneChunkBuffer>(8, 10);
  MicrophoneChunkBuffer::Reader reader(buffer);
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    put_numbered(*buffer, 7);
  });
  Chunk chunk;
  // The blocking read returns once the producer puts chunk 7, about 30 ms later.
  EXPECT_TRUE(reader.read_blocking(chunk, std::chrono::seconds(5)));
  EXPECT_EQ(chunk.front(), 7);
  producer.join();

  // Released without a chunk: returns long before its timeout.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // wake_waiters releases the blocked read, which returns false with no chunk.
    buffer->wake_waiters();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.read_blocking(chunk, std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  releaser.join();
}

TEST(MicrophoneChunkBuffer, ConsumersNeverSeeAChunkHalfWritten) {
  // Every chunk holds its own number in every sample: a torn copy shows two numbers.
  constexpr int kChunks = 20000;
  // 256 samples per chunk make each copy long enough for a tear to be caught.
  auto buffer = std::make_shared<MicrophoneChunkBuffer>(256, 10);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> out_of_order{0};
  auto check = [&](const Chunk &chunk, int &last) {
    for (int16_t sample : chunk) {
      if (sample != chunk.front()) {
        ++torn;
        break;
      }
    }
    // Numbers must rise, except at the wrap from 31999 back to 0. A taker that skips dropped
    // chunks still sees rising numbers.
    if (chunk.front() <= last && !(last > 30000 && chunk.front() < 1000)) ++out_of_order;
    last = chunk.front();
  };
  std::thread reader_thread([&] {
    MicrophoneChunkBuffer::Reader reader(buffer);
    Chunk chunk;
    int last = -1;
    // Both consumers keep draining after done until nothing is pending, so the last chunks are
    // checked too.
    while (!done.load() || reader.pending() > 0) {
      if (reader.read_blocking(chunk, std::chrono::milliseconds(5))) check(chunk, last);
    }
  });
  std::thread taker_thread([&] {
    Chunk chunk;
    int last = -1;
    while (!done.load() || buffer->level() > 0) {
      if (buffer->take_blocking(chunk, std::chrono::milliseconds(5))) check(chunk, last);
    }
  });
  for (int i = 0; i < kChunks; ++i) {
    // Numbers wrap at 32000, so every number fits in int16_t.
    put_numbered(*buffer, i % 32000);
    // Yielding every 64 chunks lets the consumers run in between the producer's puts.
    if (i % 64 == 0) std::this_thread::yield();
  }
  done = true;
  reader_thread.join();
  taker_thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(out_of_order.load(), 0);
}

}  // namespace
}  // namespace ondrel
