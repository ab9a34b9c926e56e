/*
 * Formats the current local time as "YYYY-MM-DDTHH:MM:SS.ffffff", with microseconds and no zone
 * offset.
 */
#include "utils/local_timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ondrel {

std::string local_timestamp_micros() {
  const auto now = std::chrono::system_clock::now();
  // Microseconds within the current second, taken from the same instant as the seconds so the two
  // agree.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The reentrant form, so threads do not share a result buffer.
  localtime_r(&seconds, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micros));
  return text;
}

}  // namespace ondrel
