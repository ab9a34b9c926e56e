/*
 * Builds request addresses from a configured base address and checks that base address before it
 * is used. Both functions trim surrounding whitespace first.
 */
#include "engines/server/server_endpoint.h"

namespace ondrel {

QUrl endpoint_url(const QString &base_url, const QString &path) {
  QString base = base_url.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  QString tail = path;
  while (tail.startsWith(QLatin1Char('/'))) tail.remove(0, 1);
  return QUrl(base + QLatin1Char('/') + tail);
}

// The checks run in order and the first one that fails is reported; an empty result means the
// address can be used.
QString server_address_problem(const QString &base_url) {
  const QString trimmed = base_url.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("no server address is set");
  // Strict mode rejects addresses with invalid characters that tolerant parsing would quietly
  // correct.
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return QStringLiteral("'%1' is not a web address").arg(trimmed);
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    return QStringLiteral("'%1' does not start with http:// or https://").arg(trimmed);
  if (url.host().isEmpty()) return QStringLiteral("'%1' names no host").arg(trimmed);
  if (!url.userInfo().isEmpty()) return QStringLiteral("the address must not hold a user name or password; give the API key instead");
  return {};
}

}  // namespace ondrel
