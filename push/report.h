// What lumenkite-push prints: lines on standard error for a person, and with
// --json one object on standard output for a script.
#pragma once

#include <picojson.h>

#include <string>
#include <vector>

#include "transfer/model_selection.h"

// A refused file: its path as given (empty when the platform's text cannot
// be shown) and the reason.
struct FileRefusal {
  std::string path;
  std::string reason;
};

// "path<TAB>reason", the shape of lumenkite-model-check's lines; the reason
// alone without a path.
std::string refusal_line(const FileRefusal& refusal);

// Failure classes of --json beside the transfer's own.
inline constexpr char kUsageClass[] = "usage";
inline constexpr char kRefusedClass[] = "refused";
inline constexpr char kReleaseClass[] = "release";
inline constexpr char kUnreachableClass[] = "unreachable";

// One line on standard error.
void say(const std::string& line);

// One line on standard output; false when standard output did not take it.
bool print(const std::string& line);

// A run that ends without staging: its lines on standard error and, with
// --json, one object on standard output. A file refusal's message is the
// first refused file's reason. Returns `code`.
int report_failure(bool json, const std::string& message, const char* failure, int code,
                   const std::vector<FileRefusal>& refused = {});

// --check-only's object: what would travel, in the receipt's shape for models.
void print_checked(const ModelDigests& digests, const std::string& target);

// The receipt, alone or with --json inside the success object; false when
// standard output did not take it.
bool print_receipt(bool json, const picojson::value& receipt, const std::string& target);
