/*
 * Declares the description panel's interface. The studio calls the generation-display methods and
 * listens to the signals for user requests. The value getters and setters read and fill the
 * Imagine and Create fields, and shared constants supply the default preview text and the language
 * list. Widget accessors expose inner parts to the studio and tests. The panel itself holds only
 * the generating flag, the quiet-edit flag and the selected variant's two paths; other variant
 * data stays in VoiceVariantList.
 */
#pragma once

#include <array>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/dialogs/voice_design_studio/voice_variant_list.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace ondrel {

class CloneSamplePanel;
class VoiceTemplatePicker;

// The studio's "From Description" tab: Imagine (description, templates,
// preview text, language), Create (the five variants, a name, Refine Voice)
// and Clone (a recording instead of a description). A passive view: it raises
// requests and the studio drives its generation display.
class DescriptionPathPanel : public QWidget {
  Q_OBJECT

 public:
  static inline const QString DEFAULT_PREVIEW_TEXT =
      QStringLiteral("Hello, This is a sample of my voice. I hope you like it.");
  // Filled into the language combo in this order, so "Auto" is selected at start.
  static inline const QStringList SUPPORTED_LANGUAGES = {
      QStringLiteral("Auto"),   QStringLiteral("English"), QStringLiteral("Chinese"),    QStringLiteral("Japanese"),
      QStringLiteral("Korean"), QStringLiteral("German"),  QStringLiteral("French"),     QStringLiteral("Russian"),
      QStringLiteral("Portuguese"), QStringLiteral("Spanish"), QStringLiteral("Italian")};
  // Tab indices; they have to match the order the constructor adds the tabs.
  enum SubTab { IMAGINE_TAB = 0, CREATE_TAB = 1, CLONE_TAB = 2 };

  // |templates_dir| empty: the program's templates folder.
  explicit DescriptionPathPanel(QWidget *parent = nullptr, const QString &templates_dir = {});

  // Generation display, driven by the studio.
  void set_generating(bool on, const QString &message = QStringLiteral("Generating..."));
  void set_variant_generating(int index);
  void set_variant_complete(int index, const QString &audio_path, const QString &embedding_path,
                            std::optional<double> duration_seconds);
  // A call without a message shows "Generation failed" on the row.
  void set_variant_error(int index, const QString &message = QStringLiteral("Generation failed"));
  void finish_generation();

  // Values.
  QString get_description() const;
  QString get_preview_text() const;
  QString get_language() const;
  QString get_voice_name() const;
  void set_description(const QString &text);
  void set_preview_text(const QString &text);
  void set_language(const QString &name);
  void set_voice_name(const QString &text);
  // Writes the description without the change handling (no clearing, no request).
  void set_description_quietly(const QString &text);
  bool has_content() const;
  bool is_generating() const { return generating_; }
  // Forwarded to the variant list, which holds the selection.
  std::optional<int> get_selected_variant_index() const { return variant_list_->get_selected_index(); }
  bool has_variant_selection() const { return variant_list_->has_selection(); }
  // One entry per variant slot, sized by NUM_VARIANTS.
  std::array<VariantPaths, VoiceVariantList::NUM_VARIANTS> get_all_variant_paths() const {
    return variant_list_->get_all_variant_paths();
  }
  void clear();
  // Public so the studio can refresh the button after changing state from outside.
  void update_generate_button();
  void show_create_results();

  // The Clone sub-tab.
  void set_clone_transcribing(bool on, const QString &message = QStringLiteral("Transcribing..."));
  void set_clone_transcription_complete(const QString &text);
  void set_clone_transcription_error(const QString &message);

  // Parts the studio and tests reach.
  QTabWidget *sub_tabs() const { return sub_tabs_; }
  VoiceVariantList *variant_list() const { return variant_list_; }
  CloneSamplePanel *clone_panel() const { return clone_panel_; }
  VoiceTemplatePicker *template_picker() const { return template_picker_; }
  QPlainTextEdit *description_edit() const { return description_edit_; }
  QPlainTextEdit *preview_edit() const { return preview_edit_; }
  QComboBox *language_combo() const { return language_combo_; }
  QPushButton *generate_button() const { return generate_button_; }
  QGroupBox *result_group() const { return result_group_; }
  QLineEdit *voice_name_edit() const { return voice_name_edit_; }
  QPushButton *refine_button() const { return refine_button_; }
  QLabel *status_label() const { return status_label_; }
  QLabel *progress_label() const { return progress_label_; }
  QProgressBar *progress_bar() const { return progress_bar_; }

 Q_SIGNALS:
  // language is the combo's text, such as "Auto" or "English"; preview_text is never empty.
  void generate_requested(const QString &description, const QString &preview_text, const QString &language);
  void content_changed();
  void regenerate_requested();
  void variant_selected(int index);
  void refine_requested();
  void clone_file_loaded(const QString &path);
  void clone_transcribe_requested(const QString &path);
  void clone_proceed_requested(const QString &audio_path, const QString &transcript, const QString &voice_name);

 private:
  QWidget *build_imagine_tab(const QString &templates_dir);
  QWidget *build_create_tab();
  void on_content_edited();
  void clear_result();
  void show_status(const QString &text, const QString &color);
  void set_results_visible(bool visible);

  // True from set_generating(true) until set_generating(false), finish_generation, the list's
  // all_complete or clear.
  bool generating_ = false;
  // True only during set_description_quietly, which makes on_content_edited return early.
  bool quiet_edit_ = false;
  // Non-empty only after a finished variant was selected; on_content_edited uses it to decide
  // whether results need clearing.
  QString selected_audio_path_;
  QString selected_embedding_path_;

  // Has no default initializer; the constructor sets it first.
  QTabWidget *sub_tabs_;
  VoiceTemplatePicker *template_picker_ = nullptr;
  QPlainTextEdit *description_edit_ = nullptr;
  QPlainTextEdit *preview_edit_ = nullptr;
  QComboBox *language_combo_ = nullptr;
  QProgressBar *progress_bar_ = nullptr;
  QLabel *progress_label_ = nullptr;
  QPushButton *generate_button_ = nullptr;
  QGroupBox *result_group_ = nullptr;
  QLabel *empty_hint_ = nullptr;
  VoiceVariantList *variant_list_ = nullptr;
  QLineEdit *voice_name_edit_ = nullptr;
  QPushButton *refine_button_ = nullptr;
  QLabel *status_label_ = nullptr;
  CloneSamplePanel *clone_panel_ = nullptr;
};

}  // namespace ondrel
