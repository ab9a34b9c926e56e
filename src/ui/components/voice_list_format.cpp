/*
 * Turns voice profiles and damaged voices into the row texts, selector entries and tooltips the
 * lists show, and puts voices in display order. Each function reads only its argument and the
 * per-type info (icon, display name, emotion support) and returns a string or a list. Because the
 * output for a given input is fixed, the library can compare the texts between refreshes to tell
 * whether its rows must be rebuilt.
 */
#include "ui/components/voice_list_format.h"

#include <algorithm>

#include <QRegularExpression>

namespace ondrel {

namespace {

// One decimal place: 4.5 gives "4.5" and 12 gives "12.0".
QString seconds_text(double seconds) { return QString::number(seconds, 'f', 1); }

// "not_started" becomes "Not_Started": each word's first letter in upper case.
QString capitalised_words(const QString &value) {
  QString result = value;
  bool at_word_start = true;
  for (auto &ch : result) {
    if (ch.isLetter()) {
      // Only the first letter is raised; the rest of each word is left as it is.
      if (at_word_start) ch = ch.toUpper();
      at_word_start = false;
    } else {
      // A digit does not start a new word, but any other non-letter does: "in progress" becomes
      // "In Progress".
      at_word_start = !ch.isDigit();
    }
  }
  return result;
}

}  // namespace

std::vector<VoiceProfile> voices_in_display_order(const std::map<QString, VoiceProfile> &profiles) {
  std::vector<VoiceProfile> voices;
  voices.reserve(profiles.size());
  // The map yields profiles by name, and the stable sort keeps that name order among voices that
  // voice_display_less ranks as equal.
  for (const auto &[name, profile] : profiles) voices.push_back(profile);
  std::stable_sort(voices.begin(), voices.end(), voice_display_less);
  return voices;
}

QString selector_entry_text(const VoiceProfile &profile) {
  const auto &info = voice_type_info(profile.voice_type);
  QString detail;
  // The detail shows "bundled" first, then a duration, then the type name: a cloned voice "Ana" of
  // 7.5 seconds gives "<icon> Ana (7.5s)".
  if (profile.is_bundled()) {
    detail = QStringLiteral("bundled");
  } else if (profile.duration) {
    detail = seconds_text(*profile.duration) + QLatin1Char('s');
  } else {
    detail = info.display_name.toLower();
  }
  return QStringLiteral("%1 %2 (%3)").arg(info.icon, profile.name, detail);
}

QString library_item_text(const VoiceProfile &profile) {
  QString text = voice_type_info(profile.voice_type).icon + QLatin1Char(' ') + profile.name;
  if (profile.duration) text += QStringLiteral(" (%1s)").arg(seconds_text(*profile.duration));
  return text;
}

QString library_item_tooltip(const VoiceProfile &profile) {
  const auto &info = voice_type_info(profile.voice_type);
  QStringList lines{QStringLiteral("Name: ") + profile.name, QStringLiteral("Type: ") + info.display_name};
  if (profile.duration) lines << QStringLiteral("Duration: %1 seconds").arg(seconds_text(*profile.duration));
  lines << (info.emotion_support ? QStringLiteral("Supports emotion control") : QStringLiteral("No emotion control"));
  return lines.join(QLatin1Char('\n'));
}

QString damaged_voice_item_text(const DamagedVoice &voice) {
  // The file that fails; the whole reason is in the tooltip.
  return QStringLiteral("⚠ %1 — damaged: %2").arg(voice.name, voice.reason.section(QStringLiteral(": "), 0, 0));
}

QString damaged_voice_tooltip(const DamagedVoice &voice) {
  return QStringLiteral("%1 cannot be used: %2\nFolder: %3\nSave the voice again in the studio, or delete its folder.")
      .arg(voice.name, voice.reason, voice.folder);
}

bool is_user_voice(const VoiceProfile &profile) {
  // Every other voice type counts as bundled for deletion, and the library refuses to delete it.
  return profile.voice_type == VoiceType::DESIGNED || profile.voice_type == VoiceType::CLONED ||
         profile.voice_type == VoiceType::EMBEDDING;
}

QString transcription_tooltip(const VoiceProfile &profile) {
  QString text = QStringLiteral("Transcription: ") + capitalised_words(to_string(profile.transcription_status));
  const QString transcript = profile.transcription.trimmed();
  if (!transcript.isEmpty()) {
    static const QRegularExpression white_space(QStringLiteral("\\s+"));
    // Runs of white space split the words, so "  hello   world " counts as 2 words.
    text += QStringLiteral(" (%1 words)").arg(transcript.split(white_space, Qt::SkipEmptyParts).size());
  }
  return text;
}

}  // namespace ondrel
