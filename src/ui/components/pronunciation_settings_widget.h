#pragma once

#include <QList>
#include <QWidget>

#include "services/pronunciation/pronunciation_rules.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace ondrel {

class PronunciationList;

// The settings tab that edits the pronunciation list: one row a rule (word or
// phrase, what to say, whole word, match case) with a "Say it" button that
// speaks the word as the edited list would have it said. Edits stay in the
// table until save_to() is called (the dialog's OK).
class PronunciationSettingsWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PronunciationSettingsWidget(QWidget *parent = nullptr);

  void set_rules(const QList<PronunciationRule> &rules);
  // The rules as the table shows them now, rows without a word left out.
  QList<PronunciationRule> rules() const;
  // Writes the table to |list|; false (shown in the tab) when the file could not be written.
  bool save_to(PronunciationList *list);

  void add_rule(const PronunciationRule &rule = {});
  QTableWidget *table() const { return table_; }
  QPushButton *add_button() const { return add_; }
  QPushButton *remove_button() const { return remove_; }
  QPushButton *say_button(int row) const;
  QLabel *status_label() const { return status_; }

 Q_SIGNALS:
  // "Say it" on a row: |spoken| is already what the engine should read.
  void say_requested(const QString &spoken);

 private:
  void on_say_clicked(QPushButton *button);
  PronunciationRule rule_at(int row) const;

  QTableWidget *table_ = nullptr;
  QPushButton *add_ = nullptr;
  QPushButton *remove_ = nullptr;
  QLabel *status_ = nullptr;
};

}  // namespace ondrel
