/*
 * Covers two parts of playback output. The first is diagnose_stream_open_failure, which turns a
 * PortAudio error code, its error text, the device name and the requested format into a user
 * message plus guidance lines. The second is PlaybackOutputService before it has been started,
 * checked in both its speaker and cable roles: it must refuse clips and feeds, and its health
 * check must report that it is not initialized, under the role's own service name.
 */
#include <gtest/gtest.h>

#include <portaudio.h>

#include "services/playback_output_service.h"
#include "services/stream_open_diagnosis.h"
#include "support/test_wav.h"

namespace ondrel {
namespace {

// Rows are matched in order. The second and last rows share both code and error text, and differ
// only in the device name: "CABLE Output" selects the wrong-device message. So the device-name row
// must be checked before the generic fallback, or it would never be reached.
TEST(VirtualMicrophoneDiagnosis, TheFirstMatchingRowDecidesTheUserMessage) {
  struct Case {
    int code;
    const char *error;
    const char *device;
    const char *user_message;
    const char *first_guidance;
  };
  const std::vector<Case> cases{
      {paInvalidDevice, "Invalid device", "CABLE Output (VB-Audio Virtual Cable)",
       "Virtual audio device 'CABLE Output (VB-Audio Virtual Cable)' is not accessible",
       "The virtual device may be in use by another application"},
      {paUnanticipatedHostError, "Unanticipated host error", "CABLE Output (VB-Audio Virtual Cable)",
       "Wrong VB-Cable device selected",
       "IMPORTANT: You selected 'CABLE Output' but need 'CABLE Input' for virtual microphone"},
      {paUnanticipatedHostError, "Device does not exist", "Rig Cable", "Virtual audio device not found",
       "Virtual audio driver may not be properly installed"},
      {paInvalidSampleRate, "Invalid sample rate", "Rig Cable", "Audio format not supported by device",
       "Device may not support 24000Hz at 16-bit 1ch"},
      {paUnanticipatedHostError, "Unanticipated host error", "Rig Cable",
       "Could not open virtual microphone device for playback",
       "Check that the virtual audio device is properly installed"},
  };
  for (const auto &c : cases) {
    // The last three arguments are sample rate, bits per sample and channels; they appear in the
    // format guidance as "24000Hz at 16-bit 1ch".
    const auto diagnosis = diagnose_stream_open_failure(c.code, QString::fromUtf8(c.error), QString::fromUtf8(c.device),
                                                        24000, 16, 1);
    EXPECT_EQ(diagnosis.user_message, QString::fromUtf8(c.user_message)) << c.error << " / " << c.device;
    ASSERT_FALSE(diagnosis.guidance.isEmpty());
    EXPECT_EQ(diagnosis.guidance.front(), QString::fromUtf8(c.first_guidance));
  }
}

// Each service is constructed but never started, which is the state these refusals and the health
// result depend on.
TEST(PlaybackOutputRoles, ANotStartedOutputRefusesPlaybackAndSaysWhichServiceItIs) {
  struct Case {
    PlaybackRole role;
    const char *service_name;
    const char *health_message;
  };
  for (const Case &c : {Case{PlaybackRole::speakers(), "MonitorAudioService", "Monitor audio service is not initialized"},
                        Case{PlaybackRole::cable(), "VirtualMicrophoneService",
                             "Virtual microphone service is not initialized"}}) {
    PlaybackOutputService service(c.role);
    EXPECT_EQ(service.service_name(), QString::fromUtf8(c.service_name));
    EXPECT_EQ(service.play_clip(test::make_wav(test::make_tone(440.0, 0.1, 24000), 24000)), nullptr) << c.service_name;
    EXPECT_EQ(service.play_feed(std::make_shared<PcmFeed>(), std::nullopt, 1.0), nullptr) << c.service_name;
    // QCoro::waitFor runs the coroutine to the end. The health result pairs an ok flag with an
    // error record whose code and user message are checked here.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      const auto health = co_await service.health_check();
      EXPECT_FALSE(health.first);
      EXPECT_EQ(health.second->code, QStringLiteral("SERVICE_NOT_INITIALIZED"));
      EXPECT_EQ(health.second->user_message, QString::fromUtf8(c.health_message));
    }());
  }
}

}  // namespace
}  // namespace ondrel
