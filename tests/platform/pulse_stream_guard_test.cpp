// The properties an output stream carries into the sound server while it opens.
#include <gtest/gtest.h>

#include "platform/linux/pulse_stream_guard.h"

namespace ondrel {
namespace {

TEST(PulseStreamGuardLabel, CarriesNameIdPlacementAndTokenAfterTheUsersOwnProperties) {
  struct Case {
    const char *what;
    QByteArray user;
    OutputStreamLabel label;
    QString token;
    QByteArray expected;
  };
  const std::vector<Case> cases{
      {"speakers", "", {QStringLiteral("Ondrel speakers"), QStringLiteral("ondrel.speakers"), false},
       QStringLiteral("7-1"), "application.name='Ondrel speakers' application.id='ondrel.speakers' ondrel.stream='7-1'"},
      {"cable stays on its endpoint", "",
       {QStringLiteral("Ondrel virtual microphone"), QStringLiteral("ondrel.virtual-microphone"), true},
       QStringLiteral("7-2"),
       "application.name='Ondrel virtual microphone' application.id='ondrel.virtual-microphone' "
       "node.dont-reconnect='true' ondrel.stream='7-2'"},
      // The user's own settings stay; ours come after them and so win where they overlap.
      {"user's properties kept first", "  media.role='phone' ", {QStringLiteral("A"), QString(), false}, QString(),
       "media.role='phone' application.name='A'"},
      // A quote or backslash in a name cannot end the value and smuggle in other properties.
      {"quotes dropped", "", {QStringLiteral("Bob's' node.dont-reconnect='false"), QString(), false}, QString(),
       "application.name='Bobs node.dont-reconnect=false'"},
      {"nothing to say", "", {}, QString(), ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PulseStreamGuard::label_properties(c.user, c.label, c.token), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ondrel
