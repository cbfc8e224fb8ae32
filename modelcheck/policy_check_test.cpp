/*
 * Feeds hand-built ONNX models to check_policy_model and compares the refusal text, with an empty
 * string standing for acceptance. Helpers assemble protobuf fields into a valid default model, and
 * each case replaces or adds one part of it. The tables go from the whole file down to single
 * tensors, then cover which rule wins when two are broken and what the detail says about the
 * place. The last test compares running times for two sets of initializer names.
 */
#include "modelcheck/policy_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "modelcheck/model_refusal.h"
#include "modelcheck/onnx_fields.h"
#include "testing/policy_test_models.h"
#include "testing/test_support.h"

using namespace proto_test;

namespace {

// One row of a table. In expect_graph_cases `model` holds only the bytes of a graph, which are
// wrapped into a full model there.
struct Case {
  const char* what;
  std::string model;
  // Compared in full with the text of the refusal, so rewording a message means changing these
  // tables.
  const char* error;  // "" when the model is accepted
};

// Turns the outcome into one string, so accepted and refused models can share a table.
std::string verdict(const std::string& model) {
  return error_of([&] { check_policy_model(model); });
}

void expect_cases(const std::vector<Case>& cases) {
  // EXPECT lets the remaining rows run after a failure, and `what` tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.model), c.error) << c.what;
}

// Wraps each row's graph in the default operator set and IR version, so that a refusal can come
// only from the graph.
void expect_graph_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(verdict(model(c.model)), c.error) << c.what;
}

// Pads the valid model with an ignored field to exactly `size` bytes.
std::string model_of_size(std::size_t size) {
  // The valid model is the starting point, so the size limit is the only rule the padded one can
  // break.
  const std::string base = model();
  // Field 99 is deliberately no ModelProto field. Its key is two bytes; the
  // length varint of a 16 MiB payload four.
  const std::size_t payload = size - base.size() - 2 - 4;
  // The key of field 99 with wire type 2 is 99 * 8 + 2 = 794, above 127 and so two varint bytes. A
  // length between 2^21 and 2^28 - 1 takes four.
  std::string padded = base + lfield(99, std::string(payload, 'p'));
  // Guards the arithmetic above: with a wrong total the two boundary cases would no longer sit at
  // the limit and one byte past it.
  EXPECT_EQ(padded.size(), size);
  return padded;
}

// The message for a forbidden field in an attribute. An attribute that merely declares a forbidden
// type gets a different one, "Subgraph or sparse ONNX attribute".
const char* const kSubgraphs = "Subgraphs and sparse tensors are not supported";
// One message serves three top-level fields; the detail says which one was found.
const char* const kTraining =
    "Training graphs, functions and device configurations are not supported";
// Used both for a wrong number of dimensions and for a symbolic dimension.
const char* const kRankTwo = "Expected a fixed rank-two ONNX endpoint";
// Used for either endpoint once a dimension has a number that is not the expected one.
const char* const kShape = "Expected obs[1,61] and actions[1,14]";
// A repeated name and a full set share this message. The Details test tells them apart by "defined
// again" and "beyond 65536 values".
const char* const kValues = "Duplicate or excessive ONNX graph values";

}  // namespace

// Covers the fields at the top level of the file. Both ends of the size limit are tried, and each
// required field is left out, repeated or given another wire type in turn. Fields the check does
// not know must be accepted, and forbidden ones refused even when they are empty or stored as a
// varint.
TEST(PolicyCheck, Model) {
  // Spelled out so that cases can double it or build a model by hand. An empty third argument to
  // model() gives a file without an IR version.
  const std::string head = vfield(onnx_field::model::ir_version, 8);
  // Two rows depend on order. The broken key at the end is found although all before it is valid,
  // because the first walk covers the whole top level. The second import is refused as a duplicate
  // although its domain is custom too, because the count is judged first.
  expect_cases({
      {"valid", model(), ""},
      {"empty", "", "ONNX must be between 1 byte and 16 MiB"},
      {"16 MiB", model_of_size(kMaxModelBytes), ""},
      {"16 MiB + 1", model_of_size(kMaxModelBytes + 1), "ONNX must be between 1 byte and 16 MiB"},
      {"no ir_version", model(graph(), opset(), ""), "Missing required ONNX field"},
      {"ir_version 0", model(graph(), opset(), vfield(onnx_field::model::ir_version, 0)),
       "Missing ONNX IR version"},
      {"ir_version as I64", model(graph(), opset(), i64field(onnx_field::model::ir_version)),
       "Expected ONNX integer"},
      {"ir_version twice", model(graph(), opset(), head + head), "Duplicate singular ONNX field"},
      // 30 is deliberately no ModelProto field; wire type 3 is what fails.
      {"framing error at the end", model() + key(30, 3), "Unsupported ONNX protobuf wire type"},
      {"no operator set", head + lfield(onnx_field::model::graph, graph()),
       "Missing required ONNX field"},
      {"operator set as varint",
       head + vfield(onnx_field::model::opset_import, 1) +
           lfield(onnx_field::model::graph, graph()),
       "Expected length-delimited ONNX field"},
      {"second import",
       model(graph(), opset(), head,
             lfield(onnx_field::model::opset_import,
                    opset(lfield(onnx_field::operator_set::domain, "x")))),
       "Duplicate singular ONNX field"},
      {"training_info", model(graph(), opset(), head, lfield(onnx_field::model::training_info, "")),
       kTraining},
      {"functions as varint",
       model(graph(), opset(), head, vfield(onnx_field::model::functions, 0)), kTraining},
      {"configuration",
       model(graph(), opset(), head, lfield(onnx_field::model::configuration, "x")), kTraining},
      {"no graph", head + lfield(onnx_field::model::opset_import, opset()),
       "Missing required ONNX field"},
      {"graph as I32",
       head + lfield(onnx_field::model::opset_import, opset()) + i32field(onnx_field::model::graph),
       "Expected length-delimited ONNX field"},
      {"two graphs", model() + lfield(onnx_field::model::graph, graph()),
       "Duplicate singular ONNX field"},
      // 40 is deliberately no ModelProto field.
      {"unknown model fields",
       model(graph(), opset(), head, vfield(onnx_field::model::producer_version, 1) + i64field(40)),
       ""},
  });
}

// Covers the single operator set import. A missing domain counts as the default one, and the two
// arguments of opset() replace the domain and the version separately.
TEST(PolicyCheck, OperatorSet) {
  // An empty name still writes the field, which differs from leaving it out; that is how "domain
  // twice" can repeat an empty domain.
  const auto domain = [](const std::string& name) {
    return lfield(onnx_field::operator_set::domain, name);
  };
  // version(0) stores an explicit zero, while an empty string in its place stores no field. The
  // two are refused with different messages.
  const auto version = [](std::uint64_t value) {
    return vfield(onnx_field::operator_set::version, value);
  };
  // "ai.onnx.ml" shows that the domain is compared whole and not by prefix. The largest 64-bit
  // version is accepted, since zero is the one value refused.
  expect_cases({
      {"no domain", model(graph(), opset("")), ""},
      {"ai.onnx", model(graph(), opset(domain("ai.onnx"))), ""},
      {"custom", model(graph(), opset(domain("com.example"))), "Custom ONNX operator domain"},
      {"ai.onnx.ml", model(graph(), opset(domain("ai.onnx.ml"))), "Custom ONNX operator domain"},
      {"AI.ONNX", model(graph(), opset(domain("AI.ONNX"))), "Custom ONNX operator domain"},
      {"domain as varint", model(graph(), opset(vfield(onnx_field::operator_set::domain, 0))),
       "Expected length-delimited ONNX field"},
      {"domain twice", model(graph(), opset(domain("") + domain(""))),
       "Duplicate singular ONNX field"},
      {"version 0", model(graph(), opset(domain(""), version(0))),
       "Missing ONNX operator set version"},
      {"no version", model(graph(), opset(domain(""), "")), "Missing required ONNX field"},
      {"version as LEN",
       model(graph(), opset(domain(""), lfield(onnx_field::operator_set::version, "17"))),
       "Expected ONNX integer"},
      {"version huge", model(graph(), opset(domain(""), version(UINT64_MAX))), ""},
  });
}

// Covers the graph's own fields: node count, initializers, inputs and outputs. An initializer may
// be stored after the nodes that read it, and one named "actions" may supply the result if some
// node exists. The junk in value_info is accepted because that field is not opened.
TEST(PolicyCheck, Graph) {
  // Two node lists on either side of the limit of 4,096.
  std::string nodes_4096, nodes_4097;
  // Outputs must be non-empty, so each filler node defines its own value.
  for (int i = 0; i < 4095; ++i)
    nodes_4096 +=
        lfield(onnx_field::graph::node, node("Identity", {"obs"}, {"v" + std::to_string(i)}));
  // The 4,095 fillers and this node make exactly 4,096. It is also the one that defines "actions",
  // without which the graph would be refused for another reason.
  nodes_4096 += matmul_node();
  nodes_4097 =
      nodes_4096 + vfield(onnx_field::graph::node, 0);  // the 4,097th fails before its wire type
  // Each case is a graph, checked inside the valid model.
  expect_graph_cases({
      {"no nodes", graph("", initializer("W")), "Graph does not provide actions"},
      {"actions never defined",
       graph(lfield(onnx_field::graph::node, node("MatMul", {"obs", "W"}, {"out"}))),
       "Graph does not provide actions"},
      {"initializer named actions and a node",
       graph(lfield(onnx_field::graph::node, node("Identity", {"obs"}, {"x"})),
             initializer("actions")),
       ""},
      {"initializer after the nodes",
       graph(matmul_node(), "", lfield(onnx_field::graph::input, obs_endpoint()),
             lfield(onnx_field::graph::output, actions_endpoint()), initializer("W")),
       ""},
      {"4,096 nodes", graph(nodes_4096), ""},
      {"4,097 nodes", graph(nodes_4097), "Too many ONNX graph nodes"},
      {"node as varint", graph(vfield(onnx_field::graph::node, 3) + matmul_node()),
       "Expected length-delimited ONNX field"},
      {"sparse initializer",
       graph(matmul_node(), initializer("W") + lfield(onnx_field::graph::sparse_initializer, "")),
       "ONNX sparse initializers are not supported"},
      {"sparse initializer as varint",
       graph(matmul_node(), initializer("W") + vfield(onnx_field::graph::sparse_initializer, 0)),
       "ONNX sparse initializers are not supported"},
      {"weights as graph inputs",
       graph(matmul_node(), initializer("W"),
             lfield(onnx_field::graph::input, obs_endpoint()) +
                 lfield(onnx_field::graph::input, endpoint("W", dim(61) + dim(14)))),
       "Duplicate singular ONNX field"},
      {"no input", graph(matmul_node(), initializer("W"), ""), "Missing required ONNX field"},
      {"no output",
       graph(matmul_node(), initializer("W"), lfield(onnx_field::graph::input, obs_endpoint()), ""),
       "Missing required ONNX field"},
      {"input as varint",
       graph(matmul_node(), initializer("W"), vfield(onnx_field::graph::input, 0)),
       "Expected length-delimited ONNX field"},
      {"value_info is ignored",
       graph(matmul_node(), initializer("W"), lfield(onnx_field::graph::input, obs_endpoint()),
             lfield(onnx_field::graph::output, actions_endpoint()),
             lfield(onnx_field::graph::value_info, "junk")),
       ""},
  });
}

// Covers the type and shape of the two endpoints. Each case swaps one endpoint in an otherwise
// valid graph, so the message belongs to the endpoint under test.
TEST(PolicyCheck, Endpoint) {
  // The outputs argument is left at its default, a valid "actions" endpoint.
  const auto with_input = [](const std::string& input) {
    return model(graph(matmul_node(), initializer("W"), lfield(onnx_field::graph::input, input)));
  };
  // The input has to be written out here because the outputs come after it in the argument list.
  const auto with_output = [](const std::string& output) {
    return model(graph(matmul_node(), initializer("W"),
                       lfield(onnx_field::graph::input, obs_endpoint()),
                       lfield(onnx_field::graph::output, output)));
  };
  // Together with `type` below this builds endpoints that lack a part, which endpoint() would fill
  // in.
  const auto name = [](const std::string& value) {
    return lfield(onnx_field::value_info::name, value);
  };
  // Takes the raw bytes of the type, so a case can leave out the tensor type or put another kind
  // in its place.
  const auto type = [](const std::string& type_payload) {
    return lfield(onnx_field::value_info::type, type_payload);
  };
  // The content of a dimension that has a name and no number, as exporters write a variable batch
  // size.
  const std::string batch = lfield(onnx_field::dimension::dim_param, "batch");
  // The shape [batch,61]: the second dimension is right, so only the symbolic first one can cause
  // the refusal.
  const std::string symbolic = lfield(onnx_field::shape::dim, batch) + dim(61);
  // The first dimension holds both the value 1 and a name. It must be refused although the value
  // alone would be right.
  const std::string both =
      lfield(onnx_field::shape::dim, vfield(onnx_field::dimension::dim_value, 1) + batch) + dim(61);
  // [61] is reported as a wrong shape and [1] as a wrong rank: in [61] the first dimension is
  // already wrong, while [1] is correct until the second turns out to be missing. An empty
  // dimension has neither name nor number and counts as a missing field.
  expect_cases({
      {"input named input", with_input(endpoint("input", dim(1) + dim(61))),
       "Expected graph endpoints named obs and actions"},
      {"output named obs", with_output(endpoint("obs", dim(1) + dim(14))),
       "Expected graph endpoints named obs and actions"},
      {"no name", with_input(type("")), "Missing required ONNX field"},
      {"no type", with_input(name("obs")), "Missing required ONNX field"},
      {"type twice", with_input(obs_endpoint() + type("")), "Duplicate singular ONNX field"},
      {"sequence", with_input(name("obs") + type(lfield(onnx_field::type::sequence_type, ""))),
       "Expected a dense ONNX tensor endpoint"},
      {"map beside a tensor",
       with_input(endpoint("obs", dim(1) + dim(61), 1, lfield(onnx_field::type::map_type, ""))),
       "Expected a dense ONNX tensor endpoint"},
      {"sparse tensor",
       with_input(name("obs") + type(vfield(onnx_field::type::sparse_tensor_type, 0))),
       "Expected a dense ONNX tensor endpoint"},
      {"optional", with_output(name("actions") + type(lfield(onnx_field::type::optional_type, ""))),
       "Expected a dense ONNX tensor endpoint"},
      {"no tensor type", with_input(name("obs") + type("")), "Missing required ONNX field"},
      {"double output", with_output(endpoint("actions", dim(1) + dim(14), 11)),
       "Both ONNX endpoints must be FP32"},
      {"float16 input", with_input(endpoint("obs", dim(1) + dim(61), 10)),
       "Both ONNX endpoints must be FP32"},
      {"no shape",
       with_input(name("obs") + type(lfield(onnx_field::type::tensor_type,
                                            vfield(onnx_field::type_tensor::elem_type, 1)))),
       "Missing required ONNX field"},
      {"symbolic batch", with_input(endpoint("obs", symbolic)), kRankTwo},
      {"value and param", with_input(endpoint("obs", both)), kRankTwo},
      {"empty dimension", with_input(endpoint("obs", lfield(onnx_field::shape::dim, "") + dim(61))),
       "Missing required ONNX field"},
      {"[1]", with_input(endpoint("obs", dim(1))), kRankTwo},
      {"[]", with_input(endpoint("obs", "")), kRankTwo},
      {"[1, 61, 1]", with_input(endpoint("obs", dim(1) + dim(61) + dim(1))), kRankTwo},
      {"[61]", with_input(endpoint("obs", dim(61))), kShape},
      {"[2, 61]", with_input(endpoint("obs", dim(2) + dim(61))), kShape},
      {"[1, 60]", with_input(endpoint("obs", dim(1) + dim(60))), kShape},
      {"output [1, 61]", with_output(endpoint("actions", dim(1) + dim(61))), kShape},
      {"dimension as varint",
       with_input(endpoint("obs", vfield(onnx_field::shape::dim, 1) + dim(61))),
       "Expected length-delimited ONNX field"},
      // 3 is deliberately no TensorShapeProto field.
      {"other shape fields ignored", with_input(endpoint("obs", dim(1) + vfield(3, 9) + dim(61))),
       ""},
  });
}

// Covers a node's operator, domain, overload, inputs and outputs. The default graph supplies the
// initializer "W" and the input "obs", so these two names resolve and other names must come from
// an earlier node.
TEST(PolicyCheck, Node) {
  // Takes complete node fields, for cases in which the order of several nodes matters.
  const auto with_nodes = [](const std::string& nodes) { return model(graph(nodes)); };
  // Takes the payload of one node and makes it the only node of the graph.
  const auto one = [&](const std::string& node_payload) {
    return with_nodes(lfield(onnx_field::graph::node, node_payload));
  };
  // Adds a domain after the fields node() writes. An empty one is still a field in the bytes and
  // must be accepted.
  const auto domain = [](const std::string& name) {
    return lfield(onnx_field::node::domain, name);
  };
  // Works like `domain`: an empty overload is accepted and a non-empty one refused, but two empty
  // ones are a duplicate.
  const auto overload = [](const std::string& name) {
    return lfield(onnx_field::node::overload, name);
  };
  // Used for the Loop case, whose subgraph would be refused as well. The operator is judged before
  // the attributes, so its message is the one expected.
  const auto attribute = [](const std::string& attribute_payload) {
    return lfield(onnx_field::node::attribute, attribute_payload);
  };
  // Exactly at the limit for a value name, so it must be accepted.
  const std::string name_4096(4096, 'n');
  // One byte over the limit. The node also defines "actions", so the length is its only fault.
  const std::string name_4097(4097, 'n');
  // An empty input is an omitted one and passes, but a node with nothing except empty outputs does
  // not. A value must be defined by an earlier node: reading one's own output, or one produced
  // later, is unresolved. Defining "obs", "W" or an earlier output again is a duplicate.
  expect_cases({
      {"Gemm with an omitted input", one(node("Gemm", {"obs", "W", ""}, {"actions"})), ""},
      {"matmul in lower case", one(node("matmul", {"obs", "W"}, {"actions"})),
       "Unsupported ONNX operator"},
      {"Conv", one(node("Conv", {"obs", "W"}, {"actions"})), "Unsupported ONNX operator"},
      {"Loop with a subgraph",
       one(node("Loop", {"obs"}, {"actions"}, attribute(lfield(onnx_field::attribute::g, "")))),
       "Unsupported ONNX operator"},
      {"no op_type",
       one(lfield(onnx_field::node::input, "obs") + lfield(onnx_field::node::output, "actions")),
       "Missing required ONNX field"},
      {"op_type twice",
       one(node("MatMul", {"obs", "W"}, {"actions"}, lfield(onnx_field::node::op_type, "MatMul"))),
       "Duplicate singular ONNX field"},
      {"domain ai.onnx", one(node("MatMul", {"obs", "W"}, {"actions"}, domain("ai.onnx"))), ""},
      {"domain empty", one(node("MatMul", {"obs", "W"}, {"actions"}, domain(""))), ""},
      {"custom domain", one(node("MatMul", {"obs", "W"}, {"actions"}, domain("com.x"))),
       "Custom ONNX operator domain"},
      {"empty overload", one(node("MatMul", {"obs", "W"}, {"actions"}, overload(""))), ""},
      {"overload", one(node("MatMul", {"obs", "W"}, {"actions"}, overload("v2"))),
       "ONNX function overloads are not supported"},
      {"overload as varint",
       one(node("MatMul", {"obs", "W"}, {"actions"}, vfield(onnx_field::node::overload, 0))),
       "Expected length-delimited ONNX field"},
      {"overload twice",
       one(node("MatMul", {"obs", "W"}, {"actions"}, overload("") + overload(""))),
       "Duplicate singular ONNX field"},
      {"all outputs empty", one(node("MatMul", {"obs", "W"}, {"", ""})), "ONNX node has no output"},
      {"no outputs", one(node("MatMul", {"obs", "W"}, {})), "ONNX node has no output"},
      {"output read by the next node",
       with_nodes(lfield(onnx_field::graph::node, node("Relu", {"obs"}, {"r"})) +
                  lfield(onnx_field::graph::node, node("MatMul", {"r", "W"}, {"actions"}))),
       ""},
      {"names are case-sensitive",
       with_nodes(lfield(onnx_field::graph::node, node("Relu", {"obs"}, {"r"})) +
                  lfield(onnx_field::graph::node, node("MatMul", {"R", "W"}, {"actions"}))),
       "Unresolved ONNX node input"},
      {"input produced later",
       with_nodes(lfield(onnx_field::graph::node, node("Relu", {"x"}, {"actions"})) +
                  lfield(onnx_field::graph::node, node("MatMul", {"obs", "W"}, {"x"}))),
       "Unresolved ONNX node input"},
      {"reads its own output", one(node("Add", {"obs", "actions"}, {"actions"})),
       "Unresolved ONNX node input"},
      {"input differs in case", one(node("MatMul", {"Obs", "W"}, {"actions"})),
       "Unresolved ONNX node input"},
      {"chain in order",
       with_nodes(lfield(onnx_field::graph::node, node("MatMul", {"obs", "W"}, {"x"})) +
                  lfield(onnx_field::graph::node, node("Tanh", {"x"}, {"actions"}))),
       ""},
      {"output named obs", one(node("MatMul", {"obs", "W"}, {"obs", "actions"})), kValues},
      {"output produced twice",
       with_nodes(matmul_node() +
                  lfield(onnx_field::graph::node, node("Relu", {"obs"}, {"actions"}))),
       kValues},
      {"output named like an initializer", one(node("MatMul", {"obs", "W"}, {"W", "actions"})),
       kValues},
      {"4,096-byte output", one(node("MatMul", {"obs", "W"}, {name_4096, "actions"})), ""},
      {"4,097-byte output", one(node("MatMul", {"obs", "W"}, {name_4097, "actions"})),
       "Invalid ONNX graph value name"},
      {"input as varint",
       one(node("MatMul", {"obs", "W"}, {"actions"}, vfield(onnx_field::node::input, 0))),
       "Expected length-delimited ONNX field"},
      {"output as I32",
       one(node("MatMul", {"obs", "W"}, {"actions"}, i32field(onnx_field::node::output))),
       "Expected length-delimited ONNX field"},
      {"attribute as varint",
       one(node("MatMul", {"obs", "W"}, {"actions"}, vfield(onnx_field::node::attribute, 0))),
       "Expected length-delimited ONNX field"},
  });
}

// Finds the limit on distinct value names from both sides. One node carries all the fillers, so
// the limit on nodes stays out of reach.
TEST(PolicyCheck, NameLimit) {
  // obs, W, the filler outputs and actions: 65,536 names at most.
  const auto with_fillers = [](int count) {
    // The names differ, so a refusal cannot come from a duplicate.
    std::vector<std::string> outputs;
    for (int i = 0; i < count; ++i) outputs.push_back("v" + std::to_string(i));
    // The MatMul comes last and its "actions" is the final name to enter the set. With 65,533
    // fillers the total is 1 + 1 + 65,533 + 1 = 65,536; one filler more and that output no longer
    // fits.
    return model(
        graph(lfield(onnx_field::graph::node, node("Identity", {"obs"}, outputs)) + matmul_node()));
  };
  expect_cases({
      {"65,536 names", with_fillers(65533), ""},
      {"65,537 names", with_fillers(65534), kValues},
  });
}

// Covers what an attribute may hold. Numbers and dense tensors pass, graphs and sparse tensors do
// not, whether they show up as a field or only as a declared type.
TEST(PolicyCheck, Attribute) {
  // Hangs the attribute on a MatMul, which has none in ONNX. The check does not match attributes
  // to operators, so only the content decides.
  const auto with_attribute = [](const std::string& attribute) {
    return model(graph(
        lfield(onnx_field::graph::node, node("MatMul", {"obs", "W"}, {"actions"},
                                             lfield(onnx_field::node::attribute, attribute)))));
  };
  // This tensor has no name. As an attribute value it is accepted, while the Tensor test expects
  // the same bytes to be refused as an initializer.
  const std::string float_tensor = tensor("");
  // The forbidden fields appear with several wire types because their presence alone is refused.
  // The pair with g and type in both orders fixes that the first one in the bytes picks the
  // message. Tensors in attributes follow the same storage and element type rules as initializers.
  expect_cases({
      {"Constant with a FLOAT value",
       model(graph(lfield(onnx_field::graph::node,
                          node("Constant", {}, {"c"},
                               lfield(onnx_field::node::attribute,
                                      lfield(onnx_field::attribute::name, "value") +
                                          lfield(onnx_field::attribute::t, float_tensor) +
                                          vfield(onnx_field::attribute::type, 4)))) +
                   matmul_node())),
       ""},
      {"empty attribute", with_attribute(""), ""},
      {"float attribute",
       with_attribute(lfield(onnx_field::attribute::name, "alpha") +
                      i32field(onnx_field::attribute::f) + vfield(onnx_field::attribute::type, 1)),
       ""},
      {"tensors",
       with_attribute(lfield(onnx_field::attribute::tensors, float_tensor) +
                      lfield(onnx_field::attribute::tensors, float_tensor)),
       ""},
      {"type GRAPH without g",
       with_attribute(lfield(onnx_field::attribute::name, "body") +
                      vfield(onnx_field::attribute::type, 5)),
       "Subgraph or sparse ONNX attribute"},
      {"type GRAPHS", with_attribute(vfield(onnx_field::attribute::type, 10)),
       "Subgraph or sparse ONNX attribute"},
      {"type SPARSE_TENSOR", with_attribute(vfield(onnx_field::attribute::type, 11)),
       "Subgraph or sparse ONNX attribute"},
      {"type SPARSE_TENSORS", with_attribute(vfield(onnx_field::attribute::type, 12)),
       "Subgraph or sparse ONNX attribute"},
      {"type as LEN", with_attribute(lfield(onnx_field::attribute::type, "")),
       "Expected ONNX integer"},
      {"g", with_attribute(lfield(onnx_field::attribute::g, "")), kSubgraphs},
      {"graphs", with_attribute(vfield(onnx_field::attribute::graphs, 0)), kSubgraphs},
      {"sparse_tensor", with_attribute(lfield(onnx_field::attribute::sparse_tensor, "")),
       kSubgraphs},
      {"sparse_tensors", with_attribute(i64field(onnx_field::attribute::sparse_tensors)),
       kSubgraphs},
      {"g before its type",
       with_attribute(lfield(onnx_field::attribute::g, "") +
                      vfield(onnx_field::attribute::type, 5)),
       kSubgraphs},
      {"type before g",
       with_attribute(vfield(onnx_field::attribute::type, 5) +
                      lfield(onnx_field::attribute::g, "")),
       "Subgraph or sparse ONNX attribute"},
      {"t as varint", with_attribute(vfield(onnx_field::attribute::t, 0)),
       "Expected length-delimited ONNX field"},
      {"t without element type",
       with_attribute(lfield(onnx_field::attribute::t,
                             tensor("", "", vfield(onnx_field::tensor::data_type, 0)))),
       "Tensor has no element type"},
      {"tensors with external data",
       with_attribute(lfield(onnx_field::attribute::tensors,
                             tensor("", lfield(onnx_field::tensor::external_data, "")))),
       "ONNX uses external tensor data"},
  });
}

// Covers the tensor rules through an initializer: where the data is stored, the element type and
// the name.
TEST(PolicyCheck, Tensor) {
  // Replaces the default initializer, so a case that is to be accepted must itself define the "W"
  // that the MatMul reads.
  const auto with_initializer = [](const std::string& tensor_payload) {
    return model(graph(matmul_node(), lfield(onnx_field::graph::initializer, tensor_payload)));
  };
  // The name alone. The second argument of tensor() adds fields, and the third replaces the
  // data_type, with an empty string leaving it out.
  const std::string w = lfield(onnx_field::tensor::name, "W");
  // An explicit data_location of 0 is the same as none. Type 16 passes because zero is the only
  // element type refused. The 4,096-byte name needs a node that reads it, since a MatMul reading
  // "W" would be unresolved in that graph. The name "obs" is taken before the first initializer is
  // read.
  expect_cases({
      {"data_location 0", with_initializer(tensor(w, vfield(onnx_field::tensor::data_location, 0))),
       ""},
      {"data_location 1", with_initializer(tensor(w, vfield(onnx_field::tensor::data_location, 1))),
       "ONNX uses external tensor data"},
      {"data_location as LEN",
       with_initializer(tensor(w, lfield(onnx_field::tensor::data_location, ""))),
       "Expected ONNX integer"},
      {"external_data",
       with_initializer(tensor(w, lfield(onnx_field::tensor::external_data,
                                         lfield(onnx_field::string_entry::key, "location")))),
       "ONNX uses external tensor data"},
      {"segment",
       with_initializer(tensor(
           w, lfield(onnx_field::tensor::segment, vfield(onnx_field::tensor_segment::begin, 0)))),
       "ONNX segmented tensors are not supported"},
      {"data_type 0", with_initializer(tensor(w, "", vfield(onnx_field::tensor::data_type, 0))),
       "Tensor has no element type"},
      {"no data_type", with_initializer(tensor(w, "", "")), "Missing required ONNX field"},
      {"data_type twice", with_initializer(tensor(w, vfield(onnx_field::tensor::data_type, 1))),
       "Duplicate singular ONNX field"},
      {"data_type 16", with_initializer(tensor(w, "", vfield(onnx_field::tensor::data_type, 16))),
       ""},
      {"no name", with_initializer(tensor("")), "Missing required ONNX field"},
      {"empty name", with_initializer(tensor(lfield(onnx_field::tensor::name, ""))),
       "Invalid ONNX graph value name"},
      {"name twice", with_initializer(tensor(w + w)), "Duplicate singular ONNX field"},
      {"4,096-byte name",
       model(graph(lfield(onnx_field::graph::node,
                          node("MatMul", {"obs", std::string(4096, 'w')}, {"actions"})),
                   initializer(std::string(4096, 'w')))),
       ""},
      {"4,097-byte name",
       with_initializer(tensor(lfield(onnx_field::tensor::name, std::string(4097, 'w')))),
       "Invalid ONNX graph value name"},
      {"two initializers, one name",
       model(graph(matmul_node(), initializer("W") + initializer("W"))), kValues},
      {"initializer named obs", model(graph(matmul_node(), initializer("W") + initializer("obs"))),
       kValues},
  });
}

// Each model here breaks two rules, and the expected message shows which one is judged first.
// Moving a check in policy_check.cpp can leave every other table green and still fail here.
TEST(PolicyCheck, OrderOfRules) {
  // Needed for the cases that add a top-level field, because that argument comes after the IR
  // version.
  const std::string head = vfield(onnx_field::model::ir_version, 8);
  // Wrong only in its name; the shape is the required one.
  const std::string bad_input =
      lfield(onnx_field::graph::input, endpoint("input", dim(1) + dim(61)));
  // Wrong only in its width, so a graph holding it is refused for its shape once the input has
  // passed.
  const std::string bad_output =
      lfield(onnx_field::graph::output, endpoint("actions", dim(1) + dim(1)));
  // The order runs from the top level inwards. "junk" is not a graph, yet the functions field is
  // reported, as the graph is not opened before it. The Loop is stored first, but the initializers
  // are all read before the nodes. Inside a node the framing comes first, then operator, domain,
  // overload, inputs with attributes, and outputs.
  expect_cases({
      {"no ir_version beats training_info",
       model(graph(), opset(), "", lfield(onnx_field::model::training_info, "")),
       "Missing required ONNX field"},
      {"operator set beats training_info",
       model(graph(), opset(lfield(onnx_field::operator_set::domain, "x")), head,
             lfield(onnx_field::model::training_info, "")),
       "Custom ONNX operator domain"},
      {"domain beats version",
       model(graph(), opset(lfield(onnx_field::operator_set::domain, "x"),
                            vfield(onnx_field::operator_set::version, 0))),
       "Custom ONNX operator domain"},
      {"training_info beats the graph",
       model("junk", opset(), head, lfield(onnx_field::model::functions, "")), kTraining},
      {"input endpoint beats output endpoint",
       model(graph(matmul_node(), initializer("W"), bad_input, bad_output)),
       "Expected graph endpoints named obs and actions"},
      {"endpoints beat sparse initializers",
       model(graph(matmul_node(),
                   initializer("W") + lfield(onnx_field::graph::sparse_initializer, ""),
                   lfield(onnx_field::graph::input, obs_endpoint()), bad_output)),
       kShape},
      {"name beats type",
       model(graph(matmul_node(), initializer("W"),
                   lfield(onnx_field::graph::input, endpoint("x", dim(1), 11)))),
       "Expected graph endpoints named obs and actions"},
      {"sequence beats element type",
       model(graph(matmul_node(), initializer("W"),
                   lfield(onnx_field::graph::input,
                          endpoint("obs", dim(1) + dim(61), 11,
                                   lfield(onnx_field::type::sequence_type, ""))))),
       "Expected a dense ONNX tensor endpoint"},
      {"first dimension checked before rank",
       model(graph(matmul_node(), initializer("W"),
                   lfield(onnx_field::graph::input, endpoint("obs", dim(2))))),
       kShape},
      {"initializers beat earlier nodes",
       model(graph(lfield(onnx_field::graph::node, node("Loop", {}, {"actions"})),
                   initializer("W", vfield(onnx_field::tensor::data_location, 1)))),
       "ONNX uses external tensor data"},
      {"tensor rules beat the initializer's name",
       model(
           graph(matmul_node(), lfield(onnx_field::graph::initializer,
                                       tensor("", "", vfield(onnx_field::tensor::data_type, 0))))),
       "Tensor has no element type"},
      {"operator beats domain",
       model(
           graph(lfield(onnx_field::graph::node, node("Loop", {"obs"}, {"actions"},
                                                      lfield(onnx_field::node::domain, "com.x"))))),
       "Unsupported ONNX operator"},
      {"domain beats overload",
       model(graph(
           lfield(onnx_field::graph::node, node("MatMul", {"obs", "W"}, {"actions"},
                                                lfield(onnx_field::node::domain, "com.x") +
                                                    lfield(onnx_field::node::overload, "v"))))),
       "Custom ONNX operator domain"},
      {"overload beats inputs",
       model(graph(lfield(onnx_field::graph::node, node("MatMul", {"nope"}, {"actions"},
                                                        lfield(onnx_field::node::overload, "v"))))),
       "ONNX function overloads are not supported"},
      {"inputs beat outputs",
       model(graph(
           lfield(onnx_field::graph::node, node("MatMul", {"nope"}, {std::string(5000, 'o')})))),
       "Unresolved ONNX node input"},
      {"inputs and attributes in byte order",
       model(graph(lfield(onnx_field::graph::node, lfield(onnx_field::node::attribute,
                                                          lfield(onnx_field::attribute::g, "")) +
                                                       node("MatMul", {"nope"}, {"actions"})))),
       kSubgraphs},
      // Wire type 7 does not exist; the field number does not matter.
      {"framing error anywhere in a node beats its operator",
       model(
           graph(lfield(onnx_field::graph::node, node("Conv", {"obs"}, {"actions"}) + key(9, 7)))),
       "Unsupported ONNX protobuf wire type"},
      {"earlier node wins",
       model(graph(lfield(onnx_field::graph::node, node("Relu", {"nope"}, {"x"})) +
                   lfield(onnx_field::graph::node, node("Conv", {}, {"y"})))),
       "Unresolved ONNX node input"},
  });
}

namespace {

// The reason and the detail of a refused model.
std::pair<std::string, std::string> refusal_of(const std::string& model) {
  // Catches the concrete type, because the detail is read from ModelRefusal and not from the
  // message text.
  const auto refusal = caught<ModelRefusal>([&] { check_policy_model(model); });
  // An accepted model gives two empty strings, which fail the comparison with any expected reason.
  if (!refusal) return {"", ""};
  // what() is the fixed sentence of the rule and detail() the part that varies with the model.
  return {refusal->what(), refusal->detail()};
}

// "at byte N" for the first byte of `marker` in the model, plus `skip`.
std::string byte_of(const std::string& model, const std::string& marker, std::size_t skip = 0) {
  // Takes the first match, so the marker must not occur earlier in the model by chance.
  const std::size_t at = model.find(marker);
  // A marker that is missing would otherwise turn npos into a meaningless offset.
  EXPECT_NE(at, std::string::npos);
  // A `skip` of marker.size() gives the byte just after the marker, which is where the field under
  // test begins.
  return "at byte " + std::to_string(at + skip);
}

}  // namespace

// One or more cases per group of reasons: the detail names what was found.
TEST(PolicyCheck, Details) {
  // Hides the Case above inside this test. The detail is a std::string because many rows compute a
  // byte offset for it.
  struct Case {
    const char* what;
    std::string model;
    const char* reason;
    std::string detail;
  };
  // The same IR version as in the default model, written out so that a field can be added after
  // it.
  const std::string head = vfield(onnx_field::model::ir_version, 8);
  // The node is the first and only one, so its place reads "node 0" in the details.
  const auto with_node = [](const std::string& node_payload) {
    return model(graph(lfield(onnx_field::graph::node, node_payload)));
  };
  // Replaces the input and leaves the rest of the graph valid.
  const auto with_input = [](const std::string& input) {
    return model(graph(matmul_node(), initializer("W"), lfield(onnx_field::graph::input, input)));
  };
  // The tensor is the only initializer, so its place reads "initializer 0".
  const auto with_initializer = [](const std::string& tensor_payload) {
    return model(graph(matmul_node(), lfield(onnx_field::graph::initializer, tensor_payload)));
  };
  // Wraps an attribute so that it can be passed to node() as an extra field.
  const auto attribute = [](const std::string& payload) {
    return lfield(onnx_field::node::attribute, payload);
  };
  // Also used as a search pattern: it covers key, length and name, so it does not match the node's
  // input "W", whose key differs.
  const std::string w = lfield(onnx_field::tensor::name, "W");
  // The check ignores a node's doc_string, so this can sit in a node as a landmark for byte_of
  // without changing the verdict.
  const std::string marker = lfield(onnx_field::node::doc_string, "marker");

  // The broken key starts right after a complete model, so its offset is model().size().
  const std::string framing_at_end = model() + key(30, 3);
  // The broken key follows the marker directly. The operator was read before it, so the detail can
  // name Conv although the node is refused for its framing.
  const std::string framing_in_node =
      with_node(node("Conv", {"obs"}, {"actions"}, marker + key(9, 7)));
  // Kept apart from the model because the refusal points to the start of the message that lacks
  // the field, and these bytes mark that start.
  const std::string no_op_type =
      lfield(onnx_field::node::input, "obs") + lfield(onnx_field::node::output, "actions");
  // Without an operator the place is just "node 0".
  const std::string without_op = with_node(no_op_type);
  // The extra field is appended last, so its offset equals the size of the same model without it.
  const std::string training =
      model(graph(), opset(), head, lfield(onnx_field::model::training_info, ""));
  // The name comes first so that the detail can quote 'body'. The offset of g is the start of
  // these bytes plus the size of the name field.
  const std::string body_g =
      lfield(onnx_field::attribute::name, "body") + lfield(onnx_field::attribute::g, "");
  // MatMul is a permitted operator, so the check gets as far as the attribute.
  const std::string subgraph =
      with_node(node("MatMul", {"obs", "W"}, {"actions"}, attribute(body_g)));
  // The empty sparse_initializer is the last field of the graph, and the graph ends the file. It
  // takes one key byte and one length byte, hence the offset sparse.size() - 2.
  const std::string sparse =
      model(graph(matmul_node(), initializer("W"), lfield(onnx_field::graph::input, obs_endpoint()),
                  lfield(onnx_field::graph::output, actions_endpoint()),
                  lfield(onnx_field::graph::sparse_initializer, "")));
  // The second "W" is the one refused, so the row looks for the last match of `w`. Adding 2 skips
  // the key and the length, because this refusal points to the name itself.
  const std::string two_w = model(graph(matmul_node(), initializer("W") + initializer("W")));
  std::string layer_norm;  // the thirteenth node, index 12
  // Twelve valid nodes, indices 0 to 11, defining v0 to v11.
  for (int i = 0; i < 12; ++i)
    layer_norm +=
        lfield(onnx_field::graph::node, node("Identity", {"obs"}, {"v" + std::to_string(i)}));
  // Reads "v11", which exists, and carries a name, so the detail shows index and name together:
  // "node 12 'ln1'".
  layer_norm += lfield(onnx_field::graph::node, node("LayerNormalization", {"v11"}, {"actions"},
                                                     lfield(onnx_field::node::name, "ln1")));
  std::string nodes_4100;
  // Four nodes past the limit. They are still counted, so the detail says 4100 and not 4097. No
  // node defines "actions", but the limit is judged first.
  for (int i = 0; i < 4100; ++i)
    nodes_4100 +=
        lfield(onnx_field::graph::node, node("Identity", {"obs"}, {"v" + std::to_string(i)}));
  std::vector<std::string> fillers;
  // With "obs" and "W" these make 1 + 1 + 65,534 = 65,536 names, which fills the set exactly.
  for (int i = 0; i < 65534; ++i) fillers.push_back("v" + std::to_string(i));
  // The fillers are all outputs of node 0, so the output that no longer fits belongs to node 1.
  const std::string too_many_values = model(
      graph(lfield(onnx_field::graph::node, node("Identity", {"obs"}, fillers)) + matmul_node()));
  // One byte over the limit. The detail gives the full length but quotes only the first 64
  // characters, followed by an ellipsis.
  const std::string long_name = std::string(4097, 'w');
  // The refusal for a long name points to the start of its field, so the offset is that of the
  // whole name field with nothing skipped.
  const std::string long_initializer =
      with_initializer(tensor(lfield(onnx_field::tensor::name, long_name)));

  // A detail says what was found, then the byte if there is one, then the place after a semicolon.
  // Refusals about the file, the endpoints as a whole or the node count have no place. Endpoints
  // are printed with their shapes, symbolic names included, as in "obs [batch,61]". In the row
  // with escapes a quote and a control byte in a node's name must come out as \' and \x01.
  const Case cases[] = {
      {"empty", "", "ONNX must be between 1 byte and 16 MiB", "0 bytes, limit 16777216"},
      {"framing at the end", framing_at_end, "Unsupported ONNX protobuf wire type",
       "field 30, wire type 3 at byte " + std::to_string(model().size())},
      {"framing in a node", framing_in_node, "Unsupported ONNX protobuf wire type",
       "field 9, wire type 7 " + byte_of(framing_in_node, marker, marker.size()) +
           "; Conv, node 0"},
      {"actor and critic",
       model(graph(
           matmul_node() + lfield(onnx_field::graph::node, node("MatMul", {"obs", "V"}, {"value"})),
           initializer("W") + initializer("V"), lfield(onnx_field::graph::input, obs_endpoint()),
           lfield(onnx_field::graph::output, actions_endpoint()) +
               lfield(onnx_field::graph::output, endpoint("value", dim(1) + dim(1))))),
       "Duplicate singular ONNX field", "outputs: actions [1,14], value [1,1]"},
      {"weights as inputs",
       model(graph(matmul_node(), initializer("W"),
                   lfield(onnx_field::graph::input, obs_endpoint()) +
                       lfield(onnx_field::graph::input, endpoint("W", dim(61) + dim(14))))),
       "Duplicate singular ONNX field", "inputs: obs [1,61], W [61,14]"},
      {"a second operator set",
       model(graph(), opset(), head,
             lfield(onnx_field::model::opset_import,
                    opset(lfield(onnx_field::operator_set::domain, "com.x"),
                          vfield(onnx_field::operator_set::version, 1)))),
       "Duplicate singular ONNX field", "operator sets: default 17, 'com.x' 1"},
      {"no input", model(graph(matmul_node(), initializer("W"), "")), "Missing required ONNX field",
       "inputs: none"},
      {"no operator", without_op, "Missing required ONNX field",
       "no field 4 in the message " + byte_of(without_op, no_op_type) + "; node 0"},
      {"IR version 0", model(graph(), opset(), vfield(onnx_field::model::ir_version, 0)),
       "Missing ONNX IR version", "ir_version 0"},
      {"node of a custom domain",
       with_node(
           node("MatMul", {"obs", "W"}, {"actions"}, lfield(onnx_field::node::domain, "com.x"))),
       "Custom ONNX operator domain", "MatMul in domain 'com.x', node 0"},
      {"training information", training,
       "Training graphs, functions and device configurations are not supported",
       "training_info (field 20) at byte " + std::to_string(model(graph(), opset(), head).size())},
      {"overload",
       with_node(
           node("MatMul", {"obs", "W"}, {"actions"}, lfield(onnx_field::node::overload, "v2"))),
       "ONNX function overloads are not supported", "overload 'v2'; MatMul, node 0"},
      {"input named input", with_input(endpoint("input", dim(1) + dim(61))),
       "Expected graph endpoints named obs and actions", "inputs: input [1,61]"},
      {"a sequence",
       with_input(
           lfield(onnx_field::value_info::name, "obs") +
           lfield(onnx_field::value_info::type, lfield(onnx_field::type::sequence_type, ""))),
       "Expected a dense ONNX tensor endpoint", "obs (sequence)"},
      {"double actions",
       model(graph(matmul_node(), initializer("W"),
                   lfield(onnx_field::graph::input, obs_endpoint()),
                   lfield(onnx_field::graph::output, endpoint("actions", dim(1) + dim(14), 11)))),
       "Both ONNX endpoints must be FP32", "actions [1,14]: element type 11 (double)"},
      {"dynamic batch",
       with_input(endpoint("obs", lfield(onnx_field::shape::dim,
                                         lfield(onnx_field::dimension::dim_param, "batch")) +
                                      dim(61))),
       "Expected a fixed rank-two ONNX endpoint",
       "obs [batch,61]: dimension 0 is the symbolic 'batch'"},
      {"rank three", with_input(endpoint("obs", dim(1) + dim(61) + dim(1))),
       "Expected a fixed rank-two ONNX endpoint", "obs [1,61,1]: more than 2 dimensions"},
      {"rank one", with_input(endpoint("obs", dim(1))), "Expected a fixed rank-two ONNX endpoint",
       "obs [1]: 1 dimension"},
      {"batch of two", with_input(endpoint("obs", dim(2) + dim(61))),
       "Expected obs[1,61] and actions[1,14]", "obs [2,61]: dimension 0 is 2, expected 1"},
      {"weights in another file",
       with_initializer(
           tensor(w, lfield(onnx_field::tensor::external_data,
                            lfield(onnx_field::string_entry::key, "location") +
                                lfield(onnx_field::string_entry::value, "weights.bin")))),
       "ONNX uses external tensor data", "external data in 'weights.bin'; initializer 0 'W'"},
      {"a constant stored apart",
       model(graph(
           lfield(onnx_field::graph::node,
                  node("Constant", {}, {"c"},
                       attribute(lfield(onnx_field::attribute::name, "value") +
                                 lfield(onnx_field::attribute::t,
                                        tensor(lfield(onnx_field::tensor::name, "v"),
                                               vfield(onnx_field::tensor::data_location, 1)))))) +
           matmul_node())),
       "ONNX uses external tensor data",
       "data_location 1; tensor 'v' in attribute 'value' of Constant, node 0"},
      {"subgraph", subgraph, "Subgraphs and sparse tensors are not supported",
       "a subgraph (g) " +
           byte_of(subgraph, body_g, lfield(onnx_field::attribute::name, "body").size()) +
           "; attribute 'body' of MatMul, node 0"},
      {"type GRAPH",
       with_node(node("MatMul", {"obs", "W"}, {"actions"},
                      attribute(lfield(onnx_field::attribute::name, "body") +
                                vfield(onnx_field::attribute::type, 5)))),
       "Subgraph or sparse ONNX attribute", "type 5 (GRAPH); attribute 'body' of MatMul, node 0"},
      {"sparse initializer", sparse, "ONNX sparse initializers are not supported",
       "sparse initializer at byte " + std::to_string(sparse.size() - 2) + "; graph"},
      {"no element type", with_initializer(tensor(w, "", vfield(onnx_field::tensor::data_type, 0))),
       "Tensor has no element type", "data_type 0; initializer 0 'W'"},
      {"segments",
       with_initializer(tensor(
           w, lfield(onnx_field::tensor::segment, vfield(onnx_field::tensor_segment::begin, 0)))),
       "ONNX segmented tensors are not supported", "a segment; initializer 0 'W'"},
      {"layer norm", model(graph(layer_norm)), "Unsupported ONNX operator",
       "LayerNormalization, node 12 'ln1'"},
      {"fused operator",
       with_node(node("FusedMatMul", {"obs", "W"}, {"actions"},
                      lfield(onnx_field::node::domain, "com.microsoft"))),
       "Unsupported ONNX operator", "FusedMatMul in domain 'com.microsoft', node 0"},
      {"a name that needs escapes",
       with_node(node("Relu", {"x"}, {"actions"}, lfield(onnx_field::node::name, "a'b\x01"))),
       "Unresolved ONNX node input", "input 'x'; Relu, node 0 'a\\'b\\x01'"},
      {"no output", with_node(node("MatMul", {"obs", "W"}, {})), "ONNX node has no output",
       "MatMul, node 0"},
      {"actions never defined", with_node(node("MatMul", {"obs", "W"}, {"out"})),
       "Graph does not provide actions",
       "no node defines 'actions'; the last one is MatMul, node 0, its first output 'out'"},
      {"no nodes", model(graph("")), "Graph does not provide actions", "the graph has no nodes"},
      {"a name twice", two_w, "Duplicate or excessive ONNX graph values",
       "'W' defined again at byte " + std::to_string(two_w.rfind(w) + 2) + "; initializer 1 'W'"},
      {"a long name", long_initializer, "Invalid ONNX graph value name",
       "a name of 4097 bytes (limit 4096) " +
           byte_of(long_initializer, lfield(onnx_field::tensor::name, long_name)) +
           "; initializer 0 '" + std::string(64, 'w') + "…'"},
      {"4,100 nodes", model(graph(nodes_4100)), "Too many ONNX graph nodes",
       "4100 nodes, limit 4096"},
      // obs, W and the fillers fill the set; the MatMul's output is one too many.
      {"65,537 names", too_many_values, "Duplicate or excessive ONNX graph values",
       "'actions' beyond 65536 values at byte " +
           std::to_string(too_many_values.rfind(lfield(onnx_field::node::output, "actions")) + 2) +
           "; MatMul, node 1"},
  };
  // Reason and detail are compared separately, so a failure shows which of the two has changed.
  for (const auto& c : cases) {
    const auto [reason, detail] = refusal_of(c.model);
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_EQ(detail, c.detail) << c.what;
  }
}

namespace {

// Inverse of x * k modulo 2^64 for an odd k (Newton's iteration).
std::uint64_t inverse(std::uint64_t k) {
  // For an odd k, k * k is 1 modulo 8, so k is already its own inverse in the lowest 3 bits.
  std::uint64_t x = k;
  // Each round doubles the number of correct low bits: 3, 6, 12, 24, 48, 96, so five rounds cover
  // 64. With k = 3 the first round gives 3 * (2 - 9) = -21, and 3 * -21 = -63 is 1 modulo 64.
  // Unsigned arithmetic wraps, which is the reduction modulo 2^64 that is wanted.
  for (int i = 0; i < 5; ++i) x *= 2 - k * x;
  return x;
}

// Inverse of x ^= x >> shift.
std::uint64_t unshift(std::uint64_t y, int shift) {
  // The top `shift` bits of y are those of x, because the shift brought zeros in there.
  std::uint64_t x = y;
  // Each round makes another `shift` bits correct from the top down. For a shift of 31 the count
  // goes 31, 62 and then all 64, and 64 / 31 + 1 = 3 rounds are enough.
  for (int i = 0; i < 64 / shift + 1; ++i) x = y ^ (x >> shift);
  return x;
}

// 16-byte names that all had one hash under the table's earlier fixed,
// unseeded hash (two multiply-xorshift lanes, folded): every name landed in
// one probe run, and a model of them took tens of seconds to check.
std::vector<std::string> names_colliding_in_the_fixed_hash(int count) {
  // k1 has to be odd, since the code below multiplies by its inverse and an even number has none
  // modulo 2^64.
  const std::uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xff51afd7ed558ccdull;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // The first half of the name carries the index, so the names are all different and none is
    // refused as a duplicate.
    const std::uint64_t w0 = 0x6e00000000000000ull + static_cast<std::uint64_t>(i);
    // Computes the first lane forwards from w0. The second half of the name is then chosen to
    // match it.
    std::uint64_t a = (16 * k1 ^ w0) * k2;
    a ^= a >> 29;
    // The lanes meet as a ^ rotate(b, 32); make that 0 for every name.
    const std::uint64_t b_final = (a << 32) | (a >> 32);
    // Runs the second lane backwards from its wanted end: first the last multiplication by k1 is
    // undone, then the xorshift by 31.
    const std::uint64_t b = unshift(b_final * inverse(k1), 31);
    // Undoes the first multiplication and the xor with the lane's starting value, leaving the
    // eight bytes the lane must have read.
    const std::uint64_t w1 = (b * inverse(k1)) ^ ~(16 * k1);
    std::string name(16, '\0');
    // The two words fill the 16 bytes in the machine's own byte order. The result need not be
    // text, and may contain zero bytes.
    std::memcpy(&name[0], &w0, 8);
    std::memcpy(&name[8], &w1, 8);
    names.push_back(name);
  }
  return names;
}

// Measures one complete check with a clock that does not jump when the system time is set.
double seconds_to_check(const std::string& model) {
  const auto start = std::chrono::steady_clock::now();
  // The model must be accepted. A refusal would end the check early and make the time meaningless.
  EXPECT_EQ(verdict(model), "");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Times two models of equal size that differ only in their initializer names. It guards the name
// set against a hash under which many chosen names fall into one probe run, which would make the
// check quadratic in their number.
TEST(PolicyCheck, CraftedNamesCostNoMoreThanOrdinaryOnes) {
  // With the node, W, the name and the endpoints: a graph's 65,536 fields.
  const int count = 65531;
  // Both models get the same number of initializers, all with names of 16 bytes.
  std::string crafted, ordinary;
  // With "obs", "W" and "actions" the set holds 65,534 names, just under its limit of 65,536, so
  // neither model is refused for that.
  for (const std::string& name : names_colliding_in_the_fixed_hash(count))
    crafted += initializer(name);
  for (int i = 0; i < count; ++i) {
    std::string name = "init-" + std::to_string(i);
    // Padding with dots gives the same 16 bytes as the crafted names. The longest, "init-65530",
    // has 10 characters, so the subtraction cannot wrap.
    ordinary += initializer(name + std::string(16 - name.size(), '.'));
  }
  // "W" comes first and the MatMul is the only node, so nearly all of the time goes into the
  // initializers.
  const std::string crafted_model = model(graph(matmul_node(), initializer("W") + crafted));
  const std::string ordinary_model = model(graph(matmul_node(), initializer("W") + ordinary));
  // Equal sizes make the times comparable. This is an ASSERT because the measurement below means
  // nothing without it.
  ASSERT_EQ(crafted_model.size(), ordinary_model.size());
  // The ordinary time sets the scale, so the bound follows the speed of the machine. If this takes
  // 0.05 s, the crafted model may take up to 10 * 0.05 + 1.0 = 1.5 s.
  const double ordinary_seconds = seconds_to_check(ordinary_model);
  const double crafted_seconds = seconds_to_check(crafted_model);
  // Generous: the fixed hash took about 1,000 times as long.
  EXPECT_LT(crafted_seconds, 10 * ordinary_seconds + 1.0)
      << crafted_seconds << " s against " << ordinary_seconds << " s";
}
