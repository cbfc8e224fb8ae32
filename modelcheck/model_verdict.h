// What a caller shows for one judged file, and its JSON form.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// What a caller shows for one file; the reason is empty when it was accepted.
struct ModelVerdict {
  std::string reason;
  std::string detail;
  std::string headline;
  std::string fix;
  bool accepted() const { return reason.empty(); }
};
// The verdict for an exception a check raised: a refusal with its detail and
// hint, any other error with its message alone.
ModelVerdict verdict_of(const std::exception& error);

// The lines a person reads under a refusal, each indented by two spaces and
// ended: the headline with the detail (the detail alone when the reason is
// its own headline), then "怎么改：" and the fix. Empty when accepted.
std::string verdict_hint_lines(const ModelVerdict& verdict);

// The verdict's JSON members, without braces: "accepted", "reason", "detail",
// "headline" and "fix" (the last four "" when accepted).
std::string verdict_json_members(const ModelVerdict& verdict);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);
