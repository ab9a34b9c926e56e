/*
 * Measures how far recognised speech is from the expected text. Both texts are reduced to
 * lower-case ASCII words, then a word-level edit distance computed with two rolling rows is
 * divided by the number of reference words.
 */
#pragma once

#include <algorithm>
#include <vector>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ondrel::test {

// Lower-case words without punctuation ("Mr." -> "mr").
inline QStringList normalised_words(const QString &text) {
  QString cleaned = text.toLower();
  // Any character other than a-z, 0-9, apostrophe or space becomes a space, so accented letters
  // split words.
  cleaned.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]")), QStringLiteral(" "));
  return cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word error rate: (substitutions + deletions + insertions) / reference words,
// by edit distance over words.
inline double word_error_rate(const QString &reference, const QString &heard) {
  const QStringList ref = normalised_words(reference), hyp = normalised_words(heard);
  // An empty reference gives 0 when nothing was heard and 1 otherwise, which also avoids dividing
  // by zero.
  if (ref.isEmpty()) return hyp.isEmpty() ? 0.0 : 1.0;
  std::vector<int> previous(size_t(hyp.size()) + 1), current(size_t(hyp.size()) + 1);
  for (int j = 0; j <= hyp.size(); ++j) previous[size_t(j)] = j;
  for (int i = 1; i <= ref.size(); ++i) {
    current[0] = i;
    for (int j = 1; j <= hyp.size(); ++j) {
      const int substitution = previous[size_t(j - 1)] + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
      current[size_t(j)] = std::min({substitution, previous[size_t(j)] + 1, current[size_t(j - 1)] + 1});
    }
    std::swap(previous, current);
  }
  // After the last swap previous holds the final row; e.g. reference "a b c" against heard "a x c"
  // gives 1 / 3.
  return double(previous[size_t(hyp.size())]) / double(ref.size());
}

}  // namespace ondrel::test
