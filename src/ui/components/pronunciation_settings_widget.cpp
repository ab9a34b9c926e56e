/*
 * Edits pronunciation rules in a five-column table: two text cells, two check boxes wrapped in
 * centring holders, and a "Say it" button on each row. The table is the only copy of the edited
 * rules; rule_at and rules() read them back out of the cells, and save_to hands the non-blank ones
 * to a PronunciationList. A "Say it" click finds its row by the button, then emits the word
 * rewritten by apply_pronunciation with the whole current table.
 */
#include "ui/components/pronunciation_settings_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "services/pronunciation/pronunciation_list.h"

namespace ondrel {
namespace {

// Column indexes used by every cell access; COLUMN_COUNT sizes the table, and the last column,
// SAY_IT, has an empty header.
enum Column { FIND = 0, SAY = 1, WHOLE_WORD = 2, MATCH_CASE = 3, SAY_IT = 4, COLUMN_COUNT = 5 };

// A check box centred in its cell.
QWidget *check_cell(bool checked, const QString &name, QWidget *parent) {
  auto *holder = new QWidget(parent);
  auto *layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignCenter);
  auto *box = new QCheckBox(holder);
  box->setObjectName(name);
  box->setChecked(checked);
  // Any name other than "whole_word_check" gets the "Match case" accessible name.
  box->setAccessibleName(name == QLatin1String("whole_word_check") ? QStringLiteral("Whole word")
                                                                    : QStringLiteral("Match case"));
  layout->addWidget(box);
  return holder;
}

// False when the cell has no widget or no check box, so such a row reads as unchecked.
bool cell_checked(const QTableWidget *table, int row, int column) {
  const QWidget *holder = table->cellWidget(row, column);
  // The box sits inside a holder widget, so it is found as a child rather than cast from the cell
  // widget.
  const auto *box = holder ? holder->findChild<QCheckBox *>() : nullptr;
  return box && box->isChecked();
}

}  // namespace

PronunciationSettingsWidget::PronunciationSettingsWidget(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pronunciation_tab"));
  auto *layout = new QVBoxLayout(this);
  auto *intro = new QLabel(QStringLiteral("Words and phrases Ondrel should say differently: names, acronyms, slang. "
                                          "The text you type and the history keep what you wrote."),
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  table_ = new QTableWidget(0, COLUMN_COUNT, this);
  table_->setObjectName(QStringLiteral("pronunciation_table"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Word or phrase"), QStringLiteral("Say it as"),
                                     QStringLiteral("Whole word"), QStringLiteral("Match case"), QString()});
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto *header = table_->horizontalHeader();
  header->setSectionResizeMode(FIND, QHeaderView::Stretch);
  header->setSectionResizeMode(SAY, QHeaderView::Stretch);
  for (int column : {WHOLE_WORD, MATCH_CASE, SAY_IT}) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  layout->addWidget(table_, 1);

  auto *buttons = new QHBoxLayout;
  add_ = new QPushButton(QStringLiteral("Add Rule"), this);
  add_->setObjectName(QStringLiteral("add_pronunciation_button"));
  remove_ = new QPushButton(QStringLiteral("Remove Rule"), this);
  remove_->setObjectName(QStringLiteral("remove_pronunciation_button"));
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  buttons->addStretch();
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("pronunciation_status"));
  status_->setWordWrap(true);
  layout->addWidget(status_);

  connect(add_, &QPushButton::clicked, this, [this] {
    add_rule();
    // add_rule always appends, so the last row is the new, empty one; its word cell is selected
    // and opened for typing.
    table_->setCurrentCell(table_->rowCount() - 1, FIND);
    table_->editItem(table_->item(table_->rowCount() - 1, FIND));
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    const int row = table_->currentRow();
    // currentRow is -1 when no row is current, and then nothing is removed.
    if (row >= 0) table_->removeRow(row);
  });
}

void PronunciationSettingsWidget::set_rules(const QList<PronunciationRule> &rules) {
  // Removing every row also removes its cell widgets, so the old check boxes and buttons go with
  // them.
  table_->setRowCount(0);
  for (const auto &rule : rules) add_rule(rule);
  status_->clear();
}

void PronunciationSettingsWidget::add_rule(const PronunciationRule &rule) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  table_->setItem(row, FIND, new QTableWidgetItem(rule.find));
  table_->setItem(row, SAY, new QTableWidgetItem(rule.say));
  table_->setCellWidget(row, WHOLE_WORD, check_cell(rule.whole_word, QStringLiteral("whole_word_check"), table_));
  table_->setCellWidget(row, MATCH_CASE, check_cell(rule.case_sensitive, QStringLiteral("match_case_check"), table_));
  auto *say = new QPushButton(QStringLiteral("Say it"), table_);
  say->setObjectName(QStringLiteral("say_it_button"));
  // The button, not a row number, is captured, because removing an earlier row shifts the rows;
  // on_say_clicked finds the row again at click time.
  connect(say, &QPushButton::clicked, this, [this, say] { on_say_clicked(say); });
  table_->setCellWidget(row, SAY_IT, say);
}

PronunciationRule PronunciationSettingsWidget::rule_at(int row) const {
  PronunciationRule rule;
  // A cell without an item leaves that part of the rule at its default.
  if (const auto *item = table_->item(row, FIND)) rule.find = item->text();
  if (const auto *item = table_->item(row, SAY)) rule.say = item->text();
  rule.whole_word = cell_checked(table_, row, WHOLE_WORD);
  rule.case_sensitive = cell_checked(table_, row, MATCH_CASE);
  return rule;
}

QList<PronunciationRule> PronunciationSettingsWidget::rules() const {
  QList<PronunciationRule> rules;
  for (int row = 0; row < table_->rowCount(); ++row) {
    const PronunciationRule rule = rule_at(row);
    // Only this check uses the trimmed word; a kept rule's find text stays as typed, so "  " is
    // dropped but " abc " is kept with its spaces.
    if (!rule.find.trimmed().isEmpty()) rules << rule;
  }
  return rules;
}

QPushButton *PronunciationSettingsWidget::say_button(int row) const {
  return qobject_cast<QPushButton *>(table_->cellWidget(row, SAY_IT));
}

void PronunciationSettingsWidget::on_say_clicked(QPushButton *button) {
  for (int row = 0; row < table_->rowCount(); ++row) {
    // A button found in no row does nothing.
    if (table_->cellWidget(row, SAY_IT) != button) continue;
    const PronunciationRule rule = rule_at(row);
    if (rule.find.trimmed().isEmpty()) {
      status_->setText(QStringLiteral("Type a word first"));
      return;
    }
    // The word as the whole edited list says it, so rules that meet in it show.
    Q_EMIT say_requested(apply_pronunciation(rule.find, rules()));
    return;
  }
}

bool PronunciationSettingsWidget::save_to(PronunciationList *list) {
  if (!list) return false;
  // On success the status line is left as it was; a null list returns false with no message.
  if (!list->save(rules())) {
    status_->setText(list->last_error());
    return false;
  }
  return true;
}

}  // namespace ondrel
