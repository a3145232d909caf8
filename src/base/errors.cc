/*
 * Throws IoError for a failed call, taking err 0 to mean the data ended too soon.
 */
#include "base/errors.h"

#include <cerrno>
#include <cstring>

namespace tlb {

void Throw_Io(const std::string& op, const std::string& path) { Throw_Io(op, path, errno); }

void Throw_Io(const std::string& op, const std::string& path, int err) {
  throw IoError(op, path, err ? std::strerror(err) : "unexpected end of file");
}

}  // namespace tlb
