/*
 * Decides whether content is accepted under a given name. Size is checked first, then the digest
 * is taken: a catalog name must match its recorded digest and then skips the structure check,
 * while another name must be the candidate name built from the digest before check_policy_model
 * runs. Refusals travel as exceptions until judge_model_upload turns them into verdicts.
 */
#include "modelcheck/model_identity.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/user_error.h"
#include "modelcheck/model_catalog_rows.h"
#include "modelcheck/model_refusal.h"
#include "modelcheck/policy_check.h"

const ModelCatalog& model_catalog() {
  static const ModelCatalog catalog = [] {
    ModelCatalog rows;
    for (const auto& row : kModelCatalogRows) rows.emplace(row.name, row.digest);
    return rows;
  }();
  return catalog;
}

std::string candidate_file_name(const std::string& digest) {
  return kCandidatePrefix + digest + kCandidateSuffix;
}

std::string import_file_name(const std::string& own_name, const std::string& digest) {
  const ModelCatalog& catalog = model_catalog();
  const auto known = catalog.find(own_name);
  // Name and digest must both match: released bytes under another name, or a released name over
  // changed bytes, get a candidate name.
  return known != catalog.end() && known->second == digest ? own_name : candidate_file_name(digest);
}

bool has_model_size(const std::string& content) {
  return !content.empty() && content.size() <= kMaxModelBytes;
}

const std::string& wrong_size_message() {
  // The division below would drop a remainder: a limit of 1.5 MiB would be shown as 1.
  static_assert(kMaxModelBytes % (1024 * 1024) == 0, "the text speaks of whole MiB");
  static const std::string text =
      "模型为空或超过 " + std::to_string(kMaxModelBytes / (1024 * 1024)) + " MiB。";
  return text;
}

std::string size_detail(std::uintmax_t bytes) {
  if (bytes == 0) return "0 bytes: the file is empty";
  // Returning here also keeps the unsigned subtraction below from wrapping.
  if (bytes <= kMaxModelBytes) return std::to_string(bytes) + " bytes";
  // Even the largest 64-bit count prints as 17592186044416.0, 16 characters, so it fits.
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return std::to_string(bytes) + " bytes (" + mib + " MiB), " +
         std::to_string(bytes - kMaxModelBytes) + " over the limit of " +
         std::to_string(kMaxModelBytes) + " (" + std::to_string(kMaxModelBytes / (1024 * 1024)) +
         " MiB)";
}

const std::string& wrong_count_message() {
  static const std::string text = "每次请选择 1 至 " + std::to_string(kMaxModels) + " 个模型。";
  return text;
}

const RefusalHint* refusal_hint_for(std::string_view reason) {
  // This text is built at run time from the limit, so it is compared apart from the table.
  if (reason == wrong_size_message()) return &refusal_hint(RefusalGroup::kSize);
  for (const RefusalReason* known : reasons::kAll)
    if (reason == known->text) return &refusal_hint(known->group);
  return nullptr;
}

void check_model_upload(const std::string& file_name, const std::string& content) {
  // Size first, so an oversize file is refused without hashing it.
  check_model_upload(file_name, content, [&content] { return sha256_hex(content); });
}

void check_model_upload(const std::string& file_name, const std::string& content,
                        const std::function<std::string()>& digest_of_content) {
  if (!has_model_size(content))
    throw ModelRefusal(wrong_size_message(), RefusalGroup::kSize, size_detail(content.size()));
  // Called once, after the size passes; the result is not recomputed, so the caller must supply
  // the digest of this same content.
  const std::string digest = digest_of_content();
  const ModelCatalog& catalog = model_catalog();
  const auto known = catalog.find(file_name);
  if (known != catalog.end()) {
    // A released model is trusted on its digest alone.
    if (digest != known->second)
      throw ModelRefusal(reasons::kReleasedAltered,
                         "SHA-256 " + digest + ", the released model's " + known->second);
    return;
  }
  // An exact comparison, so a digest in other letter case is refused as well.
  if (file_name != candidate_file_name(digest))
    throw ModelRefusal(reasons::kNaming, "name " + quoted_name(file_name) + ", by content " +
                                             candidate_file_name(digest));
  check_policy_model(std::string_view(content));
}

ModelVerdict judge_model_upload(const std::string& file_name, const std::string& content,
                                const std::function<std::string()>& digest_of_content) {
  try {
    check_model_upload(file_name, content, digest_of_content);
  } catch (const UserError& refusal) {
    return verdict_of(refusal);
  }
  // A default verdict has no reason and means accepted.
  return {};
}
