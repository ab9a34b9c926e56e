#include <gtest/gtest.h>

#include <chrono>

#include "services/integrations/windows_audio_client.h"

namespace ondrel {
namespace {

// A backend whose library never comes up, to drive the start-up retries.
class FailingBackend : public AudioBackend {
 public:
  explicit FailingBackend(const char *message) : message_(message) {}
  PortAudioSession &pa_instance() override { throw std::runtime_error(message_); }

 private:
  const char *message_;
};

TEST(WindowsAudioClient, ThreeFailedStartsPauseBetweenAttemptsAndExplainTheLastError) {
  int attempts = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    WindowsAudioClient client(false, [&] {
      ++attempts;
      return std::make_unique<FailingBackend>("ALSA lib pcm.c: device busy");
    });
    FAIL() << "the client came up without a working backend";
  } catch (const std::runtime_error &e) {
    const QString text = QString::fromUtf8(e.what());
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "Audio system initialization failed. Please check that no other applications are using audio devices")))
        << e.what();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nTechnical details: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("after 3 attempts")));
  }
  EXPECT_EQ(attempts, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
}

TEST(WindowsAudioClient, InitialisationFailureMessagesAreChosenFromTheErrorText) {
  struct Case {
    const char *error;
    const char *message_start;
  };
  for (const auto &c : {Case{"PortAudio initialization timed out after 15.0s", "Windows Audio Service is not responding"},
                        Case{"Timeout waiting", "Windows Audio Service is not responding"},
                        Case{"ALSA lib busy", "Audio system initialization failed. Please check that no other"},
                        Case{"WASAPI failure", "Windows audio system is not responding"},
                        Case{"Access denied", "Permission denied accessing audio system"},
                        Case{"access denied", "Audio system initialization failed. Please check audio drivers"}}) {
    EXPECT_TRUE(WindowsAudioClient::init_failure_user_message(QString::fromUtf8(c.error))
                    .startsWith(QString::fromUtf8(c.message_start)))
        << c.error;
  }
}

}  // namespace
}  // namespace ondrel
