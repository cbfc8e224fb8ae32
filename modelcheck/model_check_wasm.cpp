// The import page's model check: check_model_upload compiled to WebAssembly,
// so the page judges a file with the program's own rules before sending it.
#include <cstddef>
#include <exception>
#include <string>

#include "modelcheck/model_identity.h"

// The page writes the name, the bytes and their SHA-256 (64 lowercase hex
// characters, from the browser) into memory from malloc and reads back ""
// (accepted) or the message the program would give; the text lives until the
// next call.
extern "C" const char* lk_check_model(const char* name, std::size_t name_size, const char* content,
                                      std::size_t content_size, const char* digest,
                                      std::size_t digest_size) {
  static std::string verdict;
  verdict.clear();
  try {
    const std::string browser_digest(digest, digest_size);
    check_model_upload(std::string(name, name_size), std::string(content, content_size),
                       [&browser_digest] { return browser_digest; });
  } catch (const std::exception& e) {
    verdict = e.what();
  }
  return verdict.c_str();
}
