/*
 * Decides which uploads of an import are accepted and records why the others are not.
 * judge_uploads checks the count, starts the hashes, then hands the uploads in order to one
 * UploadJudge. Names accepted so far decide what is a duplicate, so the earlier of two equal names
 * wins. Accepted contents move into the selection during the loop; digests and refusals leave the
 * judge after it.
 */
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

std::optional<std::string> UploadJudge::judge(std::size_t place, const Upload& upload,
                                              const std::function<std::string()>& digest_of) {
  try {
    if (upload.refused) {
      refused_.push_back({place, *upload.refused, {}, {}});
      return std::nullopt;
    }
    const bool sized = has_model_size(upload.content);
    std::string digest;
    if (sized) digest = digest_of();
    // A file named by content but of no model's size has no import name:
    // it is refused for its size alone.
    const bool named = naming_ == Naming::as_sent || sized;
    std::string name = naming_ == Naming::by_content && sized
                           ? import_file_name(upload.name, digest)
                           : upload.name;
    // by_name holds accepted names only, so a refused file does not block a later one of the same
    // name.
    if (named && digests_.by_name.count(name) != 0) {
      refused_.push_back({place, Rule::duplicate, {}, {}});
      return std::nullopt;
    }
    // The lambda returns a copy because the next line still moves the digest into by_name.
    check_model_upload(name, upload.content, [&digest] { return digest; });
    digests_.by_name.emplace(name, std::move(digest));
    return name;
  } catch (const UserError& refusal) {
    refused_.push_back({place, Rule::model, refusal.what(), verdict_of(refusal)});
    return std::nullopt;
  }
}

Judgement judge_uploads(std::vector<Upload>& uploads, Naming naming, Until until) {
  check_upload_count(uploads.size());
  // Every file of a fitting size is hashed at once, each on a thread of its
  // own; the verdicts still come one by one, in the order given.
  std::vector<std::future<std::string>> digests;
  digests.reserve(uploads.size());
  for (const Upload& upload : uploads) {
    // This condition matches the one under which judge calls digest_of, so get() is not reached on
    // the empty futures that keep the indexes aligned.
    digests.push_back(!upload.refused && has_model_size(upload.content)
                          ? std::async(std::launch::async | std::launch::deferred,
                                       [&upload] { return sha256_hex(upload.content); })
                          : std::future<std::string>());
  }
  UploadJudge judge(naming);
  Judgement judgement;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    std::future<std::string>& digest = digests[i];
    std::optional<std::string> name =
        judge.judge(i, uploads[i], [&digest] { return digest.get(); });
    // An accepted upload's hash has been collected by now, so no thread is still reading the
    // content being moved.
    if (name) judgement.selection.models.emplace(std::move(*name), std::move(uploads[i].content));
    // Leaving early still waits for hashes already running: a future from std::async blocks in its
    // destructor, which keeps their references to uploads valid.
    if (until == Until::first_refusal && !judge.refused().empty()) break;
  }
  judgement.selection.digests = judge.take_digests();
  judgement.refused = judge.take_refused();
  return judgement;
}
