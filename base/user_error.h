// The one error type that carries a message for the user, whole, and nothing
// else. Library and system errors are told apart from it: they reach a user
// only where a boundary chooses to show their own text.
#pragma once

#include <stdexcept>

class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
