// A transfer's failure: the user's message, and where on the road it arose,
// so that a caller can say what to do next. The message stays the step's own.
#pragma once

#include <string>

#include "base/user_error.h"

enum class TransferFailure {
  local,      // the PC side: workspace, archive, the client could not start
  login,      // the client ended with 255 before it took any byte: address, host key, login
  link,       // the client ended with 255 after bytes had moved: the link was lost
  timeout,    // no byte taken for the inactivity limit, or the run's ceiling reached
  robot,      // the remote command failed with a status of its own
  receipt,    // the robot's receipt failed the check
  cancelled,  // ended from outside: the page's cancel, a signal to the program
};

// Each class's name in replies, in the enum's order; the build reads the list
// for the import page.
inline constexpr const char* kFailureNames[] = {"local", "login",   "link",     "timeout",
                                                "robot", "receipt", "cancelled"};

const char* failure_name(TransferFailure failure);

class TransferError : public UserError {
 public:
  // A step that failed, in its own words.
  TransferError(const std::string& message, TransferFailure failure)
      : UserError(message), failure_(failure) {}
  // The client ended with an error: its own lines on the console say why, and
  // the message only points there, in the program window's words.
  static TransferError client_ended(TransferFailure failure);

  TransferFailure failure() const { return failure_; }
  // True for client_ended: a front end whose user reads the client's lines
  // elsewhere words the message itself.
  bool points_at_client_lines() const { return points_at_client_lines_; }

 private:
  TransferFailure failure_;
  bool points_at_client_lines_ = false;
};
