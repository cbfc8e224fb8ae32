// Windows side of the shared login: its OpenSSH client shares no connection,
// so the question and the transfer each log in.
#include "push/shared_login.h"

struct SharedLogin::State {};

SharedLogin::SharedLogin(const NativeText&) : state_(std::make_unique<State>()) {}

SharedLogin::~SharedLogin() = default;

std::vector<std::string> SharedLogin::master_options() const { return {}; }

std::vector<std::string> SharedLogin::client_options() const { return {}; }

void SharedLogin::end() noexcept {}
