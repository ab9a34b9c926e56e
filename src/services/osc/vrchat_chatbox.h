#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ondrel {

// One piece of text for the chatbox and where it starts in the whole text.
struct ChatboxPiece {
  QString text;
  qsizetype offset = 0;  // in UTF-16 units of the whole text
};

// Cuts |text| into pieces the chatbox shows whole: at most |max_chars|
// characters (code points) each, cut after a sentence's end where one is
// close, otherwise at a space, and inside a word only when a word is longer
// than a whole piece. Spaces at the cuts are dropped.
QList<ChatboxPiece> split_for_chatbox(const QString &text, int max_chars = 144);

// Sends text to VRChat's chatbox: the OSC message "/chatbox/input" with the
// text, true (show it at once, not in the keyboard) and false (no notification
// sound), as one UDP datagram.
class VrchatChatbox {
 public:
  static constexpr int MAX_CHARS = 144;
  static inline const QString ADDRESS_PATTERN = QStringLiteral("/chatbox/input");

  VrchatChatbox() = default;
  ~VrchatChatbox();
  VrchatChatbox(const VrchatChatbox &) = delete;
  VrchatChatbox &operator=(const VrchatChatbox &) = delete;

  // The receiver, "127.0.0.1" and 9000 for VRChat on this machine.
  void configure(const QString &host, int port);
  // False (with last_error()) when the datagram could not be sent.
  bool send(const QString &text);
  QString last_error() const { return last_error_; }

 private:
  void *address_ = nullptr;  // lo_address
  QString host_;
  int port_ = 0;
  QString last_error_;
};

}  // namespace ondrel
