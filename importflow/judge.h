// The one judgement of an import, for the page's road and for push: which
// uploads may travel, under which names, and why the others may not.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "importflow/messages.h"
#include "modelcheck/model_verdict.h"
#include "transfer/model_selection.h"

// One file offered for an import, as a front end took it in.
struct Upload {
  std::string name;             // as Naming says
  std::string content;          // at most one byte over the size limit
  std::optional<Rule> refused;  // found while taking it in; nothing more is judged
};

enum class Naming {
  as_sent,     // the name is the one it travels under (the page has named it)
  by_content,  // the name is the file's own; it travels under import_file_name's
};

// Stops at the first refusal (the page's reply names one) or judges all.
enum class Until { first_refusal, every_upload };

struct UploadRefusal {
  std::size_t upload;  // its place among the uploads as given
  Rule rule;
  std::string reason;  // Rule::model: the verdict's own text
  ModelVerdict model;  // Rule::model: with the detail, headline and fix for people
  const std::string& text(Front front) const;
};

// The accepted models under their import names, and the SHA-256 of each that
// the check used, by the same names: the receipt is checked against these.
struct JudgedSelection {
  ModelSelection models;
  ModelDigests digests;
};

struct Judgement {
  JudgedSelection selection;
  std::vector<UploadRefusal> refused;  // in the order given
};

// The rules of an import for one upload at a time, in the order given: a
// front that holds one upload at a time keeps the names and digests it
// accepted here, and judge_uploads is this over all of them.
class UploadJudge {
 public:
  explicit UploadJudge(Naming naming) : naming_(naming) {}

  // Judges the upload at `place` after all before it: its own refusal, a
  // name an accepted one already has, then check_model_upload. `digest_of`
  // gives the content's SHA-256, asked for once and only for an upload of a
  // model's size. Returns the import name it travels under, its digest kept
  // by that name; or nothing, the refusal kept. Only a UserError is a
  // verdict; anything else passes through.
  std::optional<std::string> judge(std::size_t place, const Upload& upload,
                                   const std::function<std::string()>& digest_of);

  const std::vector<UploadRefusal>& refused() const { return refused_; }
  ModelDigests take_digests() { return std::move(digests_); }
  std::vector<UploadRefusal> take_refused() { return std::move(refused_); }

 private:
  Naming naming_;
  ModelDigests digests_;
  std::vector<UploadRefusal> refused_;
};

// Raises the count message (wrong_count_message) unless there are 1 to 16.
void check_upload_count(std::size_t count);

// check_upload_count, then UploadJudge on every upload in the order given.
// Each upload of a model's size is hashed once, all at once on threads of
// their own; the digest names it and stays with the selection. Contents are
// moved into the selection.
Judgement judge_uploads(std::vector<Upload>& uploads, Naming naming, Until until);
