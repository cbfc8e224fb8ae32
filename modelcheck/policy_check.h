// Structural check of a candidate control policy stored as ONNX: one graph
// from "obs" FP32 [1, 61] to "actions" FP32 [1, 14], a fixed list of standard
// operators, no subgraphs, sparse or external data, training information,
// functions or custom domains, within fixed size limits. The graph is not run.
#pragma once

#include <cstdint>
#include <string_view>

// The graph's endpoints: [1, width] each.
inline constexpr std::string_view kInputName = "obs";
inline constexpr std::string_view kOutputName = "actions";
inline constexpr std::uint64_t kObservationWidth = 61;
inline constexpr std::uint64_t kActionWidth = 14;

// The operators a node may use, all of the default domain.
inline constexpr std::string_view kPolicyOperators[] = {
    "Add",       "Sub",     "Mul",       "Div",    "MatMul",   "Gemm",     "Elu",       "Relu",
    "LeakyRelu", "Tanh",    "Sigmoid",   "Clip",   "Identity", "Constant", "Cast",      "Reshape",
    "Flatten",   "Squeeze", "Unsqueeze", "Concat", "Gather",   "Slice",    "Transpose", "Exp",
    "Log",       "Sqrt",    "Pow",       "Abs",    "Min",      "Max",      "Softsign",
};

// Accepts the whole model file, or throws ModelRefusal with the English
// reason of the first rule that fails and a detail of what it found there.
// Keeps no reference to the bytes.
void check_policy_model(std::string_view model);
