// Structural check of a candidate control policy stored as ONNX: one graph
// from "obs" FP32 [1, 61] to "actions" FP32 [1, 14], a fixed list of standard
// operators, no subgraphs, sparse or external data, training information,
// functions or custom domains, within fixed size limits. The graph is not run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Accepts the whole model file, or throws UserError with the English
// reason of the first rule that fails. Keeps no reference to the bytes.
void check_policy_model(std::string_view model);

// The rule groups of the check, each over a view of the message it names.

// Names of the values defined so far in one graph, as views into the model;
// starts with "obs" and holds at most 65,536 names. An open-addressing table
// in one array: a graph at the limits makes about 130,000 lookups.
struct ValueNameSet {
  struct Slot {
    const char* data = nullptr;  // null: free
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
  };
  std::vector<Slot> slots;  // a power of two, at most half full
  std::size_t count = 0;
};

// Adds a name; a repeated name or a 65,537th fails.
void add_value_name(ValueNameSet& set, std::string_view name);

bool has_value_name(const ValueNameSet& set, std::string_view name);

void check_policy_graph(std::string_view graph);
void check_endpoint(std::string_view value_info, std::string_view name, std::uint64_t width);
void check_node(std::string_view node, ValueNameSet& defined);
void check_attribute(std::string_view attribute);
void check_tensor(std::string_view tensor);
void check_operator_domain(std::string_view message, std::uint32_t domain_field);
