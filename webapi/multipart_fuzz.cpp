// libFuzzer entry for the import body's multipart reader, held against the
// HTTP library's own parser: the same verdict and, for a complete form, the
// same parts, however the body is cut into reads; never a crash or a bad read.
//
// Input: one byte (the size of each read, 1 to 256), then the body, whose
// boundary is "b".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webapi/multipart_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const FormReading ours = read_with_ours(body, "b", piece);
  // An intended divergence: ours refuses a part header over its limits.
  if (has_part_header_over_limits(body, "b")) return 0;
  if (!same_reading(read_with_library(body, "b"), ours)) std::abort();
  return 0;
}
