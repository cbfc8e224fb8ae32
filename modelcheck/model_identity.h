// Which uploaded model files may travel to the robot: a released model known
// by name and digest from the built-in catalog, or a candidate named after its
// own digest that passes the structural policy check.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "modelcheck/model_refusal.h"
#include "modelcheck/model_verdict.h"
#include "modelcheck/refusal_hints.h"

// Released model file name -> its SHA-256 as 64 lowercase hex characters.
using ModelCatalog = std::map<std::string, std::string>;

// The catalog of this release; filled once on first use, read-only afterwards.
const ModelCatalog& model_catalog();

// The name a candidate model must carry: prefix + digest + suffix. The build
// reads these lines for the import page.
inline constexpr char kCandidatePrefix[] = "candidate-";
inline constexpr char kCandidateSuffix[] = ".onnx";
std::string candidate_file_name(const std::string& digest);

// The name an import gives a file called `own_name` (UTF-8, no folders) whose
// content has this digest: its own when name and content are a released
// model's, otherwise its candidate name.
std::string import_file_name(const std::string& own_name, const std::string& digest);

// Accepts one uploaded file or throws UserError with the user message: a
// ModelRefusal for the file itself, which also says what was found.
// The name is taken byte for byte, without any path handling.
void check_model_upload(const std::string& file_name, const std::string& content);

// The same with the content's SHA-256 from the caller, who may have computed
// it ahead (on another thread, say). It is asked for only once the size
// passed, and whatever it raises passes through.
void check_model_upload(const std::string& file_name, const std::string& content,
                        const std::function<std::string()>& digest_of_content);

// The same as a verdict to show when the check refuses the file (a UserError,
// the digest's own included). Anything else (allocation, say) is no verdict on
// the file and passes to the caller.
ModelVerdict judge_model_upload(const std::string& file_name, const std::string& content,
                                const std::function<std::string()>& digest_of_content);

// The hint for a refusal known by its text alone (an import's reply), or null
// for a message that refuses no model.
const RefusalHint* refusal_hint_for(std::string_view reason);

// True when the content's size is one a model may have (1 byte to 16 MiB).
bool has_model_size(const std::string& content);

// The texts of the limits, made from base/limits.h: "模型为空或超过 16 MiB。"
// and "每次请选择 1 至 16 个模型。" (no model, or more than an import takes).
const std::string& wrong_size_message();
// A size refusal's detail, of a file of `bytes` bytes: "0 bytes: the file is
// empty", or "18240317 bytes (17.4 MiB), 1463101 over the limit of 16777216
// (16 MiB)".
std::string size_detail(std::uintmax_t bytes);
const std::string& wrong_count_message();
