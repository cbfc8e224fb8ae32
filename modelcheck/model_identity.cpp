#include "modelcheck/model_identity.h"

#include <stdexcept>
#include <string_view>

#include "base/crypto.h"
#include "base/limits.h"
#include "modelcheck/model_catalog_rows.h"
#include "modelcheck/policy_check.h"

namespace {


}  // namespace

const ModelCatalog& model_catalog() {
  static const ModelCatalog catalog = [] {
    ModelCatalog rows;
    for (const auto& row : kModelCatalogRows) rows.emplace(row.name, row.digest);
    return rows;
  }();
  return catalog;
}

std::string candidate_file_name(const std::string& digest) {
  return "candidate-" + digest + ".onnx";
}

void check_model_upload(const std::string& file_name, const std::string& content) {
  // Size first, so an oversize file is refused without hashing it.
  if (content.empty() || content.size() > kMaxModelBytes)
    throw std::runtime_error("模型为空或超过 16 MiB。");
  const std::string digest = sha256_hex(content);
  const ModelCatalog& catalog = model_catalog();
  const auto known = catalog.find(file_name);
  if (known != catalog.end()) {
    // A released model is trusted on its digest alone.
    if (digest != known->second) throw std::runtime_error("已知模型的 SHA-256 与目录不符。");
    return;
  }
  if (file_name != candidate_file_name(digest))
    throw std::runtime_error("模型文件名和内容身份不匹配。");
  check_policy_model(std::string_view(content));
}
