/*
 * Decides whether a robot's receipt speaks of one particular import, given the digests of the
 * selected models. A path goes through a size check and a bounded read into the text check, which
 * callers may also enter directly; there depth is bounded before parsing and types are tested
 * before values are taken. Refusals are thrown as UserError, while file system failures and a
 * digest task's exception pass through unchanged.
 */
#include "transfer/receipt.h"

#include <fstream>
#include <future>
#include <stdexcept>
#include <vector>

#include "base/crypto.h"
#include "base/user_error.h"

namespace {

constexpr std::uintmax_t kMaxReceiptSize = 32768;
constexpr int kMaxDepth = 64;
const char kMismatch[] = "机器人回执与本次导入不匹配。";
const char kDigestMismatch[] = "机器人回执中的摘要不匹配。";
const char kTooLong[] = "接收回执过长，状态未确认。";

std::string read_receipt(const std::filesystem::path& path) {
  // Bounded read: the size was checked, but never trust the file to stay put.
  std::string text(kMaxReceiptSize + 1, '\0');
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return {};
  // The buffer holds one byte more than the limit, so a file of 32769 bytes or more fills it and
  // is refused, while exactly 32768 passes.
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxReceiptSize) throw UserError(kTooLong);
  return text;
}

// The parser recurses once per "[" or "{" and counts only arrays itself, so
// a deep receipt of nested objects would exhaust the stack. Scans the first
// value only: whatever follows it is never parsed.
bool nests_too_deep(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      // A stray closer takes the depth to -1 and also stops the scan, leaving the verdict to the
      // parser and the checks after it.
      if (--depth <= 0) return false;
    }
  }
  return false;
}

}  // namespace

ModelDigests hash_selection(const ModelSelection& selection) {
  std::vector<std::future<std::string>> pending;
  for (const auto& model : selection) {
    pending.push_back(std::async(std::launch::async | std::launch::deferred,
                                 [&model] { return sha256_hex(model.second); }));
  }
  ModelDigests digests;
  auto next = pending.begin();
  // Walks the selection in the same order as above, which is what pairs each digest with its name;
  // get() waits, or runs a deferred task here, and rethrows its exception.
  for (const auto& model : selection) digests.by_name.emplace(model.first, (next++)->get());
  return digests;
}

StagingReceipt verify_receipt(const std::filesystem::path& receipt,
                              const ModelSelection& selection) {
  return verify_receipt(receipt, hash_selection(selection));
}

StagingReceipt verify_receipt(const std::filesystem::path& receipt, const ModelDigests& digests) {
  if (std::filesystem::file_size(receipt) > kMaxReceiptSize) throw UserError(kTooLong);
  return verify_receipt_text(read_receipt(receipt), digests);
}

StagingReceipt verify_receipt_text(const std::string& text, const ModelDigests& digests) {
  if (text.size() > kMaxReceiptSize) throw UserError(kTooLong);
  // The same names in the same order as the archive's "selection.txt".
  const std::string set_id = sha256_hex(selection_text(digests.by_name));
  const std::string directory = ".local/share/lumenkite-import/sets/" + set_id + "/models";

  if (nests_too_deep(text)) throw UserError(kMismatch);
  picojson::value value;
  std::string error;
  try {
    error = picojson::parse(value, text);
  } catch (const std::overflow_error&) {
    // A number beyond a double: the parser's own error has no text to show.
    throw UserError(kMismatch);
  }
  if (!error.empty() || !value.is<picojson::object>()) throw UserError(kMismatch);
  const picojson::value& schema = value.get("schema");
  if (!schema.is<double>() || schema.get<double>() != 1.0) throw UserError(kMismatch);
  // to_str() gives a missing key as "null" and true as "true", so neither can equal the expected
  // text; the array test must pass before the loop takes the array.
  if (value.get("state").to_str() != "staged" || value.get(kReceiptSetId).to_str() != set_id ||
      value.get(kReceiptDirectory).to_str() != directory ||
      !value.get(kReceiptModels).is<picojson::array>())
    throw UserError(kMismatch);

  // Names still to be accounted for. Each match is erased, so a repeated name is not found the
  // second time, and whatever is left at the end was missing from the receipt.
  std::map<std::string, std::string> open = digests.by_name;
  for (const picojson::value& entry : value.get(kReceiptModels).get<picojson::array>()) {
    if (!entry.is<picojson::object>()) throw UserError("机器人回执中的模型无效。");
    const auto found = open.find(entry.get(kReceiptFile).to_str());
    if (found == open.end() || entry.get(kReceiptDigest).to_str() != found->second)
      throw UserError(kDigestMismatch);
    open.erase(found);
  }
  if (!open.empty()) throw UserError("机器人回执缺少所选模型。");
  return value;
}
