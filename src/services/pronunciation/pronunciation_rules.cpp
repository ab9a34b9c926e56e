#include "services/pronunciation/pronunciation_rules.h"

namespace ondrel {
namespace {

// A letter, digit, underscore or apostrophe inside a word ("don't").
bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.category() == QChar::Mark_NonSpacing; }

bool matches_at(const QString &text, qsizetype at, const PronunciationRule &rule) {
  const qsizetype length = rule.find.size();
  if (at + length > text.size()) return false;
  const auto cs = rule.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  if (QStringView(text).mid(at, length).compare(rule.find, cs) != 0) return false;
  if (!rule.whole_word) return true;
  // A boundary is only needed where the rule itself starts or ends with a word character.
  if (is_word_char(rule.find.front()) && at > 0 && is_word_char(text[at - 1])) return false;
  if (is_word_char(rule.find.back()) && at + length < text.size() && is_word_char(text[at + length])) return false;
  return true;
}

}  // namespace

QString apply_pronunciation(const QString &text, const QList<PronunciationRule> &rules) {
  QList<const PronunciationRule *> usable;
  for (const auto &rule : rules) {
    if (!rule.find.isEmpty()) usable << &rule;
  }
  if (usable.isEmpty() || text.isEmpty()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  while (at < text.size()) {
    const PronunciationRule *best = nullptr;
    for (const auto *rule : usable) {
      if ((!best || rule->find.size() > best->find.size()) && matches_at(text, at, *rule)) best = rule;
    }
    if (best) {
      out += best->say;
      at += best->find.size();
    } else {
      out += text[at];
      ++at;
    }
  }
  return out;
}

}  // namespace ondrel
