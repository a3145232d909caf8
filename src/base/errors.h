// How a program ends from deep code: a thrown value caught in main, which
// then runs the exit chain.
#pragma once

#include <stdexcept>
#include <string>

namespace tlb {

// The programs' exit codes.
constexpr int kExitOk = 0;
// The visit or session was ended for it: the caller hung up, input ran dry,
// the time or inactivity limit passed, the sysop closed the door.
constexpr int kExitEnded = 1;
// A start that cannot work (wrong options, a file missing or in the way);
// the reason has been shown.
constexpr int kExitFailed = 1;
// An I/O or other error, reported on standard error.
constexpr int kExitError = 2;
// Ctrl-C on the local keyboard.
constexpr int kExitInterrupted = 130;

struct ProgramEnd {
  int code = kExitOk;
};

// A fatal input/output error: operation, path and the system's reason.
class IoError : public std::runtime_error {
 public:
  IoError(std::string op, std::string path, std::string reason)
      : std::runtime_error(op + " " + path + ": " + reason),
        op_(std::move(op)), path_(std::move(path)), reason_(std::move(reason)) {}
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string op_, path_, reason_;
};

// Throws IoError with strerror(errno) as the reason.
[[noreturn]] void Throw_Io(const std::string& op, const std::string& path);
[[noreturn]] void Throw_Io(const std::string& op, const std::string& path, int err);

}  // namespace tlb
