/*
 * Turns bodies sent by a speech server into plain results: an error message, a list of voice names
 * or a list of model ids. Each reader passes the body through the non-throwing parse helper. It
 * returns an empty result when the JSON is unreadable or not in a shape it knows, so callers never
 * see a parse exception.
 */
#include "engines/server/server_answers.h"

#include <nlohmann/json.hpp>

#include "models/tts_error.h"

namespace ondrel {
namespace {

// The null callback and the false flag make a bad body come back as a discarded value instead of
// throwing; every caller checks is_discarded().
nlohmann::json parse(const QByteArray &body) {
  return nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

// A string comes back as its text and null as empty. Any other value, such as a number, array or
// object, comes back as its compact JSON, so {"detail": [...]} still yields something to show.
QString json_text(const nlohmann::json &value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_null()) return {};
  return QString::fromStdString(value.dump());
}

}  // namespace

// Keys are tried in a fixed order: error.message, then error as a string, then detail, then
// message, and the first one present wins. For example, {"error":{"message":" bad model "}} gives
// "bad model". An object with none of these falls through to the plain-text path.
QString server_error_text(const QByteArray &body) {
  const QByteArray trimmed = body.trimmed();
  if (trimmed.isEmpty()) return {};
  const auto parsed = parse(trimmed);
  if (!parsed.is_discarded() && parsed.is_object()) {
    if (const auto error = parsed.find("error"); error != parsed.end()) {
      if (error->is_object() && error->contains("message")) return json_text((*error)["message"]).trimmed();
      if (error->is_string()) return json_text(*error).trimmed();
    }
    if (const auto detail = parsed.find("detail"); detail != parsed.end()) return json_text(*detail).trimmed();
    if (const auto message = parsed.find("message"); message != parsed.end()) return json_text(*message).trimmed();
  }
  // An HTML error page says nothing the user can act on.
  if (trimmed.startsWith('<')) return {};
  // Text that is not JSON has its runs of whitespace collapsed to single spaces before it is
  // shortened.
  return shorten_error_detail(QString::fromUtf8(trimmed).simplified());
}

QStringList parse_voice_list(const QByteArray &body) {
  const auto parsed = parse(body);
  if (parsed.is_discarded()) return {};
  // The list defaults to the top-level value, so a bare array such as ["a","b"] is read as it is.
  // An object switches to its first array under "voices", then under "data".
  const nlohmann::json *list = &parsed;
  if (parsed.is_object()) {
    for (const char *key : {"voices", "data"}) {
      if (const auto found = parsed.find(key); found != parsed.end() && found->is_array()) {
        list = &*found;
        break;
      }
    }
  }
  QStringList voices;
  if (!list->is_array()) return voices;
  for (const auto &entry : *list) {
    if (entry.is_string()) {
      voices << QString::fromStdString(entry.get<std::string>());
    } else if (entry.is_object()) {
      // In each object the first of these keys holding a string wins; an object with none of them
      // is skipped.
      for (const char *key : {"name", "id", "voice_id", "voice"}) {
        if (const auto found = entry.find(key); found != entry.end() && found->is_string()) {
          voices << QString::fromStdString(found->get<std::string>());
          break;
        }
      }
    }
  }
  // Empty names and repeats are dropped, and the first occurrence keeps its place.
  voices.removeAll(QString());
  voices.removeDuplicates();
  return voices;
}

QStringList parse_model_list(const QByteArray &body) {
  QStringList ids;
  const auto parsed = parse(body);
  // Only the {"data": [...]} shape is read, so a bare array gives no ids. Entries whose id is
  // missing or not a string are skipped, and repeated ids are kept.
  if (parsed.is_discarded() || !parsed.is_object()) return ids;
  const auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_array()) return ids;
  for (const auto &entry : *data)
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
      ids << QString::fromStdString(entry["id"].get<std::string>());
  return ids;
}

}  // namespace ondrel
