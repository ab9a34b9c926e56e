#include "utils/phrase_chunks.h"

#include <QSet>

namespace ondrel {
namespace {

// A phrase shorter than this is not worth a chunk of its own, nor is the rest
// of its sentence.
constexpr int kMinPhraseWords = 3;
constexpr int kMinRestWords = 3;
// A clause mark later than this leaves too long a wait: a cut between words
// comes first.
constexpr int kMaxPhraseWords = 9;
// Sentences up to this length without an early clause mark are spoken whole.
constexpr int kLongSentenceWords = 12;
// Where a cut between words may fall, and where it falls when no joining word
// offers a natural place.
constexpr int kFirstWordCut = 4, kLastWordCut = 8, kPlainWordCut = 6;
// Scripts written without spaces: phrases counted in characters.
constexpr int kMinPhraseCharacters = 4, kMaxPhraseCharacters = 24;

const QString &sentence_marks() {
  static const QString marks = QStringLiteral(".!?\u3002\uFF01\uFF1F\u2026");
  return marks;
}

const QString &clause_marks() {
  static const QString marks = QStringLiteral(",;:\u2013\u2014\uFF0C\u3001\uFF1B\uFF1A");
  return marks;
}

// Words a clause often starts with: a cut before one of them sounds like a
// breath taken, not a word broken off.
bool joins_a_clause(const QString &word) {
  static const QSet<QString> words{
      QStringLiteral("and"),   QStringLiteral("but"),    QStringLiteral("or"),     QStringLiteral("so"),
      QStringLiteral("because"), QStringLiteral("that"), QStringLiteral("which"),  QStringLiteral("who"),
      QStringLiteral("when"),  QStringLiteral("while"),  QStringLiteral("where"),  QStringLiteral("if"),
      QStringLiteral("of"),    QStringLiteral("to"),     QStringLiteral("in"),     QStringLiteral("on"),
      QStringLiteral("with"),  QStringLiteral("for"),    QStringLiteral("from"),   QStringLiteral("after"),
      QStringLiteral("before"), QStringLiteral("until"), QStringLiteral("than"),   QStringLiteral("as"),
      QStringLiteral("at"),    QStringLiteral("by"),     QStringLiteral("about"),  QStringLiteral("into"),
      QStringLiteral("then"),  QStringLiteral("since"),  QStringLiteral("though"), QStringLiteral("although")};
  return words.contains(word.toLower());
}

// The last character that is not a closing quote or bracket.
QChar last_mark(const QString &text) {
  static const QString closers = QStringLiteral("\"')]}\u201D\u2019\u300D\u300F\uFF09");
  for (qsizetype i = text.size() - 1; i >= 0; --i)
    if (!text[i].isSpace() && !closers.contains(text[i])) return text[i];
  return {};
}

// Cut after a full-width clause mark in a sentence written without spaces.
QStringList split_unspaced(const QString &sentence) {
  const QList<uint> points = sentence.toUcs4();
  for (qsizetype i = kMinPhraseCharacters - 1; i < points.size() && i < kMaxPhraseCharacters; ++i) {
    if (!clause_marks().contains(QChar(char16_t(points[i] <= 0xFFFF ? points[i] : 0)))) continue;
    if (points.size() - i - 1 < kMinPhraseCharacters) break;
    const QString phrase = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), i + 1);
    const QString rest = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()) + i + 1,
                                           points.size() - i - 1).trimmed();
    if (!rest.isEmpty()) return {phrase, rest};
  }
  return {sentence};
}

QStringList split_sentence(const QString &sentence) {
  const QStringList words = sentence.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.size() <= 1) return split_unspaced(sentence);
  const auto cut_after = [&words](int count) {
    return QStringList{words.mid(0, count).join(QLatin1Char(' ')), words.mid(count).join(QLatin1Char(' '))};
  };
  // A clause mark after |count| words.
  const auto is_clause_mark = [](const QString &word) { return word.size() == 1 && clause_marks().contains(word[0]); };
  for (int count = kMinPhraseWords; count <= kMaxPhraseWords && count <= words.size() - kMinRestWords; ++count) {
    if (clause_marks().contains(last_mark(words[count - 1]))) return cut_after(count);
    if (is_clause_mark(words[count]) && count + 1 < words.size()) return cut_after(count + 1);  // a dash on its own
  }
  if (words.size() <= kLongSentenceWords) return {sentence};
  for (int count = kFirstWordCut; count <= kLastWordCut; ++count)
    if (joins_a_clause(words[count])) return cut_after(count);
  return cut_after(kPlainWordCut);
}

}  // namespace

QStringList split_first_phrase(const QStringList &sentence_chunks) {
  if (sentence_chunks.isEmpty()) return {};
  QStringList chunks = split_sentence(sentence_chunks.first());
  chunks += sentence_chunks.mid(1);
  return chunks;
}

ChunkEnding chunk_ending(const QString &chunk) {
  const QChar mark = last_mark(chunk);
  if (mark.isNull() || sentence_marks().contains(mark)) return ChunkEnding::SENTENCE;
  if (clause_marks().contains(mark)) return ChunkEnding::CLAUSE;
  return ChunkEnding::WORD;
}

}  // namespace ondrel
