// Why a model file is refused: the fixed reason (what an import replies, word
// for word) and a detail naming what the check found. The hints for people
// are in refusal_hints.h, what a caller shows for one file in model_verdict.h.
#pragma once

#include <string>
#include <string_view>

#include "base/user_error.h"

enum class RefusalGroup {
  kSize,
  kReleasedAltered,
  kNaming,
  kNotOnnx,
  kDuplicate,
  kMissing,
  kNonStandard,
  kEndpointNames,
  kEndpointType,
  kDynamicShape,
  kShape,
  kExternalData,
  kSubgraphOrSparse,
  kTensorEncoding,
  kOperator,
  kGraphWiring,
  kTooLarge,
};

struct RefusalReason {
  const char* text;
  RefusalGroup group;
};

// Every fixed reason, each text only here. The size of a whole upload is
// refused with wrong_size_message() (model_identity.h), made from the limits.
namespace reasons {
inline constexpr RefusalReason kFieldNumber{"Invalid ONNX protobuf field number",
                                            RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kWireType{"Unsupported ONNX protobuf wire type",
                                         RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kTruncatedField{"Truncated ONNX protobuf field",
                                               RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kTruncatedVarint{"Truncated ONNX protobuf varint",
                                                RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kInvalidVarint{"Invalid ONNX protobuf varint",
                                              RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kExpectedLen{"Expected length-delimited ONNX field",
                                            RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kExpectedInteger{"Expected ONNX integer", RefusalGroup::kNotOnnx};
inline constexpr RefusalReason kTooManyFields{"Too many fields in an ONNX message",
                                              RefusalGroup::kTooLarge};
inline constexpr RefusalReason kDuplicateField{"Duplicate singular ONNX field",
                                               RefusalGroup::kDuplicate};
inline constexpr RefusalReason kMissingField{"Missing required ONNX field", RefusalGroup::kMissing};
inline constexpr RefusalReason kModelSize{"ONNX must be between 1 byte and 16 MiB",
                                          RefusalGroup::kSize};
inline constexpr RefusalReason kIrVersion{"Missing ONNX IR version", RefusalGroup::kMissing};
inline constexpr RefusalReason kOperatorSetVersion{"Missing ONNX operator set version",
                                                   RefusalGroup::kMissing};
inline constexpr RefusalReason kCustomDomain{"Custom ONNX operator domain",
                                             RefusalGroup::kNonStandard};
inline constexpr RefusalReason kTraining{
    "Training graphs, functions and device configurations are not supported",
    RefusalGroup::kNonStandard};
inline constexpr RefusalReason kOverload{"ONNX function overloads are not supported",
                                         RefusalGroup::kNonStandard};
inline constexpr RefusalReason kEndpointNames{"Expected graph endpoints named obs and actions",
                                              RefusalGroup::kEndpointNames};
inline constexpr RefusalReason kDenseEndpoint{"Expected a dense ONNX tensor endpoint",
                                              RefusalGroup::kEndpointType};
inline constexpr RefusalReason kFloatEndpoint{"Both ONNX endpoints must be FP32",
                                              RefusalGroup::kEndpointType};
inline constexpr RefusalReason kFixedRank{"Expected a fixed rank-two ONNX endpoint",
                                          RefusalGroup::kDynamicShape};
inline constexpr RefusalReason kShape{"Expected obs[1,61] and actions[1,14]", RefusalGroup::kShape};
inline constexpr RefusalReason kExternalData{"ONNX uses external tensor data",
                                             RefusalGroup::kExternalData};
inline constexpr RefusalReason kSparseInitializer{"ONNX sparse initializers are not supported",
                                                  RefusalGroup::kSubgraphOrSparse};
inline constexpr RefusalReason kSubgraphField{"Subgraphs and sparse tensors are not supported",
                                              RefusalGroup::kSubgraphOrSparse};
inline constexpr RefusalReason kSubgraphType{"Subgraph or sparse ONNX attribute",
                                             RefusalGroup::kSubgraphOrSparse};
inline constexpr RefusalReason kElementType{"Tensor has no element type",
                                            RefusalGroup::kTensorEncoding};
inline constexpr RefusalReason kSegmented{"ONNX segmented tensors are not supported",
                                          RefusalGroup::kTensorEncoding};
inline constexpr RefusalReason kOperator{"Unsupported ONNX operator", RefusalGroup::kOperator};
inline constexpr RefusalReason kValueName{"Invalid ONNX graph value name",
                                          RefusalGroup::kGraphWiring};
inline constexpr RefusalReason kValues{"Duplicate or excessive ONNX graph values",
                                       RefusalGroup::kGraphWiring};
inline constexpr RefusalReason kUnresolvedInput{"Unresolved ONNX node input",
                                                RefusalGroup::kGraphWiring};
inline constexpr RefusalReason kNoOutput{"ONNX node has no output", RefusalGroup::kGraphWiring};
inline constexpr RefusalReason kNoActions{"Graph does not provide actions",
                                          RefusalGroup::kGraphWiring};
inline constexpr RefusalReason kTooManyNodes{"Too many ONNX graph nodes", RefusalGroup::kTooLarge};
inline constexpr RefusalReason kReleasedAltered{"已知模型的 SHA-256 与目录不符。",
                                                RefusalGroup::kReleasedAltered};
inline constexpr RefusalReason kNaming{"模型文件名和内容身份不匹配。", RefusalGroup::kNaming};

// For finding a reason's group by its text (an import's reply carries the text alone).
inline constexpr const RefusalReason* kAll[] = {
    &kFieldNumber,        &kWireType,          &kTruncatedField,
    &kTruncatedVarint,    &kInvalidVarint,     &kExpectedLen,
    &kExpectedInteger,    &kTooManyFields,     &kDuplicateField,
    &kMissingField,       &kModelSize,         &kIrVersion,
    &kOperatorSetVersion, &kCustomDomain,      &kTraining,
    &kOverload,           &kEndpointNames,     &kDenseEndpoint,
    &kFloatEndpoint,      &kFixedRank,         &kShape,
    &kExternalData,       &kSparseInitializer, &kSubgraphField,
    &kSubgraphType,       &kElementType,       &kSegmented,
    &kOperator,           &kValueName,         &kValues,
    &kUnresolvedInput,    &kNoOutput,          &kNoActions,
    &kTooManyNodes,       &kReleasedAltered,   &kNaming,
};
}  // namespace reasons

// A refused model. what() is the reason alone, as an import replies it.
class ModelRefusal : public UserError {
 public:
  ModelRefusal(const RefusalReason& reason, std::string detail);
  ModelRefusal(const std::string& reason, RefusalGroup group, std::string detail);
  // A fault met at `at` (or nowhere in particular) by code that does not see
  // the whole file; place() completes its detail.
  ModelRefusal(const RefusalReason& reason, std::string detail, const char* at);

  RefusalGroup group() const noexcept { return group_; }
  const std::string& detail() const noexcept { return detail_; }
  bool placed() const noexcept { return placed_; }

  // Adds, once, the fault's byte offset in `bytes` (when it lies there) and
  // what the check was looking at.
  void place(std::string_view bytes, const std::string& context);

 private:
  RefusalGroup group_;
  std::string detail_;
  const char* at_ = nullptr;
  bool placed_ = true;
};

// "at byte N" for a position inside `bytes`, otherwise "".
std::string byte_offset_text(std::string_view bytes, const char* at);

// A name from the model as a detail shows it: quoted, at most 64 bytes,
// bytes that are not printable UTF-8 escaped (\xNN, \', \\).
std::string quoted_name(std::string_view name);
// The same without the quotes, for an operator type.
std::string shown_name(std::string_view name);
