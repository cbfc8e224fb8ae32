#include "modelcheck/model_refusal.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>

#include "modelcheck/policy_check.h"

ModelRefusal::ModelRefusal(const RefusalReason& reason, std::string detail)
    : UserError(reason.text), group_(reason.group), detail_(std::move(detail)) {}

ModelRefusal::ModelRefusal(const std::string& reason, RefusalGroup group, std::string detail)
    : UserError(reason), group_(group), detail_(std::move(detail)) {}

ModelRefusal::ModelRefusal(const RefusalReason& reason, std::string detail, const char* at)
    : UserError(reason.text),
      group_(reason.group),
      detail_(std::move(detail)),
      at_(at),
      placed_(false) {}

void ModelRefusal::place(std::string_view bytes, const std::string& context) {
  if (placed_) return;
  placed_ = true;
  const std::string offset = byte_offset_text(bytes, at_);
  if (!offset.empty()) detail_ += (detail_.empty() ? "" : " ") + offset;
  if (!context.empty()) detail_ += (detail_.empty() ? "" : "; ") + context;
}

std::string byte_offset_text(std::string_view bytes, const char* at) {
  // Compared as addresses: `at` may point anywhere, a literal say.
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto where = reinterpret_cast<std::uintptr_t>(at);
  if (at == nullptr || where < begin || where - begin > bytes.size()) return "";
  return "at byte " + std::to_string(where - begin);
}

namespace {

// Length of the well-formed UTF-8 sequence at `text[i]` (0 when there is
// none), and the character it encodes.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t size;
  if (b < 0x80) {
    code = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    size = 2, code = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    size = 3, code = b & 0x0f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    size = 4, code = b & 0x07;
  } else {
    return 0;
  }
  if (i + size > text.size()) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  const bool shortest = size == 2 || (size == 3 && code >= 0x800) || (size == 4 && code >= 0x10000);
  const bool scalar = code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
  return shortest && scalar ? size : 0;
}

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

}  // namespace

std::string shown_name(std::string_view name) {
  constexpr std::size_t kShown = 64;
  std::string out;
  std::size_t i = 0;
  while (i < name.size() && i < kShown) {
    std::uint32_t code = 0;
    const std::size_t size = utf8_sequence(name, i, code);
    if (size == 0 || is_control(code)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(name[i]));
      out += escaped;
      ++i;
    } else {
      if (name[i] == '\'' || name[i] == '\\') out += '\\';
      out.append(name.data() + i, size);
      i += size;
    }
  }
  if (i < name.size()) out += "…";
  return out;
}

std::string quoted_name(std::string_view name) { return "'" + shown_name(name) + "'"; }

namespace {

std::string operator_fix() {
  std::string list;
  for (std::string_view op : kPolicyOperators) list += (list.empty() ? "" : "、") + std::string(op);
  return "只能使用这 " + std::to_string(std::size(kPolicyOperators)) + " 种标准算子：" + list +
         "。把其他网络层换成它们，导出前调用 eval()。";
}

std::string shape_text(std::uint64_t width) { return "[1, " + std::to_string(width) + "]"; }

std::string endpoint_names_fix() {
  return std::string("导出时给出 input_names=[\"") + std::string(kInputName) +
         "\"] 和 output_names=[\"" + std::string(kOutputName) + "\"]。";
}

}  // namespace

const RefusalHint& refusal_hint(RefusalGroup group) {
  static const std::string obs = shape_text(kObservationWidth);
  static const std::string actions = shape_text(kActionWidth);
  static const RefusalHint hints[] = {
      // kSize
      {"文件为空或过大", "重新导出完整的模型；过大时减小网络，或检查是否导出了不需要的张量。"},
      // kReleasedAltered
      {"已发布模型的内容被改动",
       "换成原版的已发布模型；改动过的模型请作为候选模型导入（按内容命名为 "
       "candidate-<SHA-256>.onnx）。"},
      // kNaming
      {"文件名与内容不符",
       "候选模型须命名为 candidate- 加内容的 SHA-256（小写）加 "
       ".onnx；文件在选择之后被改写时，请重新选择。"},
      // kNotOnnx
      {"文件不是完整的 ONNX 模型",
       "用 torch.onnx.export 重新导出并核对文件大小；训练检查点（.pt、.pth）改名后不能使用。"},
      // kDuplicate
      {"只应有一个的部分出现了多个",
       "只导出动作这一个输出（演员-"
       "评论家网络只导出演员部分）；权重不要列为图的输入；只用一项默认域的算子集（经典导出器）。"},
      // kMissing
      {"缺少必需的部分", "用标准导出器和固定形状的示例输入重新导出，不要删去输入输出的形状。"},
      // kNonStandard
      {"含有标准算子以外的内容",
       "只用默认域的标准算子，用经典导出器（dynamo="
       "False）导出推理用的模型，不要再用优化工具处理导出的文件。"},
      // kEndpointNames
      {"输入输出的名字不对", endpoint_names_fix()},
      // kEndpointType
      {"输入输出不是 float32 张量",
       "输入和输出各用一个 float32 张量：policy.float()，示例输入 torch.zeros(1, " +
           std::to_string(kObservationWidth) + ")。"},
      // kDynamicShape
      {"输入输出的形状不固定",
       "去掉 dynamic_axes，批量固定为 1：输入 " + obs + "，输出 " + actions + "。"},
      // kShape
      {"输入输出的形状不对", "示例输入用 torch.zeros(1, " + std::to_string(kObservationWidth) +
                                 ")；网络须接收 " + obs + " 的观测，输出 " + actions + " 的动作。"},
      // kExternalData
      {"权重保存在文件之外",
       "用经典导出器导出；或用 onnx.load 读入后以 onnx.save_model 存成一个文件（不加 "
       "save_as_external_data）。"},
      // kSubgraphOrSparse
      {"含有子图或稀疏张量", "权重和常量用普通的稠密张量；网络中不要用条件分支和循环。"},
      // kTensorEncoding
      {"张量的存储形式不受支持", "重新导出，或用 onnx 包读入后重新保存。"},
      // kOperator
      {"使用了不支持的算子", operator_fix()},
      // kGraphWiring
      {"图的连接不完整",
       "用 output_names=[\"" + std::string(kOutputName) +
           "\"] 重新导出，不要事后编辑图；编辑过的图须按计算顺序排列节点，每个值的名字唯一。"},
      // kTooLarge
      {"模型的节点或字段太多",
       "简化网络，导出时打开 do_constant_folding，不要在 forward 中用 Python 循环展开运算。"},
  };
  static_assert(sizeof(hints) / sizeof(hints[0]) == static_cast<int>(RefusalGroup::kTooLarge) + 1);
  return hints[static_cast<int>(group)];
}

ModelVerdict verdict_of(const std::exception& error) {
  ModelVerdict verdict;
  verdict.reason = error.what();
  if (const auto* refusal = dynamic_cast<const ModelRefusal*>(&error)) {
    const RefusalHint& hint = refusal_hint(refusal->group());
    verdict.detail = refusal->detail();
    verdict.headline = hint.headline;
    verdict.fix = hint.fix;
  }
  return verdict;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
    } else if (b < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (std::uint32_t code = 0; const std::size_t size = utf8_sequence(text, i, code)) {
      out.append(text.data() + i, size);
      i += size;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out + "\"";
}

std::string verdict_json_members(const ModelVerdict& verdict) {
  return std::string("\"accepted\":") + (verdict.accepted() ? "true" : "false") +
         ",\"reason\":" + json_string(verdict.reason) +
         ",\"detail\":" + json_string(verdict.detail) +
         ",\"headline\":" + json_string(verdict.headline) + ",\"fix\":" + json_string(verdict.fix);
}
