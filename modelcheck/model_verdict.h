// What a caller shows for one judged file, and its JSON form.
#pragma once

#include <string>

#include "base/user_error.h"

// What a caller shows for one file; the reason is empty when it was accepted.
struct ModelVerdict {
  std::string reason;
  std::string detail;
  std::string headline;
  std::string fix;
  bool accepted() const { return reason.empty(); }
};
// The verdict for a refusal a check raised: a ModelRefusal with its detail and
// hint, another UserError with its message alone.
ModelVerdict verdict_of(const UserError& refusal);

// The lines a person reads under a refusal, each indented by two spaces and
// ended: the headline with the detail (the detail alone when the reason is
// its own headline), then "怎么改：" and the fix. Empty when accepted.
std::string verdict_hint_lines(const ModelVerdict& verdict);

// The verdict's JSON members, without braces: "accepted", "reason", "detail",
// "headline" and "fix" (the last four "" when accepted).
std::string verdict_json_members(const ModelVerdict& verdict);
