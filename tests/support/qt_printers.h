#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *out) {
  *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
