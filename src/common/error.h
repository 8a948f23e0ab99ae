#pragma once
// Base of every layer's error type. Each layer derives its own (pst::Error,
// msg::Error, ...) so callers can tell where a failure came from; the message
// says what, where, and what was expected versus found.
#include <stdexcept>
#include <string>

namespace corvalis {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace corvalis
