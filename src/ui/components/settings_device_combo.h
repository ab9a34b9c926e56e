#pragma once

#include <QComboBox>
#include <QString>

namespace ondrel::settings_device_combo {

// What the settings window keeps on each item of its device lists.
// The device's identifier; empty for the system default, "none" and placeholder items.
inline constexpr int kIdRole = Qt::UserRole;
// A stored device that is not connected now: shown so that OK keeps it rather than
// silently choosing another device.
inline constexpr int kMissingRole = Qt::UserRole + 1;

inline QString selected_id(const QComboBox *combo) { return combo->currentData(kIdRole).toString(); }

inline bool selected_is_missing(const QComboBox *combo) { return combo->currentData(kMissingRole).toBool(); }

inline bool is_missing(const QComboBox *combo, int index) { return combo->itemData(index, kMissingRole).toBool(); }

}  // namespace ondrel::settings_device_combo
