// Hand-built policy models for the tests and the benchmark: a valid model made
// of parts, so that a test can change one part and keep the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/proto_test_encoder.h"

namespace proto_test {

// One dimension field of a TensorShapeProto.
inline std::string dim(std::uint64_t value) { return lfield(1, vfield(1, value)); }

// A ValueInfoProto of a tensor endpoint. `dims` are the shape's fields.
inline std::string endpoint(const std::string& name, const std::string& dims,
                            std::uint64_t elem_type = 1, const std::string& type_extra = "") {
  const std::string tensor_type = vfield(1, elem_type) + lfield(2, dims);
  return lfield(1, name) + lfield(2, lfield(1, tensor_type) + type_extra);
}

inline std::string obs_endpoint() { return endpoint("obs", dim(1) + dim(61)); }
inline std::string actions_endpoint() { return endpoint("actions", dim(1) + dim(14)); }

// A FLOAT TensorProto with a few raw bytes; `name_field` is the whole name field.
inline std::string tensor(const std::string& name_field, const std::string& extra = "",
                          const std::string& type_field = vfield(2, 1)) {
  return vfield(1, 61) + vfield(1, 14) + type_field + name_field + lfield(9, "abcd") + extra;
}

inline std::string initializer(const std::string& name, const std::string& extra = "") {
  return lfield(5, tensor(lfield(8, name), extra));
}

// A NodeProto. `extra` is appended after the operator type.
inline std::string node(const std::string& op_type, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, const std::string& extra = "") {
  std::string out;
  for (const auto& in : inputs) out += lfield(1, in);
  for (const auto& o : outputs) out += lfield(2, o);
  return out + lfield(4, op_type) + extra;
}

inline std::string matmul_node() { return lfield(1, node("MatMul", {"obs", "W"}, {"actions"})); }

// A GraphProto from whole fields.
inline std::string graph(const std::string& nodes = matmul_node(),
                         const std::string& initializers = initializer("W"),
                         const std::string& input = lfield(11, obs_endpoint()),
                         const std::string& output = lfield(12, actions_endpoint()),
                         const std::string& extra = "") {
  return nodes + lfield(2, "policy") + initializers + input + output + extra;
}

inline std::string opset(const std::string& domain_field = lfield(1, ""),
                         const std::string& version_field = vfield(2, 17)) {
  return domain_field + version_field;
}

// A ModelProto: IR version 8, one operator set import, the graph.
inline std::string model(const std::string& graph_payload = graph(),
                         const std::string& opset_payload = opset(),
                         const std::string& head = vfield(1, 8), const std::string& extra = "") {
  return head + lfield(2, "tests") + lfield(8, opset_payload) + lfield(7, graph_payload) + extra;
}

}  // namespace proto_test
