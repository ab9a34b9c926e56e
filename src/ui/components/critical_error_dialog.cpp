#include "ui/components/critical_error_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace ondrel {

namespace {
constexpr int kDetailsHeightPx = 150;
}

CriticalErrorDialog::CriticalErrorDialog(const QString &title, const QString &message, const QString &details,
                                         bool allow_continue, QWidget *parent)
    : QDialog(parent), title_(title), message_(message), details_(details), allow_continue_(allow_continue) {
  setObjectName(QStringLiteral("critical_error_dialog"));
  setWindowTitle(title);
  setMinimumSize(450, 200);
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setAccessibleName(QStringLiteral("Error: %1").arg(title));
  setAccessibleDescription(message);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);

  auto *header = new QHBoxLayout();
  auto *icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("error_icon"));
  icon->setAccessibleName(QStringLiteral("Error icon"));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
  icon->setFixedSize(48, 48);
  header->addWidget(icon);
  auto *title_label = new QLabel(title, this);
  title_label->setObjectName(QStringLiteral("error_title_label"));
  title_label->setAccessibleName(QStringLiteral("Error title"));
  QFont title_font = title_label->font();
  title_font.setBold(true);
  title_font.setPointSize(12);
  title_label->setFont(title_font);
  title_label->setWordWrap(true);
  header->addWidget(title_label, 1);
  layout->addLayout(header);

  auto *line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto *message_label = new QLabel(message, this);
  message_label->setObjectName(QStringLiteral("error_message_label"));
  message_label->setAccessibleName(QStringLiteral("Error message"));
  message_label->setWordWrap(true);
  message_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(message_label);

  if (!details.isEmpty()) {
    details_button_ = new QPushButton(QStringLiteral("Show Details"), this);
    details_button_->setObjectName(QStringLiteral("show_details_button"));
    details_button_->setAccessibleName(QStringLiteral("Show Details"));
    details_button_->setCheckable(true);
    details_button_->setMaximumWidth(120);
    details_button_->setAutoDefault(false);
    connect(details_button_, &QPushButton::clicked, this, &CriticalErrorDialog::toggle_details);
    layout->addWidget(details_button_);

    details_pane_ = new QPlainTextEdit(details, this);
    details_pane_->setObjectName(QStringLiteral("details_text"));
    details_pane_->setAccessibleName(QStringLiteral("Error details"));
    details_pane_->setReadOnly(true);
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(8);
    details_pane_->setFont(mono);
    details_pane_->setMaximumHeight(kDetailsHeightPx);
    details_pane_->setVisible(false);
    layout->addWidget(details_pane_);
  }

  auto *buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  if (!details.isEmpty()) {
    copy_button_ = new QPushButton(QStringLiteral("Copy Details"), this);
    copy_button_->setObjectName(QStringLiteral("copy_details_button"));
    copy_button_->setAccessibleName(QStringLiteral("Copy Details"));
    copy_button_->setToolTip(QStringLiteral("Copy error details to clipboard for support"));
    copy_button_->setAutoDefault(false);
    connect(copy_button_, &QPushButton::clicked, this, &CriticalErrorDialog::copy_details);
    buttons->addWidget(copy_button_);
  }
  buttons->addStretch();
  if (allow_continue) {
    continue_button_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_button_->setObjectName(QStringLiteral("continue_button"));
    continue_button_->setAccessibleName(QStringLiteral("Continue"));
    continue_button_->setToolTip(QStringLiteral("Continue using the application"));
    connect(continue_button_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(continue_button_);
  }
  exit_button_ = new QPushButton(QStringLiteral("Exit"), this);
  exit_button_->setObjectName(QStringLiteral("exit_button"));
  exit_button_->setAccessibleName(QStringLiteral("Exit"));
  exit_button_->setToolTip(QStringLiteral("Close the application"));
  connect(exit_button_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(exit_button_);
  if (allow_continue) {
    continue_button_->setDefault(true);
    exit_button_->setAutoDefault(false);
  } else {
    exit_button_->setDefault(true);
  }
  layout->addLayout(buttons);
}

bool CriticalErrorDialog::show_error(QWidget *parent, const QString &title, const QString &message,
                                     const QString &details, bool allow_continue) {
  CriticalErrorDialog dialog(title, message, details, allow_continue, parent);
  return dialog.exec() == QDialog::Accepted;
}

void CriticalErrorDialog::done(int result) {
  QDialog::done(result);
  // Give the keyboard back to the window the error was shown over: a window manager would,
  // but without one the focus stays on the closed dialog and typing goes nowhere.
  if (auto *owner = parentWidget(); owner && owner->window()->isVisible()) owner->window()->activateWindow();
}

QString CriticalErrorDialog::error_report() const {
  QStringList lines{QStringLiteral("Ondrel Error Report"),
                    QString(18, QLatin1Char('=')),
                    QStringLiteral("Title: %1").arg(title_),
                    QStringLiteral("Message: %1").arg(message_),
                    QString(),
                    QStringLiteral("Technical Details:"),
                    details_,
                    QString(),
                    QStringLiteral("Time: %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate))};
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void CriticalErrorDialog::toggle_details() {
  if (!details_pane_) return;
  details_expanded_ = !details_expanded_;
  details_pane_->setVisible(details_expanded_);
  details_button_->setChecked(details_expanded_);
  details_button_->setText(details_expanded_ ? QStringLiteral("Hide Details") : QStringLiteral("Show Details"));
  resize(width(), std::max(minimumHeight(), height() + (details_expanded_ ? kDetailsHeightPx : -kDetailsHeightPx)));
}

void CriticalErrorDialog::copy_details() {
  if (details_.isEmpty() || !copy_button_) return;
  QApplication::clipboard()->setText(error_report());
  copy_button_->setText(QStringLiteral("Copied!"));
  QPointer<QPushButton> button = copy_button_;
  QTimer::singleShot(2000, this, [button] {
    if (button) button->setText(QStringLiteral("Copy Details"));
  });
}

}  // namespace ondrel
