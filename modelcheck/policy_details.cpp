/*
 * Turns parts of an ONNX model, and the walk's current position, into the short phrases a refusal
 * detail quotes. Model bytes are read through for_each_field inside read_leniently, so a
 * ModelRefusal met while describing a part ends that read instead of replacing the refusal being
 * reported. What could not be read shows as "?" or as the text gathered before the fault.
 * endpoints_text builds on endpoint_text, which builds on type_text; context_of builds on
 * node_text. The functions keep no state between calls.
 */
#include "modelcheck/policy_details.h"

#include <iterator>

#include "modelcheck/onnx_fields.h"

namespace policy_details {

namespace {

// Endpoints a detail names before it only counts the rest.
constexpr std::size_t kNamedEndpoints = 8;

std::string named(const char* what, std::string_view name) {
  // The parentheses make the first join produce a std::string; adding what and " " directly would
  // be a sum of two pointers.
  return name.empty() ? std::string(what) : what + (" " + quoted_name(name));
}

// "[batch,61]", "(sequence)": the kind and shape a TypeProto declares.
std::string type_text(std::string_view type) {
  // Stays "?" for an empty message or one with only unknown fields. When several known kinds
  // occur, the last one in byte order decides the text.
  std::string text = "?";
  const bool whole = read_leniently([&] {
    for_each_field(type, [&](const ProtoField& field) {
      if (field.wire_type != kWireLen) return;
      switch (field.number) {
        case onnx_field::type::sequence_type:
          text = "(sequence)";
          break;
        case onnx_field::type::map_type:
          text = "(map)";
          break;
        case onnx_field::type::sparse_tensor_type:
          text = "(sparse tensor)";
          break;
        case onnx_field::type::optional_type:
          text = "(optional)";
          break;
        case onnx_field::type::tensor_type:
          // Stands unless a shape field turns up below, so a tensor without a shape differs from
          // one with zero dimensions, which gives "[]".
          text = "(no shape)";
          for_each_field(field.payload, [&](const ProtoField& shape) {
            if (shape.number != onnx_field::type_tensor::shape || shape.wire_type != kWireLen)
              return;
            text = "[";
            for_each_field(shape.payload, [&](const ProtoField& dim) {
              if (dim.number != onnx_field::shape::dim || dim.wire_type != kWireLen) return;
              // A dimension with neither a value nor a parameter name keeps its place as "?", so
              // the rank shown stays right.
              std::string size = "?";
              for_each_field(dim.payload, [&](const ProtoField& part) {
                if (part.number == onnx_field::dimension::dim_value &&
                    part.wire_type == kWireVarint)
                  size = std::to_string(part.value);
                if (part.number == onnx_field::dimension::dim_param && part.wire_type == kWireLen)
                  size = shown_name(part.payload);
              });
              // Size 1 means that only "[" is there and no comma is due: "[" becomes "[batch",
              // then "[batch,61".
              text += (text.size() > 1 ? "," : "") + size;
            });
            text += "]";
          });
          break;
        default:
          break;
      }
    });
  });
  // A fault at any depth discards the partial text, since a shape cut off midway, such as "[1,",
  // would mislead.
  return whole ? text : "?";
}

}  // namespace

// "LayerNormalization, node 12 'ln1'".
std::string node_text(const Where& where) {
  std::string text;
  // The domain is given only along with an operator type. With neither, the text starts at "node
  // 12".
  if (!where.op_type.empty()) {
    text = shown_name(where.op_type);
    if (!where.domain.empty()) text += " in domain " + quoted_name(where.domain);
    text += ", ";
  }
  // named copies the label into its result, so the temporary string behind c_str() needs to live
  // only until the call returns.
  return text + named(("node " + std::to_string(where.index)).c_str(), where.name);
}

std::string context_of(const Where& where) {
  switch (where.part) {
    case Where::kModel:
      return "";
    case Where::kOperatorSet:
      return "operator set";
    case Where::kGraph:
      return "graph";
    case Where::kGraphInput:
      return "graph input";
    case Where::kGraphOutput:
      return "graph output";
    case Where::kInitializer:
      return named(("initializer " + std::to_string(where.index)).c_str(), where.tensor);
    // Only a node needs more than a fixed phrase; the flags and views below are read for this part
    // alone.
    case Where::kNode:
      break;
  }
  std::string text;
  // Built from the inside out: with both flags set this gives "tensor 't' in attribute 'value' of
  // Constant, node 3 'c'".
  if (where.in_tensor) text += named("tensor", where.tensor) + " in ";
  if (where.in_attribute) text += named("attribute", where.attribute) + " of ";
  return text + node_text(where);
}

const char* element_type_name(std::uint64_t type) {
  // Indexed by the ONNX data type number, so the order is fixed: 1 is "float", 16 is "bfloat16",
  // and 17 gives "other". The array is static, so the returned pointer stays valid.
  static const char* const names[] = {"undefined",  "float",   "uint8",  "int8",   "uint16",
                                      "int16",      "int32",   "int64",  "string", "bool",
                                      "float16",    "double",  "uint32", "uint64", "complex64",
                                      "complex128", "bfloat16"};
  return type < std::size(names) ? names[type] : "other";
}

// "obs [batch,61]": a graph endpoint as its ValueInfoProto declares it.
std::string endpoint_text(const ProtoField& field) {
  std::string name = "?", type = "?";
  if (field.wire_type == kWireLen) {
    // The result is ignored on purpose: a name read before a fault is kept, and what was not
    // reached stays "?".
    read_leniently([&] {
      for_each_field(field.payload, [&](const ProtoField& part) {
        if (part.wire_type != kWireLen) return;
        if (part.number == onnx_field::value_info::name)
          name = part.payload.empty() ? "''" : shown_name(part.payload);
        if (part.number == onnx_field::value_info::type) type = type_text(part.payload);
      });
    });
  }
  return name + " " + type;
}

// "outputs: actions [1,14], value [1,1]".
std::string endpoints_text(const char* which, const std::vector<ProtoField>& endpoints) {
  std::string text = std::string(which) + ":";
  if (endpoints.empty()) return text + " none";
  for (std::size_t i = 0; i < endpoints.size() && i < kNamedEndpoints; ++i)
    text += (i == 0 ? " " : ", ") + endpoint_text(endpoints[i]);
  // Ten endpoints give eight descriptions and then ", and 2 more"; exactly eight give no suffix.
  if (endpoints.size() > kNamedEndpoints)
    text += ", and " + std::to_string(endpoints.size() - kNamedEndpoints) + " more";
  return text;
}

// The value of the first entry of a tensor's external data, when it is the location.
std::string external_location(std::string_view entry) {
  // Views into the entry's own bytes; nothing is copied until the text is built.
  std::string_view key, value;
  read_leniently([&] {
    for_each_field(entry, [&](const ProtoField& field) {
      if (field.wire_type != kWireLen) return;
      if (field.number == onnx_field::string_entry::key) key = field.payload;
      if (field.number == onnx_field::string_entry::value) value = field.payload;
    });
  });
  return key == "location" ? " in " + quoted_name(value) : "";
}

// "operator sets: default 17, 'com.example' 1".
std::string operator_sets_text(const std::vector<ProtoField>& opsets) {
  std::string text = "operator sets:";
  for (const ProtoField& opset : opsets) {
    // An absent domain and an empty one both mean the default ONNX domain, so only a non-empty one
    // replaces this.
    std::string domain = "default", version = "?";
    if (opset.wire_type == kWireLen) {
      read_leniently([&] {
        for_each_field(opset.payload, [&](const ProtoField& field) {
          if (field.number == onnx_field::operator_set::domain && field.wire_type == kWireLen &&
              !field.payload.empty())
            domain = quoted_name(field.payload);
          if (field.number == onnx_field::operator_set::version && field.wire_type == kWireVarint)
            version = std::to_string(field.value);
        });
      });
    }
    // Comparing addresses finds the first element without a counter; it works because opset is a
    // reference into the vector, not a copy.
    text += (&opset == &opsets.front() ? " " : ", ") + domain + " " + version;
  }
  return text;
}

}  // namespace policy_details
