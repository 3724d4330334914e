/*
 * Turns the system clock into a local-time DataHora: the calendar date plus milliseconds since
 * local midnight.
 */
#include "core/relogio.h"

#include <chrono>
#include <ctime>

namespace kv {

DataHora RelogioSistema::Agora() const {
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // The milliseconds come from the same now() reading as the seconds, so both fields describe one
  // instant.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() %
      1000;
  DataHora dh;
  dh.data = Data{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  dh.ms = (tm.tm_hour * 3600LL + tm.tm_min * 60 + tm.tm_sec) * 1000 + ms;
  return dh;
}

}  // namespace kv
