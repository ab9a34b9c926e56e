#pragma once

#include <map>
#include <vector>

#include <QString>

#include "models/voice_profile.h"
#include "services/damaged_embedding_voice.h"

namespace ondrel {

// The valid voices in the order both voice lists show them: kind, then lower-cased name.
std::vector<VoiceProfile> voices_in_display_order(const std::map<QString, VoiceProfile> &profiles);

// "{icon} {name} ({info})" for the drop-down: "bundled" for a built-in speaker, else the
// length ("4.3s") when known, else the kind in lower case.
QString selector_entry_text(const VoiceProfile &profile);

// "{icon} {name}" with " ({length}s)" when the length is known, for the library list.
QString library_item_text(const VoiceProfile &profile);
QString library_item_tooltip(const VoiceProfile &profile);

// A saved voice that cannot be used: listed, greyed and never selectable; the row names the
// file that fails, the tooltip says why.
QString damaged_voice_item_text(const DamagedVoice &voice);
QString damaged_voice_tooltip(const DamagedVoice &voice);

// Designed, cloned and embedding voices belong to the user and may be deleted.
bool is_user_voice(const VoiceProfile &profile);

// "Transcription: Completed (12 words)" and the like, for the transcript button.
QString transcription_tooltip(const VoiceProfile &profile);

}  // namespace ondrel
