/*
 * Maps a refusal group to the Chinese text shown for it: what is wrong, and how to export the
 * model again. The texts take operator names, endpoint names and tensor widths from the policy
 * check's constants, so the advice follows those when they change. The table is built once, and
 * callers get a reference into it.
 */
#include "modelcheck/refusal_hints.h"

#include <cstdint>
#include <iterator>

#include "modelcheck/policy_check.h"

namespace {

std::string operator_fix() {
  std::string list;
  // The separator goes before each operator except the first, for which the list is still empty.
  for (std::string_view op : kPolicyOperators) list += (list.empty() ? "" : "、") + std::string(op);
  // The count comes from the same array as the list, so the two cannot disagree.
  return "只能使用这 " + std::to_string(std::size(kPolicyOperators)) + " 种标准算子：" + list +
         "。把其他网络层换成它们，导出前调用 eval()。";
}

// The batch size is fixed at 1; a width of 61 gives "[1, 61]".
std::string shape_text(std::uint64_t width) { return "[1, " + std::to_string(width) + "]"; }

std::string endpoint_names_fix() {
  return std::string("导出时给出 input_names=[\"") + std::string(kInputName) +
         "\"] 和 output_names=[\"" + std::string(kOutputName) + "\"]。";
}

}  // namespace

const RefusalHint& refusal_hint(RefusalGroup group) {
  // These strings must be defined before the table, whose entries use them. Being static, they are
  // built on the first call only, and C++ makes that initialization thread-safe.
  static const std::string obs = shape_text(kObservationWidth);
  static const std::string actions = shape_text(kActionWidth);
  // The position in the table is the enumerator's value, so entries must follow the order of
  // RefusalGroup; the comment above each entry names its group.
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
  // Stops the build when a group is added before kTooLarge without a hint. It compares only the
  // count, so the order must be kept by hand, and kTooLarge must stay the last enumerator.
  static_assert(sizeof(hints) / sizeof(hints[0]) == static_cast<int>(RefusalGroup::kTooLarge) + 1);
  // The group must be one of the enumerators, as the index is not tested. The reference stays
  // valid after the call because the table is static.
  return hints[static_cast<int>(group)];
}
