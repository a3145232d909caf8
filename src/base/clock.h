// The clock seam: time of day, date, monotonic time and every wait. Tests use
// FakeClock, where a wait advances time at once.
#pragma once

#include <cstdint>
#include <mutex>

namespace tlb {

struct LocalTime {
  int year = 1970;   // four digits
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int weekday = 4;   // 0 Sunday .. 6 Saturday
  int hour = 0;      // 0..23
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  virtual int64_t Mono_Ms() = 0;  // monotonic milliseconds
  virtual void Sleep_Ms(int64_t ms) = 0;
  virtual bool Is_Fake() const { return false; }
};

class RealClock : public Clock {
 public:
  LocalTime Now() override;
  int64_t Mono_Ms() override;
  void Sleep_Ms(int64_t ms) override;
};

// Starts at the given local time; Sleep_Ms and Advance_Ms move both the
// time of day and the monotonic time forward. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = {2026, 12, 21, 1, 10, 0, 0});
  LocalTime Now() override;
  int64_t Mono_Ms() override;
  void Sleep_Ms(int64_t ms) override { Advance_Ms(ms); }
  bool Is_Fake() const override { return true; }
  void Advance_Ms(int64_t ms);
  // Sets the time of day and date (the monotonic time is not moved back).
  void Set(LocalTime t);

 private:
  std::mutex mu_;
  int64_t epoch_ms_;  // wall time in ms since 1970-01-01 (calendar only, no zone)
  int64_t mono_ms_ = 1000000;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t Days_From_Civil(int y, int m, int d);
LocalTime Civil_From_Ms(int64_t ms);

// The global real clock, for programs' main().
Clock& Real_Clock();

}  // namespace tlb
