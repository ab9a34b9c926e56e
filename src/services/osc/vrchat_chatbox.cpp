#include "services/osc/vrchat_chatbox.h"

#if ONDREL_HAVE_LIBLO
#include <lo/lo.h>
#endif

#include "utils/logging.h"

namespace ondrel {
namespace {

// Code points of |text| from |from| up to |to| (UTF-16 positions).
int code_points(QStringView text) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!text[i].isLowSurrogate()) ++count;
  }
  return count;
}

bool is_sentence_end(QChar c) { return c == u'.' || c == u'!' || c == u'?' || c == u'\u3002'; }

}  // namespace

QList<ChatboxPiece> split_for_chatbox(const QString &text, int max_chars) {
  QList<ChatboxPiece> pieces;
  qsizetype start = 0;
  const qsizetype size = text.size();
  auto skip_spaces = [&](qsizetype at) {
    while (at < size && text[at].isSpace()) ++at;
    return at;
  };
  start = skip_spaces(0);
  while (start < size) {
    // The furthest end that keeps the piece within max_chars code points.
    qsizetype limit = start;
    int count = 0;
    while (limit < size && count < max_chars) {
      limit += (text[limit].isHighSurrogate() && limit + 1 < size) ? 2 : 1;
      ++count;
    }
    qsizetype cut = limit;
    if (limit < size) {
      qsizetype space = -1, sentence = -1;
      for (qsizetype i = limit; i > start && sentence < 0; --i) {
        if (!text[i].isSpace()) continue;
        if (space < 0) space = i;
        if (is_sentence_end(text[i - 1])) sentence = i;
      }
      // A sentence end in the second half of the piece is the nicest cut; else the last space.
      if (sentence > start && code_points(QStringView(text).mid(start, sentence - start)) >= max_chars / 2) {
        cut = sentence;
      } else if (space > start) {
        cut = space;
      }
    }
    QString piece = text.mid(start, cut - start);
    while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
    if (!piece.isEmpty()) pieces << ChatboxPiece{piece, start};
    start = skip_spaces(cut);
  }
  return pieces;
}

#if ONDREL_HAVE_LIBLO
VrchatChatbox::~VrchatChatbox() {
  if (address_) lo_address_free(static_cast<lo_address>(address_));
}

void VrchatChatbox::configure(const QString &host, int port) {
  if (address_ && host == host_ && port == port_) return;
  if (address_) lo_address_free(static_cast<lo_address>(address_));
  host_ = host;
  port_ = port;
  address_ = lo_address_new_with_proto(LO_UDP, host.toUtf8().constData(), QByteArray::number(port).constData());
}

bool VrchatChatbox::send(const QString &text) {
  if (!address_) {
    last_error_ = QStringLiteral("No chatbox address %1:%2").arg(host_).arg(port_);
    return false;
  }
  const QByteArray utf8 = text.toUtf8();
  const int sent = lo_send(static_cast<lo_address>(address_), ADDRESS_PATTERN.toUtf8().constData(), "sTF",
                           utf8.constData());
  if (sent < 0) {
    last_error_ = QStringLiteral("Cannot send to VRChat at %1:%2: %3")
                      .arg(host_)
                      .arg(port_)
                      .arg(QString::fromUtf8(lo_address_errstr(static_cast<lo_address>(address_))));
    get_logger("VrchatChatbox")->warn("{}", last_error_);
    return false;
  }
  last_error_.clear();
  return true;
}

#else
// A build without the OSC library: the option says why it does nothing.
VrchatChatbox::~VrchatChatbox() = default;
void VrchatChatbox::configure(const QString &host, int port) {
  host_ = host;
  port_ = port;
}
bool VrchatChatbox::send(const QString &) {
  last_error_ = QStringLiteral("This build of Ondrel cannot send OSC messages");
  return false;
}
#endif

}  // namespace ondrel
