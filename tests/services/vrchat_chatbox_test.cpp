// VRChat's chatbox: the OSC datagram a real UDP listener on this machine
// receives, and how long texts are cut into chatbox-sized pieces.
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "services/osc/vrchat_chatbox.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// The OSC string form: the bytes, a terminating zero, zeros up to a multiple of four.
QByteArray osc_string(const QByteArray &text) {
  // The terminating zero is always added, even when the length is already a multiple of four: "Hi"
  // (2 bytes) becomes 3 and is padded to 4, "abc" becomes exactly 4, and "/chatbox/input" (14)
  // becomes 16.
  QByteArray padded = text;
  padded.append('\0');
  while (padded.size() % 4 != 0) padded.append('\0');
  return padded;
}

// Counts Unicode code points through UCS-4, so an emoji stored as a UTF-16 surrogate pair counts
// as one, while QString::size would count two.
int code_points(const QString &text) { return static_cast<int>(text.toUcs4().size()); }

TEST(VrchatChatbox, SendsTheChatboxMessageToAListener) {
  QUdpSocket listener;
  // Port 0 lets the system pick a free port, which the chatbox is then pointed at.
  ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
  VrchatChatbox chatbox;
  chatbox.configure(QStringLiteral("127.0.0.1"), listener.localPort());
  const QString texts[] = {QStringLiteral("Hi"), QStringLiteral("abc"), QStringLiteral("Grüße, 世界 🎮")};
  for (const QString &text : texts) {
    ASSERT_TRUE(chatbox.send(text)) << chatbox.last_error().toStdString();
    ASSERT_TRUE(test::process_events_until([&] { return listener.hasPendingDatagrams(); }, 5s));
    const QByteArray datagram = listener.receiveDatagram().data();
    // In OSC the T and F type tags carry no argument bytes, so after the padded address and type
    // tags only the padded UTF-8 text follows.
    const QByteArray expected = osc_string("/chatbox/input") + osc_string(",sTF") + osc_string(text.toUtf8());
    EXPECT_EQ(datagram, expected) << text.toStdString();
    EXPECT_EQ(datagram.size() % 4, 0);
    // The 24 bytes are 16 for the padded address and 8 for ",sTF" plus its zeros. The length must
    // be given explicitly because the literal contains zeros that would otherwise end it.
    EXPECT_TRUE(datagram.startsWith(QByteArray("/chatbox/input\0\0,sTF\0\0\0\0", 24)));
  }
}

TEST(VrchatChatbox, CutsLongTextsIntoPiecesAtSentencesAndSpaces) {
  struct Case {
    const char *name;
    QString text;
    QStringList expected;  // empty: only the general rules are checked
  };
  // Two sentences and a space come to 109 characters, which fits in 144, but three come to 164,
  // which does not. The cut after the second sentence, at 109, lies past the halfway mark of 72.
  const QString sentence = QStringLiteral("This sentence is exactly long enough to be cut nicely.");  // 54
  // A word with no space at all cannot be cut at a space, so it is cut at 144, leaving 56.
  const QString long_word = QString(200, QLatin1Char('x'));
  const Case cases[] = {
      {"short text stays whole", QStringLiteral("  Hello there.  "), {QStringLiteral("Hello there.")}},
      {"cut after a sentence in the second half", sentence + u' ' + sentence + u' ' + sentence,
       {sentence + u' ' + sentence, sentence}},
      {"word longer than a piece is cut inside", long_word, {long_word.left(144), long_word.mid(144)}},
      {"no sentence end: cut at the last space", QString(30, u'a').append(u' ').repeated(6).trimmed(), {}},
      {"emoji count as one character", QString::fromUtf8("🎮").repeated(150), {}},
  };
  for (const auto &c : cases) {
    const auto pieces = split_for_chatbox(c.text, 144);
    QStringList texts;
    for (const auto &piece : pieces) {
      texts << piece.text;
      EXPECT_LE(code_points(piece.text), 144) << c.name;
      // The offset is measured in UTF-16 units of the original text, so mid() with it must return
      // the piece exactly.
      EXPECT_EQ(c.text.mid(piece.offset, piece.text.size()), piece.text) << c.name << ": offset points at the piece";
      EXPECT_FALSE(piece.text.front().isSpace() || piece.text.back().isSpace()) << c.name;
    }
    if (!c.expected.isEmpty()) EXPECT_EQ(texts, c.expected) << c.name;
    // Nothing but the spaces at the cuts is lost.
    EXPECT_EQ(texts.join(QString()).remove(u' '), QString(c.text).remove(u' ')) << c.name;
  }
  // 150 emoji are 300 UTF-16 units, which would need three pieces of 144, but they are only 150
  // code points, so two pieces are enough.
  EXPECT_EQ(split_for_chatbox(QString::fromUtf8("🎮").repeated(150), 144).size(), 2);
  // Six 30-letter words joined by spaces make 185 characters. Four words with three spaces make
  // 123, and five words would make 154, which is over 144, so the cut falls after the fourth word.
  EXPECT_EQ(split_for_chatbox(QString(30, u'a').append(u' ').repeated(6).trimmed(), 144).first().text.size(), 123)
      << "four words and their spaces";
}

}  // namespace
}  // namespace ondrel
