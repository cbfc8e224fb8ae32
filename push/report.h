// What lumenkite-push prints: lines on standard error for a person, and with
// --json one object on standard output for a script.
#pragma once

#include <picojson.h>

#include <string>
#include <vector>

#include "modelcheck/model_verdict.h"
#include "transfer/model_selection.h"
#include "transfer/transfer_error.h"

// A refused file: its path as given (empty when the platform's text cannot
// be shown) and the verdict, whose reason is the check's own words.
struct FileRefusal {
  std::string path;
  ModelVerdict verdict;
};

// "path<TAB>reason" (the reason alone without a path), then the lines under
// it as lumenkite-model-check prints them: headline with detail, and the fix.
// Every line ends with a line break.
std::string refusal_text(const FileRefusal& refusal);

// What a person does next after a transfer failed in `failure`'s way, one
// line naming the class first; empty for a class whose message says it.
const std::string& next_step(TransferFailure failure);

// Failure classes of --json beside the transfer's own.
inline constexpr char kUsageClass[] = "usage";
inline constexpr char kRefusedClass[] = "refused";
inline constexpr char kReleaseClass[] = "release";
inline constexpr char kUnreachableClass[] = "unreachable";

// One line on standard error.
void say(const std::string& line);

// One line on standard output; false when standard output did not take it.
bool print(const std::string& line);

// A run that ends without staging: its lines on standard error, `next` last
// when there is one, and with --json one object on standard output ("next"
// among its fields). A file refusal's message is the first refused file's
// reason. Returns `code`.
int report_failure(bool json, const std::string& message, const char* failure, int code,
                   const std::vector<FileRefusal>& refused = {}, const std::string& next = {});

// --check-only's object: what would travel, in the receipt's shape for models.
void print_checked(const ModelDigests& digests, const std::string& target);

// The receipt, alone or with --json inside the success object; false when
// standard output did not take it.
bool print_receipt(bool json, const picojson::value& receipt, const std::string& target);
