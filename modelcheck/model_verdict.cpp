#include "modelcheck/model_verdict.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"
#include "modelcheck/model_refusal.h"
#include "modelcheck/refusal_hints.h"

ModelVerdict verdict_of(const std::exception& error) {
  ModelVerdict verdict;
  verdict.reason = error.what();
  if (const auto* refusal = dynamic_cast<const ModelRefusal*>(&error)) {
    const RefusalHint& hint = refusal_hint(refusal->group());
    verdict.detail = refusal->detail();
    verdict.headline = hint.headline;
    verdict.fix = hint.fix;
  }
  return verdict;
}

std::string verdict_hint_lines(const ModelVerdict& v) {
  std::string lines;
  if (!v.headline.empty() && v.headline != v.reason) {
    lines += "  " + v.headline + (v.detail.empty() ? "" : "：" + v.detail) + "\n";
  } else if (!v.detail.empty()) {
    lines += "  " + v.detail + "\n";
  }
  if (!v.fix.empty()) lines += "  怎么改：" + v.fix + "\n";
  return lines;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
    } else if (b < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (std::uint32_t code = 0; const std::size_t size = utf8_sequence(text, i, code)) {
      out.append(text.data() + i, size);
      i += size;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out + "\"";
}

std::string verdict_json_members(const ModelVerdict& verdict) {
  return std::string("\"accepted\":") + (verdict.accepted() ? "true" : "false") +
         ",\"reason\":" + json_string(verdict.reason) +
         ",\"detail\":" + json_string(verdict.detail) +
         ",\"headline\":" + json_string(verdict.headline) + ",\"fix\":" + json_string(verdict.fix);
}
