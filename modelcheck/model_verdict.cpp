/*
 * Turns a caught refusal into plain strings, then into lines for a person or members for a JSON
 * object.
 */
#include "modelcheck/model_verdict.h"

#include "base/json_text.h"
#include "modelcheck/model_refusal.h"
#include "modelcheck/refusal_hints.h"

ModelVerdict verdict_of(const UserError& refusal) {
  ModelVerdict verdict;
  verdict.reason = refusal.what();
  // The argument must stay a reference to the thrown object; a copy as UserError would lose the
  // group and detail.
  if (const auto* model = dynamic_cast<const ModelRefusal*>(&refusal)) {
    const RefusalHint& hint = refusal_hint(model->group());
    verdict.detail = model->detail();
    verdict.headline = hint.headline;
    verdict.fix = hint.fix;
  }
  return verdict;
}

std::string verdict_hint_lines(const ModelVerdict& v) {
  std::string lines;
  // A headline equal to the reason is skipped, as the caller has already shown that text.
  if (!v.headline.empty() && v.headline != v.reason) {
    lines += "  " + v.headline + (v.detail.empty() ? "" : "：" + v.detail) + "\n";
  } else if (!v.detail.empty()) {
    lines += "  " + v.detail + "\n";
  }
  if (!v.fix.empty()) lines += "  怎么改：" + v.fix + "\n";
  return lines;
}

std::string verdict_json_members(const ModelVerdict& verdict) {
  // Starts from std::string because two character pointers cannot be joined with +.
  return std::string("\"accepted\":") + (verdict.accepted() ? "true" : "false") +
         ",\"reason\":" + json_string(verdict.reason) +
         ",\"detail\":" + json_string(verdict.detail) +
         ",\"headline\":" + json_string(verdict.headline) + ",\"fix\":" + json_string(verdict.fix);
}
