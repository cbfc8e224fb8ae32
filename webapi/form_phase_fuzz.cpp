// libFuzzer entry for the import endpoint's form phase: the parts of a form,
// as the route's own reader has them from the body, go through the same
// select_models the route calls. Every outcome is a selection or a
// refusal with the user's message; never a crash, a hang or a bad read.
//
// Input: one byte (bit 0: the body was multipart), then parts, each
// [field length, 1 byte][field][file name length, 1 byte][file name]
// [content length, 4 bytes little-endian][content]; a short tail ends the form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/user_error.h"
#include "webapi/import_route.h"

namespace {

struct Input {
  const std::uint8_t* at;
  std::size_t left;
  std::string take(std::size_t count) {
    if (count > left) count = left;
    std::string out(reinterpret_cast<const char*>(at), count);
    at += count;
    left -= count;
    return out;
  }
  std::size_t take_length(int bytes) {
    std::size_t value = 0;
    for (int i = 0; i < bytes && left > 0; ++i, ++at, --left) value |= std::size_t{*at} << (8 * i);
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Input in{data + 1, size - 1};
  const bool multipart = (data[0] & 1) != 0;
  std::vector<FormPart> parts;
  while (in.left > 0) {
    FormPart part;
    part.field = in.take(in.take_length(1));
    part.file_name = in.take(in.take_length(1));
    part.content = in.take(in.take_length(4));
    parts.push_back(std::move(part));
  }
  const std::size_t count = parts.size();
  try {
    const ModelSelection selection = select_models(multipart, parts).models;
    if (!multipart || selection.empty() || selection.size() != count || count > kMaxModels)
      std::abort();
  } catch (const UserError&) {
    // A verdict. Anything else (a library's own error, say) escapes and is a finding.
  }
  return 0;
}
