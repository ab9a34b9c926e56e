#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace ondrel {

// Watches the voice folder and its sub-folders, so that a recording dropped in (or taken
// out) joins the lists without a Refresh. Bursts of changes (a copy writes a file in many
// steps) are told once, after a short quiet spell.
class VoiceFolderWatcher : public QObject {
  Q_OBJECT

 public:
  static constexpr int kQuietMs = 400;

  explicit VoiceFolderWatcher(QObject *parent = nullptr);

  // Watches |folder| from now on (empty: nothing); sub-folders made later are watched once
  // they are seen.
  void watch(const QString &folder);
  QString folder() const { return folder_; }

 Q_SIGNALS:
  void folder_changed();

 private:
  void on_change();
  bool rearm();

  QString folder_;
  QStringList contents_;
  QFileSystemWatcher watcher_;
  QTimer quiet_;
};

}  // namespace ondrel
