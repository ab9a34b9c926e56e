#pragma once

#include <QList>
#include <QString>

namespace ondrel {

// One entry of the pronunciation list: |find| is said as |say|.
struct PronunciationRule {
  QString find;
  QString say;
  bool whole_word = true;       // "AI" leaves "AIM" alone
  bool case_sensitive = false;  // "Nginx" also matches "nginx"

  bool operator==(const PronunciationRule &other) const = default;
};

// The text as the speech engine should read it. One pass from left to right:
// at each place the longest matching rule wins (so "New York City" beats
// "New York"), the replacement is written out and never searched again, so a
// replacement holding another rule's word is left as written and applying the
// list twice to the original gives the same result as once. Rules with an
// empty |find| are ignored.
QString apply_pronunciation(const QString &text, const QList<PronunciationRule> &rules);

}  // namespace ondrel
