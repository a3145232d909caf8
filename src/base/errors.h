// How a program ends from deep code: a thrown value caught in main, which
// then runs the exit chain.
#pragma once

#include <stdexcept>
#include <string>

namespace tlb {

struct ProgramEnd {
  int code = 0;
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
