// libFuzzer entry: the policy check must refuse any bytes with an exception,
// never crash, hang or read outside them.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "base/user_error.h"
#include "modelcheck/policy_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    check_policy_model(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const UserError&) {
    // A verdict. Anything else (a library's own error, say) escapes and is a finding.
  }
  return 0;
}
