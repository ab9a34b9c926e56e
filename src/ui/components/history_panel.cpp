#include "ui/components/history_panel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "services/history/history_audio_cache.h"

namespace ondrel {
namespace {

constexpr int kEntryIdRole = Qt::UserRole + 1;

QString shown_line(const HistoryEntry &entry) {
  QString text = entry.text.simplified();
  if (text.size() > 160) text = text.left(157) + QStringLiteral("...");
  QString meta = entry.spoken_at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  if (!entry.voice.isEmpty()) meta += QStringLiteral(" · ") + entry.voice;
  if (!entry.emotion_id.isEmpty() && entry.emotion_id != u"neutral") meta += QStringLiteral(" · ") + entry.emotion_id;
  return text + u'\n' + meta;
}

}  // namespace

HistoryPanel::HistoryPanel(SpeechHistory *history, HistoryAudioCache *audio_cache, QWidget *parent)
    : QDialog(parent), history_(history), audio_cache_(audio_cache) {
  setObjectName(QStringLiteral("history_panel"));
  setWindowTitle(QStringLiteral("Spoken History"));
  resize(520, 460);
  auto *layout = new QVBoxLayout(this);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("history_search"));
  search_->setPlaceholderText(QStringLiteral("Search the history (Up/Down to choose, Enter to speak)"));
  search_->setClearButtonEnabled(true);
  search_->installEventFilter(this);
  layout->addWidget(search_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("history_list"));
  list_->setWordWrap(true);
  list_->setAlternatingRowColors(true);
  list_->installEventFilter(this);
  layout->addWidget(list_, 1);

  auto *row = new QHBoxLayout;
  auto make = [this, row](const QString &text, const char *name) {
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
  };
  speak_ = make(QStringLiteral("Speak Again"), "history_speak_button");
  put_back_ = make(QStringLiteral("Put Back"), "history_put_back_button");
  save_ = make(QStringLiteral("Save WAV..."), "history_save_button");
  row->addStretch();
  export_ = make(QStringLiteral("Export..."), "history_export_button");
  clear_ = make(QStringLiteral("Clear History"), "history_clear_button");
  layout->addLayout(row);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("history_status"));
  status_->setWordWrap(true);
  layout->addWidget(status_);

  connect(search_, &QLineEdit::textChanged, this, &HistoryPanel::refresh);
  connect(list_, &QListWidget::itemActivated, this, [this] { speak_current(); });
  connect(list_, &QListWidget::currentRowChanged, this, &HistoryPanel::update_buttons);
  connect(speak_, &QPushButton::clicked, this, &HistoryPanel::speak_current);
  connect(put_back_, &QPushButton::clicked, this, [this] {
    if (const auto entry = current_entry()) Q_EMIT put_back_requested(entry->text);
  });
  connect(save_, &QPushButton::clicked, this, &HistoryPanel::choose_save_path);
  connect(export_, &QPushButton::clicked, this, &HistoryPanel::choose_export_path);
  connect(clear_, &QPushButton::clicked, this, &HistoryPanel::confirm_clear);
  if (history_) connect(history_, &SpeechHistory::entries_changed, this, &HistoryPanel::refresh);
  refresh();
}

void HistoryPanel::refresh() {
  const QString wanted = current_entry() ? current_entry()->id : QString();
  list_->clear();
  if (!history_) return;
  const QString needle = search_->text().trimmed();
  const auto entries = history_->entries();
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
    if (!needle.isEmpty() && !it->text.contains(needle, Qt::CaseInsensitive) &&
        !it->voice.contains(needle, Qt::CaseInsensitive))
      continue;
    auto *item = new QListWidgetItem(shown_line(*it), list_);
    item->setData(kEntryIdRole, it->id);
    item->setToolTip(it->text);
    if (it->id == wanted) list_->setCurrentItem(item);
  }
  if (!list_->currentItem() && list_->count() > 0) list_->setCurrentRow(0);
  if (entries.isEmpty()) {
    set_status(history_->is_enabled() ? QStringLiteral("Nothing spoken yet")
                                      : QStringLiteral("The history is off (Settings, Interface)"));
  } else if (list_->count() == 0) {
    set_status(QStringLiteral("No entry matches '%1'").arg(needle));
  } else {
    set_status(QStringLiteral("%1 of %2 entries").arg(list_->count()).arg(entries.size()));
  }
  update_buttons();
}

std::optional<HistoryEntry> HistoryPanel::current_entry() const {
  const auto *item = list_ ? list_->currentItem() : nullptr;
  if (!item || !history_) return std::nullopt;
  return history_->find(item->data(kEntryIdRole).toString());
}

void HistoryPanel::update_buttons() {
  const bool chosen = list_->currentItem() != nullptr;
  for (auto *button : {speak_, put_back_, save_}) button->setEnabled(chosen);
  const bool any = history_ && !history_->entries().isEmpty();
  export_->setEnabled(any);
  clear_->setEnabled(any);
}

void HistoryPanel::set_status(const QString &text) { status_->setText(text); }

void HistoryPanel::speak_current() {
  if (const auto entry = current_entry()) Q_EMIT speak_requested(*entry);
}

bool HistoryPanel::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == search_) {
      if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_PageUp ||
          key->key() == Qt::Key_PageDown) {
        // The list moves while the typing stays in the search field.
        const int step = key->key() == Qt::Key_Up ? -1 : key->key() == Qt::Key_Down ? 1
                         : key->key() == Qt::Key_PageUp ? -10 : 10;
        if (list_->count() > 0) list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, list_->count() - 1));
        return true;
      }
      if (enter) {
        speak_current();
        return true;
      }
    } else if (watched == list_ && enter) {
      speak_current();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void HistoryPanel::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  refresh();
  // After the dialog's own choice of focus, which comes once it is shown.
  QTimer::singleShot(0, this, [this] {
    search_->setFocus();
    search_->selectAll();
  });
}

void HistoryPanel::choose_save_path() {
  const auto entry = current_entry();
  if (!entry) return;
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the audio"), QStringLiteral("speech.wav"),
                                                    QStringLiteral("WAV audio (*.wav)"));
  if (path.isEmpty()) return;
  set_status(audio_cache_ && !audio_cache_->path_for(entry->id).isEmpty()
                 ? QStringLiteral("Saving...")
                 : QStringLiteral("Speaking it again into the file (its audio is no longer kept)..."));
  Q_EMIT save_wav_requested(*entry, path);
}

void HistoryPanel::choose_export_path() {
  QString filter;
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the history"),
                                                    QStringLiteral("history.txt"),
                                                    QStringLiteral("Text (*.txt);;CSV (*.csv)"), &filter);
  if (path.isEmpty()) return;
  export_to(path, filter.startsWith(QStringLiteral("CSV")) || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
}

bool HistoryPanel::export_to(const QString &path, bool as_csv) {
  if (!history_) return false;
  QString error;
  if (!history_->export_to(path, as_csv, &error)) {
    set_status(error);
    return false;
  }
  set_status(QStringLiteral("Exported %1 entries to %2").arg(history_->entries().size()).arg(path));
  return true;
}

void HistoryPanel::confirm_clear() {
  if (!history_) return;
  const auto answer = QMessageBox::question(this, QStringLiteral("Clear history"),
                                            QStringLiteral("Remove every entry of the spoken history and its audio?"));
  if (answer != QMessageBox::Yes) return;
  history_->clear();
}

}  // namespace ondrel
