/*
 * Supplies the real clock, a fake one that moves only when told to, and the calendar arithmetic
 * between them. The fake clock stores wall time as milliseconds since 1970 and converts on the way
 * in and out, with a mutex around its two counters.
 */
#include "base/clock.h"

#include <cerrno>
#include <ctime>
#include <time.h>

namespace tlb {

LocalTime RealClock::Now() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t RealClock::Mono_Ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void RealClock::Sleep_Ms(int64_t ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time left back into ts, so a retry
  // after a signal sleeps only the rest.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // Only a signal cuts the sleep short; any other failure must not spin.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int64_t Days_From_Civil(int y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end: January 2000 belongs to 1999.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalTime Civil_From_Ms(int64_t ms) {
  // Rounds down for times before 1970 too: -1 ms is day -1 with 86399999 ms left over.
  int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  int64_t rem = ms - days * 86400000;
  LocalTime t;
  t.hour = static_cast<int>(rem / 3600000);
  t.minute = static_cast<int>(rem / 60000 % 60);
  t.second = static_cast<int>(rem / 1000 % 60);
  // Adding 11, which is 7 + 4, keeps the sum positive: day -1 gives 10 % 7 = 3, a Wednesday.
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  return t;
}

// The weekday is ignored, so Now() works it out from the date.
static int64_t Ms_Of(const LocalTime& t) {
  return Days_From_Civil(t.year, t.month, t.day) * 86400000 +
         (int64_t{t.hour} * 3600 + t.minute * 60 + t.second) * 1000;
}

FakeClock::FakeClock(LocalTime start) : epoch_ms_(Ms_Of(start)) {}

LocalTime FakeClock::Now() {
  std::lock_guard<std::mutex> g(mu_);
  return Civil_From_Ms(epoch_ms_);
}

int64_t FakeClock::Mono_Ms() {
  std::lock_guard<std::mutex> g(mu_);
  return mono_ms_;
}

void FakeClock::Advance_Ms(int64_t ms) {
  if (ms <= 0) return;
  std::lock_guard<std::mutex> g(mu_);
  epoch_ms_ += ms;
  mono_ms_ += ms;
}

void FakeClock::Set(LocalTime t) {
  std::lock_guard<std::mutex> g(mu_);
  epoch_ms_ = Ms_Of(t);
}

Clock& Real_Clock() {
  static RealClock clock;
  return clock;
}

}  // namespace tlb
