/*
 * Carries a refusal from the point of the fault to a readable detail. Code that sees just part of
 * the file records an address, and place() later turns it into an offset once the whole file is at
 * hand. The name helpers make text taken from a model fit to print inside such a detail.
 */
#include "modelcheck/model_refusal.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>

#include "base/utf8.h"
#include "modelcheck/policy_check.h"

// Leaves placed_ at its default of true, so a later place() does not alter this detail.
ModelRefusal::ModelRefusal(const RefusalReason& reason, std::string detail)
    : UserError(reason.text), group_(reason.group), detail_(std::move(detail)) {}

ModelRefusal::ModelRefusal(const std::string& reason, RefusalGroup group, std::string detail)
    : UserError(reason), group_(group), detail_(std::move(detail)) {}

ModelRefusal::ModelRefusal(const RefusalReason& reason, std::string detail, const char* at)
    : UserError(reason.text),
      group_(reason.group),
      detail_(std::move(detail)),
      at_(at),
      placed_(false) {}

void ModelRefusal::place(std::string_view bytes, const std::string& context) {
  if (placed_) return;
  placed_ = true;
  const std::string offset = byte_offset_text(bytes, at_);
  if (!offset.empty()) detail_ += (detail_.empty() ? "" : " ") + offset;
  if (!context.empty()) detail_ += (detail_.empty() ? "" : "; ") + context;
}

std::string byte_offset_text(std::string_view bytes, const char* at) {
  // Compared as addresses: `at` may point anywhere, a literal say.
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto where = reinterpret_cast<std::uintptr_t>(at);
  // The order matters: the subtraction is unsigned and would wrap if `where` came before `begin`.
  // An offset equal to the size is allowed, for a fault at the end of the data.
  if (at == nullptr || where < begin || where - begin > bytes.size()) return "";
  return "at byte " + std::to_string(where - begin);
}

namespace {

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

}  // namespace

std::string shown_name(std::string_view name) {
  constexpr std::size_t kShown = 64;
  std::string out;
  std::size_t i = 0;
  while (i < name.size() && i < kShown) {
    std::uint32_t code = 0;
    const std::size_t size = utf8_sequence(name, i, code);
    // A bad byte is escaped alone and the scan resumes at the next one, so "\xc0\xaf" gives two
    // escapes.
    if (size == 0 || is_control(code)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(name[i]));
      out += escaped;
      ++i;
    } else {
      if (name[i] == '\'' || name[i] == '\\') out += '\\';
      out.append(name.data() + i, size);
      i += size;
    }
  }
  // The limit is tested before each sequence, so a multibyte character starting at byte 63 is
  // still shown whole.
  if (i < name.size()) out += "…";
  return out;
}

std::string quoted_name(std::string_view name) { return "'" + shown_name(name) + "'"; }
