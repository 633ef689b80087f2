#pragma once
// The two error kinds of the program: a bad value and an unknown key. Their messages are fixed
// texts that callers and tests compare verbatim.

#include <stdexcept>
#include <string>

namespace velmaro {

class InvalidValueError : public std::invalid_argument {
 public:
  explicit InvalidValueError(const std::string& message) : std::invalid_argument(message) {}
};

class UnknownKeyError : public std::out_of_range {
 public:
  explicit UnknownKeyError(const std::string& message) : std::out_of_range(message) {}
};

}  // namespace velmaro
