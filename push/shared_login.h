// One login for a question to the robot and the transfer after it. Where the
// client can share a connection (OpenSSH on POSIX), the question's client
// becomes the master of a connection whose socket is in a private folder of
// push's own, the transfer's client uses it, and the master is ended when
// this ends. Windows' client cannot share one: no options, two logins.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"

// How long a master with no client stays up on its own: the time between the
// question and the transfer, and the most a push killed hard leaves it for.
inline constexpr char kSharedLoginIdleSeconds[] = "30";

class SharedLogin {
 public:
  // Never raises: when no private folder can be had, or its path would not
  // fit a socket's, each run logs in itself.
  explicit SharedLogin(const NativeText& target);
  // Ends the master, as end() does.
  ~SharedLogin();
  SharedLogin(const SharedLogin&) = delete;
  SharedLogin& operator=(const SharedLogin&) = delete;

  // For the run that logs in and stays up as the master; empty without sharing.
  std::vector<std::string> master_options() const;
  // For a later run: through the master while its socket is there, else a
  // login of its own. Empty without sharing.
  std::vector<std::string> client_options() const;
  // Asks the master, if one runs, to exit and waits a moment for its end;
  // never raises. A second call does nothing.
  void end() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The longest socket path the client can listen on: it binds a name 17
// bytes longer first, and the system's limit is 108 bytes with the NUL.
inline constexpr std::size_t kMaxControlPathBytes = 90;

// True for a socket path the client takes as it is: absolute, no longer
// than the limit, nothing it would expand ("%", "~") and nothing that needs
// quoting.
bool usable_control_path(const std::string& path);
