// Protobuf field numbers of the ONNX messages that the policy check and the
// test models use, named as in onnx.proto. Numbers only; enum values stay
// where they are compared.
#pragma once

#include <cstdint>

namespace onnx_field {

// ModelProto: the whole file.
namespace model {
inline constexpr std::uint32_t ir_version = 1;
inline constexpr std::uint32_t producer_name = 2;
inline constexpr std::uint32_t producer_version = 3;
inline constexpr std::uint32_t graph = 7;
inline constexpr std::uint32_t opset_import = 8;
inline constexpr std::uint32_t training_info = 20;
inline constexpr std::uint32_t functions = 25;
inline constexpr std::uint32_t configuration = 26;
}  // namespace model

// OperatorSetIdProto: one operator set import.
namespace operator_set {
inline constexpr std::uint32_t domain = 1;
inline constexpr std::uint32_t version = 2;
}  // namespace operator_set

// GraphProto.
namespace graph {
inline constexpr std::uint32_t node = 1;
inline constexpr std::uint32_t name = 2;
inline constexpr std::uint32_t initializer = 5;
inline constexpr std::uint32_t input = 11;
inline constexpr std::uint32_t output = 12;
inline constexpr std::uint32_t value_info = 13;
inline constexpr std::uint32_t sparse_initializer = 15;
}  // namespace graph

// NodeProto.
namespace node {
inline constexpr std::uint32_t input = 1;
inline constexpr std::uint32_t output = 2;
inline constexpr std::uint32_t name = 3;
inline constexpr std::uint32_t op_type = 4;
inline constexpr std::uint32_t attribute = 5;
inline constexpr std::uint32_t doc_string = 6;
inline constexpr std::uint32_t domain = 7;
inline constexpr std::uint32_t overload = 8;
}  // namespace node

// AttributeProto: one value, its type and the ways to nest graphs or sparse data.
namespace attribute {
inline constexpr std::uint32_t name = 1;
inline constexpr std::uint32_t f = 2;
inline constexpr std::uint32_t i = 3;
inline constexpr std::uint32_t t = 5;
inline constexpr std::uint32_t g = 6;
inline constexpr std::uint32_t tensors = 10;
inline constexpr std::uint32_t graphs = 11;
inline constexpr std::uint32_t type = 20;
inline constexpr std::uint32_t sparse_tensor = 22;
inline constexpr std::uint32_t sparse_tensors = 23;
}  // namespace attribute

// ValueInfoProto: a graph input or output.
namespace value_info {
inline constexpr std::uint32_t name = 1;
inline constexpr std::uint32_t type = 2;
}  // namespace value_info

// TypeProto: a oneof of the kinds of value.
namespace type {
inline constexpr std::uint32_t tensor_type = 1;
inline constexpr std::uint32_t sequence_type = 4;
inline constexpr std::uint32_t map_type = 5;
inline constexpr std::uint32_t sparse_tensor_type = 8;
inline constexpr std::uint32_t optional_type = 9;
}  // namespace type

// TypeProto.Tensor: a dense tensor's element type and shape.
namespace type_tensor {
inline constexpr std::uint32_t elem_type = 1;
inline constexpr std::uint32_t shape = 2;
}  // namespace type_tensor

// TensorShapeProto.
namespace shape {
inline constexpr std::uint32_t dim = 1;
}  // namespace shape

// TensorShapeProto.Dimension: a fixed value or a symbolic name.
namespace dimension {
inline constexpr std::uint32_t dim_value = 1;
inline constexpr std::uint32_t dim_param = 2;
}  // namespace dimension

// TensorProto: an initializer or a tensor attribute.
namespace tensor {
inline constexpr std::uint32_t dims = 1;
inline constexpr std::uint32_t data_type = 2;
inline constexpr std::uint32_t segment = 3;
inline constexpr std::uint32_t name = 8;
inline constexpr std::uint32_t raw_data = 9;
inline constexpr std::uint32_t external_data = 13;
inline constexpr std::uint32_t data_location = 14;
}  // namespace tensor

// TensorProto.Segment.
namespace tensor_segment {
inline constexpr std::uint32_t begin = 1;
}  // namespace tensor_segment

// StringStringEntryProto: one entry of a tensor's external data.
namespace string_entry {
inline constexpr std::uint32_t key = 1;
inline constexpr std::uint32_t value = 2;
}  // namespace string_entry

}  // namespace onnx_field
