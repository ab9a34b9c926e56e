#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "models/audio_device.h"

namespace ondrel {

// Finds a stored device choice among the devices listed now. A device index only means
// something within the list that produced it, so a choice stored with its name is found by
// that name (on the stored host API when both it and the list name one), never by the index
// alone: another device may hold the old index now. A choice stored without a name has only its identifier.
std::optional<AudioDevice> find_stored_device(const QList<AudioDevice> &listed, const QString &stored_id,
                                              const QString &stored_name, const QString &stored_host_api);

// "idx_5" and "5" name the same index.
bool same_device_id(const QString &a, const QString &b);

}  // namespace ondrel
