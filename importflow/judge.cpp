#include "importflow/judge.h"

#include <future>
#include <utility>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/user_error.h"
#include "modelcheck/model_identity.h"

const std::string& UploadRefusal::text(Front front) const {
  return rule == Rule::model ? reason : rule_text(rule, front);
}

void check_upload_count(std::size_t count) {
  if (count == 0 || count > kMaxModels) throw UserError(wrong_count_message());
}

Judgement judge_uploads(std::vector<Upload>& uploads, Naming naming, Until until) {
  check_upload_count(uploads.size());
  // Every file of a fitting size is hashed at once, each on a thread of its
  // own; the verdicts still come one by one, in the order given.
  std::vector<std::future<std::string>> digests;
  digests.reserve(uploads.size());
  for (const Upload& upload : uploads) {
    digests.push_back(!upload.refused && has_model_size(upload.content)
                          ? std::async(std::launch::async | std::launch::deferred,
                                       [&upload] { return sha256_hex(upload.content); })
                          : std::future<std::string>());
  }
  Judgement judgement;
  ModelSelection& models = judgement.selection.models;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    Upload& upload = uploads[i];
    std::string digest;
    try {
      if (upload.refused) {
        judgement.refused.push_back({i, *upload.refused, {}, {}});
      } else {
        const bool sized = digests[i].valid();
        if (sized) digest = digests[i].get();
        // A file named by content but of no model's size has no import name:
        // it is refused for its size alone.
        const bool named = naming == Naming::as_sent || sized;
        std::string name = naming == Naming::by_content && sized
                               ? import_file_name(upload.name, digest)
                               : std::move(upload.name);
        if (named && models.count(name) != 0) {
          judgement.refused.push_back({i, Rule::duplicate, {}, {}});
        } else {
          check_model_upload(name, upload.content, [&digest] { return digest; });
          judgement.selection.digests.by_name.emplace(name, digest);
          models.emplace(std::move(name), std::move(upload.content));
        }
      }
    } catch (const UserError& refusal) {
      judgement.refused.push_back({i, Rule::model, refusal.what(), verdict_of(refusal)});
    }
    if (until == Until::first_refusal && !judgement.refused.empty()) break;
  }
  return judgement;
}
