// The import page's model check: check_model_upload compiled to WebAssembly,
// so the page judges a file with the program's own rules before sending it.
#include <cstddef>
#include <string>

#include "base/json_text.h"
#include "modelcheck/model_identity.h"

namespace {
ModelVerdict last_verdict;
std::string text;
}  // namespace

// The page writes the name, the bytes and their SHA-256 (64 lowercase hex
// characters, from the browser) into memory from malloc and reads back ""
// (accepted) or the message the program would give; the text lives until the
// next call. Null when the check could not run (memory, say), which is no
// verdict on the file.
extern "C" const char* lk_check_model(const char* name, std::size_t name_size, const char* content,
                                      std::size_t content_size, const char* digest,
                                      std::size_t digest_size) {
  try {
    const std::string browser_digest(digest, digest_size);
    last_verdict =
        judge_model_upload(std::string(name, name_size), std::string(content, content_size),
                           [&browser_digest] { return browser_digest; });
    text = last_verdict.reason;
  } catch (...) {
    return nullptr;
  }
  return text.c_str();
}

// The name an import gives a file called `name` whose content has this
// digest: its own for a released model, else its candidate name. Lives until
// the next call.
extern "C" const char* lk_import_file_name(const char* name, std::size_t name_size,
                                           const char* digest, std::size_t digest_size) {
  text = import_file_name(std::string(name, name_size), std::string(digest, digest_size));
  return text.c_str();
}

// The last call's verdict as JSON: {"accepted", "reason", "detail",
// "headline", "fix"}, as lumenkite-model-check --json gives it per file.
// Lives until the next call.
extern "C" const char* lk_model_check_verdict() {
  text = "{" + verdict_json_members(last_verdict) + "}";
  return text.c_str();
}

// The headline and fix for a reason an import replied with (its 400 text):
// {"headline", "fix"}, both "" for a message that is no model refusal.
extern "C" const char* lk_model_check_hint(const char* reason, std::size_t reason_size) {
  const RefusalHint* hint = refusal_hint_for(std::string(reason, reason_size));
  text = "{\"headline\":" + json_string(hint ? hint->headline : "") +
         ",\"fix\":" + json_string(hint ? std::string_view(hint->fix) : "") + "}";
  return text.c_str();
}
