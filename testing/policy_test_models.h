// Hand-built policy models for the tests and the benchmark: a valid model made
// of parts, so that a test can change one part and keep the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modelcheck/onnx_fields.h"
#include "testing/proto_test_encoder.h"

namespace proto_test {

// One dimension field of a TensorShapeProto.
inline std::string dim(std::uint64_t value) {
  return lfield(onnx_field::shape::dim, vfield(onnx_field::dimension::dim_value, value));
}

// A ValueInfoProto of a tensor endpoint. `dims` are the shape's fields.
inline std::string endpoint(const std::string& name, const std::string& dims,
                            std::uint64_t elem_type = 1, const std::string& type_extra = "") {
  const std::string tensor_type = vfield(onnx_field::type_tensor::elem_type, elem_type) +
                                  lfield(onnx_field::type_tensor::shape, dims);
  return lfield(onnx_field::value_info::name, name) +
         lfield(onnx_field::value_info::type,
                lfield(onnx_field::type::tensor_type, tensor_type) + type_extra);
}

inline std::string obs_endpoint() { return endpoint("obs", dim(1) + dim(61)); }
inline std::string actions_endpoint() { return endpoint("actions", dim(1) + dim(14)); }

// A FLOAT TensorProto with a few raw bytes; `name_field` is the whole name field.
inline std::string tensor(const std::string& name_field, const std::string& extra = "",
                          const std::string& type_field = vfield(onnx_field::tensor::data_type,
                                                                 1)) {
  return vfield(onnx_field::tensor::dims, 61) + vfield(onnx_field::tensor::dims, 14) + type_field +
         name_field + lfield(onnx_field::tensor::raw_data, "abcd") + extra;
}

inline std::string initializer(const std::string& name, const std::string& extra = "") {
  return lfield(onnx_field::graph::initializer,
                tensor(lfield(onnx_field::tensor::name, name), extra));
}

// A NodeProto. `extra` is appended after the operator type.
inline std::string node(const std::string& op_type, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, const std::string& extra = "") {
  std::string out;
  for (const auto& in : inputs) out += lfield(onnx_field::node::input, in);
  for (const auto& o : outputs) out += lfield(onnx_field::node::output, o);
  return out + lfield(onnx_field::node::op_type, op_type) + extra;
}

inline std::string matmul_node() {
  return lfield(onnx_field::graph::node, node("MatMul", {"obs", "W"}, {"actions"}));
}

// A GraphProto from whole fields.
inline std::string graph(
    const std::string& nodes = matmul_node(), const std::string& initializers = initializer("W"),
    const std::string& input = lfield(onnx_field::graph::input, obs_endpoint()),
    const std::string& output = lfield(onnx_field::graph::output, actions_endpoint()),
    const std::string& extra = "") {
  return nodes + lfield(onnx_field::graph::name, "policy") + initializers + input + output + extra;
}

inline std::string opset(
    const std::string& domain_field = lfield(onnx_field::operator_set::domain, ""),
    const std::string& version_field = vfield(onnx_field::operator_set::version, 17)) {
  return domain_field + version_field;
}

// A ModelProto: IR version 8, one operator set import, the graph.
inline std::string model(const std::string& graph_payload = graph(),
                         const std::string& opset_payload = opset(),
                         const std::string& head = vfield(onnx_field::model::ir_version, 8),
                         const std::string& extra = "") {
  return head + lfield(onnx_field::model::producer_name, "tests") +
         lfield(onnx_field::model::opset_import, opset_payload) +
         lfield(onnx_field::model::graph, graph_payload) + extra;
}

}  // namespace proto_test
