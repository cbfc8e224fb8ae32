// libFuzzer entry: any receipt bytes are refused with the user's message or
// accepted as an object naming the fixed selection; never a crash, a hang or
// a read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/user_error.h"
#include "transfer/receipt.h"
#include "transfer/upload_archive.h"

namespace {

// The selection the seed receipts speak of.
const ModelSelection kSelection = {{"a.onnx", "first model"}, {"b.onnx", "second model"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ModelDigests digests = hash_selection(kSelection);
  try {
    const StagingReceipt receipt =
        verify_receipt_text(std::string(reinterpret_cast<const char*>(data), size), digests);
    if (!receipt.is<picojson::object>()) std::abort();
  } catch (const UserError&) {
    // A verdict. Anything else (a library's own error, say) escapes and is a finding.
  }
  return 0;
}
