// What a policy check's refusal says it found: where the walk was, and the
// model's parts (endpoints, types, operator sets) as a detail names them.
// Reading for a detail never changes a verdict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modelcheck/model_refusal.h"
#include "modelcheck/proto_reader.h"

namespace policy_details {

// What the check is looking at, kept current as it walks, so that a refusal
// can say where it arose without a second walk.
struct Where {
  enum Part { kModel, kOperatorSet, kGraph, kGraphInput, kGraphOutput, kInitializer, kNode };
  Part part = kModel;
  std::uint32_t index = 0;                 // of the initializer or node
  std::string_view op_type, domain, name;  // of the node
  std::string_view first_output;           // of the node
  bool in_attribute = false;
  std::string_view attribute;
  bool in_tensor = false;   // of the attribute
  std::string_view tensor;  // the name of the initializer or the attribute's tensor
};

// Where the walk is, for a refusal's detail: "attribute 'value' of Constant,
// node 3 'c'"; "" at the model's top level.
std::string context_of(const Where& where);
// "LayerNormalization, node 12 'ln1'".
std::string node_text(const Where& where);

// "float", "int64", ...: an ONNX element type's name; "other" past the list.
const char* element_type_name(std::uint64_t type);

// Reads a part of a model for a refusal's detail only, where a fault in it
// must not change the verdict: false when `read` met one.
template <typename Read>
bool read_leniently(Read&& read) {
  try {
    read();
  } catch (const ModelRefusal&) {
    return false;
  }
  return true;
}

// "obs [batch,61]": a graph endpoint as its ValueInfoProto declares it.
std::string endpoint_text(const ProtoField& field);
// "outputs: actions [1,14], value [1,1]", the first few named.
std::string endpoints_text(const char* which, const std::vector<ProtoField>& endpoints);
// " in 'weights.bin'" for a tensor's first external data entry when it is the
// location, else "".
std::string external_location(std::string_view entry);
// "operator sets: default 17, 'com.example' 1".
std::string operator_sets_text(const std::vector<ProtoField>& opsets);

}  // namespace policy_details
