/*
 * Walks the raw protobuf bytes of an ONNX model and throws at the first broken rule, building no
 * object tree. Control runs from the top-level fields to the graph, then to its endpoints,
 * initializers and nodes, with tensors checked by one routine whether they sit in an initializer
 * or an attribute. Two pieces of state travel along: a Where that records the current place for
 * the refusal's detail, and a set of defined value names that grows as initializers and node
 * outputs are met. The order of the walks decides which fault a model with several is refused for.
 */
#include "modelcheck/policy_check.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "modelcheck/model_refusal.h"
#include "modelcheck/onnx_fields.h"
#include "modelcheck/policy_details.h"
#include "modelcheck/proto_reader.h"
#include "modelcheck/value_name_set.h"

namespace {

using policy_details::context_of;
using policy_details::element_type_name;
using policy_details::endpoint_text;
using policy_details::endpoints_text;
using policy_details::external_location;
using policy_details::node_text;
using policy_details::operator_sets_text;
using policy_details::read_leniently;
using policy_details::Where;

// The limit is inclusive: node 4,096 is still checked, and the 4,097th leads to a refusal.
constexpr std::uint32_t kMaxNodes = 4096;
// Applies to names that enter the set. Node inputs need no length check, because a longer one
// cannot match a defined name and is refused as unresolved.
constexpr std::size_t kMaxValueNameBytes = 4096;

// Ties this file to the list in the header: adding or removing an operator there stops the build
// until the count here is changed too.
static_assert(std::size(kPolicyOperators) == 31);

// A refusal whose detail gains the byte offset of `at` and the context.
[[noreturn]] void fail(const RefusalReason& reason, std::string detail = "",
                       const char* at = nullptr) {
  // Passing `at`, even as null, leaves the refusal open for check_policy_model to add the place,
  // so "data_type 0" ends up as "data_type 0; initializer 0 'W'". Refusals thrown directly with
  // two arguments keep their detail as written, for example "inputs: none".
  throw ModelRefusal(reason, std::move(detail), at);
}

// The comparison is exact, so "matmul" does not pass for "MatMul".
bool is_policy_operator(std::string_view op_type) {
  return std::find(std::begin(kPolicyOperators), std::end(kPolicyOperators), op_type) !=
         std::end(kPolicyOperators);
}

// ONNX gives its standard operators the empty domain, with "ai.onnx" as an alias. Case counts here
// as well: "AI.ONNX" is a custom domain.
bool is_default_domain(std::string_view domain) { return domain.empty() || domain == "ai.onnx"; }

// A second graph input is refused where the walk meets it; the inputs after
// it are read on for the detail alone.
[[noreturn]] void fail_second_input(std::string_view graph, std::vector<ProtoField> inputs,
                                    const ProtoField& second) {
  // `inputs` is the caller's list taken by value and holds the first input, so the detail lists
  // the inputs in byte order.
  inputs.push_back(second);
  // Only a length-delimited field has a payload whose end marks the start of the next field. For
  // other wire types the detail stops at the second input.
  if (second.wire_type == kWireLen) {
    const char* rest = second.payload.data() + second.payload.size();
    read_leniently([&] {
      // Payloads are views into `graph`, so the pointer difference is the offset of the first byte
      // after the second input. The walk over the graph was cut short there, and the framing of
      // this tail is still unproven.
      for_each_field(graph.substr(static_cast<std::size_t>(rest - graph.data())),
                     [&](const ProtoField& field) {
                       if (field.number == onnx_field::graph::input) inputs.push_back(field);
                     });
    });
  }
  throw ModelRefusal(reasons::kDuplicateField, endpoints_text("inputs", inputs));
}

// Judges one endpoint in a fixed order: count, name, dense type, element type, then shape. `width`
// is the size required of the second dimension; the first must be 1.
void check_endpoint(const std::vector<ProtoField>& found, const char* which, std::string_view name,
                    std::uint64_t width) {
  if (found.empty()) throw ModelRefusal(reasons::kMissingField, endpoints_text(which, found));
  // For inputs the graph walk has already refused a second one, so in practice this line meets a
  // graph with several outputs.
  if (found.size() > 1) throw ModelRefusal(reasons::kDuplicateField, endpoints_text(which, found));
  // Puts the endpoint before the finding, as in "obs [2,61]: dimension 0 is 2, expected 1". An
  // empty `what` leaves the endpoint alone, as in "obs (sequence)".
  const auto refuse = [&](const RefusalReason& reason, const std::string& what) {
    throw ModelRefusal(reason, endpoint_text(found[0]) + (what.empty() ? "" : ": " + what));
  };
  const std::string_view value_info = expect_len(found[0]);
  if (require_len(value_info, onnx_field::value_info::name) != name)
    throw ModelRefusal(reasons::kEndpointNames, endpoints_text(which, found));
  const std::string_view type = require_len(value_info, onnx_field::value_info::type);
  // Runs before tensor_type is required, so a sequence is refused as not dense and not as a
  // missing field. A map beside a valid tensor_type is refused too.
  for_each_field(type, [&](const ProtoField& field) {
    if (field.number == onnx_field::type::sequence_type ||
        field.number == onnx_field::type::map_type ||
        field.number == onnx_field::type::sparse_tensor_type ||
        field.number == onnx_field::type::optional_type)
      refuse(reasons::kDenseEndpoint, "");
  });
  const std::string_view tensor_type = require_len(type, onnx_field::type::tensor_type);
  const std::uint64_t element = require_varint(tensor_type, onnx_field::type_tensor::elem_type);
  // Element type 1 is FLOAT in ONNX, 32 bits wide. Double (11) and float16 (10) are refused here.
  if (element != 1)
    refuse(reasons::kFloatEndpoint,
           "element type " + std::to_string(element) + " (" + element_type_name(element) + ")");
  const std::string_view shape = require_len(tensor_type, onnx_field::type_tensor::shape);

  // Serves both as the count of dimensions accepted so far and as the index of the one being read.
  std::uint64_t dims = 0;
  for_each_field(shape, [&](const ProtoField& field) {
    if (field.number != onnx_field::shape::dim) return;
    const std::string_view dim = expect_len(field);
    // Comes before the dimension's content is judged, so [1,61,1] is refused for its rank. Below
    // this line `dims` is 0 or 1.
    if (dims == 2) refuse(reasons::kFixedRank, "more than 2 dimensions");
    // A symbolic name is refused even when a dim_value stands beside it. A field number of 0 means
    // the field is absent.
    const ProtoField param = find_singular_field(dim, onnx_field::dimension::dim_param);
    if (param.number != 0)
      refuse(reasons::kFixedRank,
             "dimension " + std::to_string(dims) + " is " +
                 (param.wire_type == kWireLen ? "the symbolic " + quoted_name(param.payload)
                                              : std::string("symbolic")));
    const std::uint64_t value = require_varint(dim, onnx_field::dimension::dim_value);
    // Dimension 0 must be 1 and dimension 1 must be `width`. For obs, [61] therefore fails as
    // "dimension 0 is 61, expected 1" before its rank is looked at.
    const std::uint64_t expected = dims == 0 ? 1 : width;
    if (value != expected)
      refuse(reasons::kShape, "dimension " + std::to_string(dims) + " is " + std::to_string(value) +
                                  ", expected " + std::to_string(expected));
    ++dims;
  });
  // A third dimension was refused in the walk, so only 0 or 1 can arrive here.
  if (dims != 2)
    refuse(reasons::kFixedRank, std::to_string(dims) + (dims == 1 ? " dimension" : " dimensions"));
}

// Carries the first two name fields back to the caller. An initializer must have exactly one,
// while a tensor inside an attribute may have none.
struct TensorName {
  ProtoField first, second;  // number 0: absent
};

// The tensor rules; the name is the initializer's to judge. One walk: its
// framing and a second data_type fail where met, the rest in the order of
// one walk per rule.
TensorName check_tensor(std::string_view tensor, Where& where) {
  // `stored_apart` keeps the first field in byte order that puts the data elsewhere, and that
  // field picks the refusal below.
  ProtoField data_type, stored_apart;
  TensorName name;
  for_each_field(tensor, [&](const ProtoField& field) {
    switch (field.number) {
      case onnx_field::tensor::data_type:
        if (data_type.number != 0) fail_duplicate(field);
        data_type = field;
        break;
      case onnx_field::tensor::name:
        if (name.first.number == 0) {
          name.first = field;
          // Recorded during the walk, so that a later refusal can name the tensor.
          if (field.wire_type == kWireLen) where.tensor = field.payload;
        } else if (name.second.number == 0) {
          name.second = field;
        }
        break;
      case onnx_field::tensor::external_data:
      case onnx_field::tensor::segment:
        if (stored_apart.number == 0) stored_apart = field;
        break;
      case onnx_field::tensor::data_location:
        // Location 0 means the data is in the tensor itself and is let through. A field of the
        // wrong wire type is kept as well, so that expect_varint refuses it below.
        if (stored_apart.number == 0 && (field.wire_type != kWireVarint || field.value != 0))
          stored_apart = field;
        break;
      default:
        break;
    }
  });
  if (data_type.number == 0) fail_missing(ProtoReader(tensor), onnx_field::tensor::data_type);
  // Type 0 is ONNX's UNDEFINED. Other values pass, since only the endpoints are tied to FP32.
  if (expect_varint(data_type) == 0) fail(reasons::kElementType, "data_type 0");
  // The cases need no break because fail does not return. Number 0, the default case, means that
  // no such field was found.
  switch (stored_apart.number) {
    case onnx_field::tensor::external_data:
      fail(reasons::kExternalData, "external data" + external_location(stored_apart.payload));
    case onnx_field::tensor::segment:
      fail(reasons::kSegmented, "a segment");
    case onnx_field::tensor::data_location:
      fail(reasons::kExternalData, "data_location " + std::to_string(expect_varint(stored_apart)));
    default:
      return name;
  }
}

// Judges fields as they are met, so byte order decides: a g before a type of 5 is refused as a
// subgraph field, the reverse as a subgraph type.
void check_attribute(std::string_view attribute, Where& where) {
  for_each_field(attribute, [&](const ProtoField& field) {
    switch (field.number) {
      case onnx_field::attribute::name:
        // Keeps the first non-empty name, for the detail only. A name stored after the offending
        // field does not reach it.
        if (field.wire_type == kWireLen && where.attribute.empty()) where.attribute = field.payload;
        break;
      case onnx_field::attribute::g:
        // Presence is enough: neither the wire type nor the content of g, graphs, sparse_tensor or
        // sparse_tensors is looked at.
        fail(reasons::kSubgraphField, "a subgraph (g)", field.at);
      case onnx_field::attribute::graphs:
        fail(reasons::kSubgraphField, "subgraphs (graphs)", field.at);
      case onnx_field::attribute::sparse_tensor:
        fail(reasons::kSubgraphField, "a sparse tensor (sparse_tensor)", field.at);
      case onnx_field::attribute::sparse_tensors:
        fail(reasons::kSubgraphField, "sparse tensors (sparse_tensors)", field.at);
      case onnx_field::attribute::type: {
        const std::uint64_t type = expect_varint(field);
        // These types announce a graph or sparse tensor and are refused even when the matching
        // field is absent. Type 4, a dense tensor, passes.
        const char* kind = type == 5    ? "GRAPH"
                           : type == 10 ? "GRAPHS"
                           : type == 11 ? "SPARSE_TENSOR"
                           : type == 12 ? "SPARSE_TENSORS"
                                        : nullptr;
        if (kind != nullptr)
          fail(reasons::kSubgraphType, "type " + std::to_string(type) + " (" + kind + ")");
        break;
      }
      case onnx_field::attribute::t:
      case onnx_field::attribute::tensors: {
        const std::string_view tensor = expect_len(field);
        where.in_tensor = true;
        where.tensor = {};
        // The returned name is dropped, as attribute tensors need none. If this throws, in_tensor
        // stays set, which is how the detail comes to say "tensor 'v' in attribute 'value'".
        check_tensor(tensor, where);
        where.in_tensor = false;
        break;
      }
      default:
        break;
    }
  });
}

void check_node(std::string_view node, ValueNameSet& defined, Where& where) {
  where.op_type = where.domain = where.name = where.first_output = {};
  // One walk over the node gathers what the rules below need; they then run
  // in the order a walk per rule would give, so each fault keeps its message.
  // The walk itself proves the framing and meets a second op_type where a
  // walk for op_type alone would.
  ProtoField op_type, domain, second_domain, overload, second_overload;
  // Inputs and attributes share one list so that the first faulty one in byte order is reported,
  // whichever kind it is.
  std::vector<ProtoField> inputs_and_attributes, outputs;
  for_each_field(node, [&](const ProtoField& field) {
    switch (field.number) {
      case onnx_field::node::op_type:
        if (op_type.number != 0) fail_duplicate(field);
        op_type = field;
        // Set while walking, so that a framing error further on in the node can still name its
        // operator.
        if (field.wire_type == kWireLen) where.op_type = field.payload;
        break;
      case onnx_field::node::name:
        if (field.wire_type == kWireLen && where.name.empty()) where.name = field.payload;
        break;
      case onnx_field::node::domain:
        if (domain.number == 0) {
          domain = field;
          if (field.wire_type == kWireLen) where.domain = field.payload;
        } else if (second_domain.number == 0) {
          // Kept for later instead of failing at once, because an unsupported operator has to be
          // reported before a repeated domain.
          second_domain = field;
        }
        break;
      case onnx_field::node::overload:
        if (overload.number == 0) {
          overload = field;
        } else if (second_overload.number == 0) {
          second_overload = field;
        }
        break;
      case onnx_field::node::input:
      case onnx_field::node::attribute:
        inputs_and_attributes.push_back(field);
        break;
      case onnx_field::node::output:
        outputs.push_back(field);
        break;
      default:
        break;
    }
  });

  if (op_type.number == 0) fail_missing(ProtoReader(node), onnx_field::node::op_type);
  if (!is_policy_operator(expect_len(op_type))) fail(reasons::kOperator);
  if (second_domain.number != 0) fail_duplicate(second_domain);
  if (domain.number != 0 && !is_default_domain(expect_len(domain))) fail(reasons::kCustomDomain);
  if (second_overload.number != 0) fail_duplicate(second_overload);
  if (overload.number != 0 && !expect_len(overload).empty())
    fail(reasons::kOverload, "overload " + quoted_name(overload.payload));

  for (const ProtoField& field : inputs_and_attributes) {
    const std::string_view payload = expect_len(field);
    if (field.number == onnx_field::node::input) {
      // An empty input name stands for an omitted optional input. Other names must be the graph
      // input, an initializer or an output of an earlier node.
      if (!payload.empty() && !has_value_name(defined, payload))
        fail(reasons::kUnresolvedInput, "input " + quoted_name(payload));
    } else {
      where.in_attribute = true;
      where.attribute = {};
      check_attribute(payload, where);
      where.in_attribute = false;
    }
  }

  // Outputs enter the set only now, so a node cannot read its own outputs.
  for (const ProtoField& field : outputs) {
    const std::string_view output = expect_len(field);
    // Empty names are omitted optional outputs. They define nothing and do not count as the node's
    // first output.
    if (output.empty()) continue;
    if (output.size() > kMaxValueNameBytes)
      fail(reasons::kValueName,
           "an output name of " + std::to_string(output.size()) + " bytes (limit " +
               std::to_string(kMaxValueNameBytes) + ")",
           field.at);
    // Refuses a name that is already defined and one that would overfill the set, so each value
    // has a single producer.
    add_value_name(defined, output);
    if (where.first_output.empty()) where.first_output = output;
  }
  if (where.first_output.empty()) fail(reasons::kNoOutput);
}

void check_graph(std::string_view graph, Where& where) {
  // The endpoints walk first and proves the graph's framing for the walks after it.
  std::vector<ProtoField> inputs, outputs;
  // The outputs are all collected for the detail, while a second input ends the walk at once.
  for_each_field(graph, [&](const ProtoField& field) {
    if (field.number == onnx_field::graph::input) {
      if (!inputs.empty()) fail_second_input(graph, inputs, field);
      inputs.push_back(field);
    } else if (field.number == onnx_field::graph::output) {
      outputs.push_back(field);
    }
  });
  where.part = Where::kGraphInput;
  check_endpoint(inputs, "inputs", kInputName, kObservationWidth);
  where.part = Where::kGraphOutput;
  check_endpoint(outputs, "outputs", kOutputName, kActionWidth);

  // Every initializer is defined before the first node is looked at.
  where.part = Where::kInitializer;
  ValueNameSet defined;
  // Entered first, so an initializer or node output called "obs" is refused as a duplicate.
  // "actions" is not entered, because the graph itself has to define it.
  add_value_name(defined, kInputName);
  std::uint32_t initializers = 0;
  for_each_field(graph, [&](const ProtoField& field) {
    if (field.number == onnx_field::graph::sparse_initializer) {
      where.part = Where::kGraph;
      fail(reasons::kSparseInitializer, "sparse initializer", field.at);
    }
    if (field.number != onnx_field::graph::initializer) return;
    where.index = initializers++;
    where.tensor = {};
    const std::string_view tensor = expect_len(field);
    // The tensor rules come before the name rules: a nameless initializer of data_type 0 is
    // refused for its type.
    const TensorName name = check_tensor(tensor, where);
    if (name.second.number != 0) fail_duplicate(name.second);
    if (name.first.number == 0) fail_missing(ProtoReader(tensor), onnx_field::tensor::name);
    const std::string_view value = expect_len(name.first);
    if (value.empty()) fail(reasons::kValueName, "an empty name", name.first.at);
    if (value.size() > kMaxValueNameBytes)
      fail(reasons::kValueName,
           "a name of " + std::to_string(value.size()) + " bytes (limit " +
               std::to_string(kMaxValueNameBytes) + ")",
           name.first.at);
    add_value_name(defined, value);
  });

  // Nodes in byte order, so the graph must be stored in topological order.
  // Nodes past the limit are only counted, for the detail.
  where.part = Where::kNode;
  where.tensor = {};
  std::uint32_t nodes = 0;
  for_each_field(graph, [&](const ProtoField& field) {
    // Leaves before expect_len once the limit is passed, so the 4,097th node is counted even with
    // a wrong wire type.
    if (field.number != onnx_field::graph::node || ++nodes > kMaxNodes) return;
    where.index = nodes - 1;
    check_node(expect_len(field), defined, where);
  });
  // Reached only when the first 4,096 nodes are in order; a fault in one of them is reported
  // instead.
  if (nodes > kMaxNodes)
    throw ModelRefusal(reasons::kTooManyNodes,
                       std::to_string(nodes) + " nodes, limit " + std::to_string(kMaxNodes));
  if (nodes == 0) throw ModelRefusal(reasons::kNoActions, "the graph has no nodes");
  // An initializer named "actions" satisfies this as well, as long as there is at least one node.
  // `where` still describes the last node checked.
  if (!has_value_name(defined, kOutputName))
    throw ModelRefusal(reasons::kNoActions, "no node defines " + quoted_name(kOutputName) +
                                                "; the last one is " + node_text(where) +
                                                ", its first output " +
                                                quoted_name(where.first_output));
}

void check_model(std::string_view model, Where& where) {
  if (model.empty() || model.size() > kMaxModelBytes)
    throw ModelRefusal(reasons::kModelSize, std::to_string(model.size()) + " bytes, limit " +
                                                std::to_string(kMaxModelBytes));
  // The first walk of the file: a framing error anywhere at the top level fails here.
  if (require_varint(model, onnx_field::model::ir_version) == 0)
    throw ModelRefusal(reasons::kIrVersion, "ir_version 0");
  // The walk above proved the framing: every import is read before one is judged.
  std::vector<ProtoField> opsets;
  for_each_field(model, [&](const ProtoField& field) {
    if (field.number == onnx_field::model::opset_import) opsets.push_back(field);
  });
  if (opsets.empty()) fail_missing(ProtoReader(model), onnx_field::model::opset_import);
  // The count is judged before any domain, so a second import is refused whatever it names.
  if (opsets.size() > 1) throw ModelRefusal(reasons::kDuplicateField, operator_sets_text(opsets));
  const std::string_view opset = expect_len(opsets[0]);
  where.part = Where::kOperatorSet;
  const ProtoField domain = find_singular_field(opset, onnx_field::operator_set::domain);
  if (domain.number != 0 && !is_default_domain(expect_len(domain)))
    fail(reasons::kCustomDomain, "domain " + quoted_name(domain.payload));
  // Any version except 0 is accepted; there is no upper limit.
  if (require_varint(opset, onnx_field::operator_set::version) == 0)
    fail(reasons::kOperatorSetVersion, "version 0");
  where.part = Where::kModel;
  // These fields are refused by number alone, even when empty or of an unexpected wire type, and
  // before the graph is opened.
  for_each_field(model, [](const ProtoField& field) {
    const char* what = field.number == onnx_field::model::training_info   ? "training_info"
                       : field.number == onnx_field::model::functions     ? "functions"
                       : field.number == onnx_field::model::configuration ? "configuration"
                                                                          : nullptr;
    if (what != nullptr)
      fail(reasons::kTraining, std::string(what) + " (field " + std::to_string(field.number) + ")",
           field.at);
  });
  const std::string_view graph = require_len(model, onnx_field::model::graph);
  where.part = Where::kGraph;
  check_graph(graph, where);
}

}  // namespace

void check_policy_model(std::string_view model) {
  Where where;
  try {
    check_model(model, where);
  } catch (ModelRefusal& refusal) {
    // The refusal is caught by reference and changed in place, so the bare throw passes on the
    // completed one. This is the frame that still has the whole model, against which a byte offset
    // can be worked out.
    if (!refusal.placed()) refusal.place(model, context_of(where));
    throw;
  }
}
