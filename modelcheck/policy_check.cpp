#include "modelcheck/policy_check.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/user_error.h"
#include "modelcheck/onnx_fields.h"
#include "modelcheck/proto_reader.h"

namespace {

constexpr std::uint32_t kMaxNodes = 4096;
constexpr std::size_t kMaxValueNames = 65536;
constexpr std::size_t kMaxValueNameBytes = 4096;

constexpr std::string_view kPolicyOperators[] = {
    "Add",       "Sub",     "Mul",       "Div",    "MatMul",   "Gemm",     "Elu",       "Relu",
    "LeakyRelu", "Tanh",    "Sigmoid",   "Clip",   "Identity", "Constant", "Cast",      "Reshape",
    "Flatten",   "Squeeze", "Unsqueeze", "Concat", "Gather",   "Slice",    "Transpose", "Exp",
    "Log",       "Sqrt",    "Pow",       "Abs",    "Min",      "Max",      "Softsign",
};
static_assert(sizeof(kPolicyOperators) / sizeof(kPolicyOperators[0]) == 31);

[[noreturn]] void fail(const char* message) { throw UserError(message); }

void require_len_wire(const ProtoField& field) {
  if (field.wire_type != kWireLen) fail("Expected length-delimited ONNX field");
}

void require_varint_wire(const ProtoField& field) {
  if (field.wire_type != kWireVarint) fail("Expected ONNX integer");
}

bool is_policy_operator(std::string_view op_type) {
  return std::find(std::begin(kPolicyOperators), std::end(kPolicyOperators), op_type) !=
         std::end(kPolicyOperators);
}

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;  // little-endian on every machine we build for
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct HashKey {
  std::uint64_t k0, k1;
};

// Drawn once per run: names chosen to collide in one run's table cannot be
// known in advance, so a crafted model costs what an ordinary one does.
const HashKey& hash_key() {
  static const HashKey key = [] {
    const std::string hex = random_hex(16);
    return HashKey{std::stoull(hex.substr(0, 16), nullptr, 16),
                   std::stoull(hex.substr(16, 16), nullptr, 16)};
  }();
  return key;
}

// SipHash-2-4 of the name under the run's key.
std::uint32_t hash_name(std::string_view name) {
  const HashKey& key = hash_key();
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull,
                v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  const char* p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; p += 8, n -= 8) absorb(load_word(p));
  std::uint64_t last = 0;
  std::memcpy(&last, p, n);  // the last bytes low, the length in the top byte
  last |= static_cast<std::uint64_t>(name.size()) << 56;
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  const std::uint64_t h = v0 ^ v1 ^ v2 ^ v3;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Index of the slot that holds `name`, or of the free slot where it belongs.
std::size_t find_slot(const std::vector<ValueNameSet::Slot>& slots, std::string_view name,
                      std::uint32_t hash) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const ValueNameSet::Slot& slot = slots[i];
    if (slot.data == nullptr) return i;
    if (slot.hash == hash && slot.size == name.size() &&
        std::memcmp(slot.data, name.data(), name.size()) == 0)
      return i;
  }
}

// Keeps the table at most half full, for short probe runs.
void reserve_value_names(ValueNameSet& set, std::size_t names) {
  std::size_t size = set.slots.empty() ? 64 : set.slots.size();
  while (size < 2 * names) size *= 2;
  if (size == set.slots.size()) return;
  std::vector<ValueNameSet::Slot> grown(size);
  for (const auto& slot : set.slots)
    if (slot.data != nullptr)
      grown[find_slot(grown, std::string_view(slot.data, slot.size), slot.hash)] = slot;
  set.slots.swap(grown);
}

}  // namespace

bool has_value_name(const ValueNameSet& set, std::string_view name) {
  if (set.slots.empty()) return false;
  return set.slots[find_slot(set.slots, name, hash_name(name))].data != nullptr;
}

void add_value_name(ValueNameSet& set, std::string_view name) {
  if (set.count >= kMaxValueNames) fail("Duplicate or excessive ONNX graph values");
  reserve_value_names(set, set.count + 1);
  const std::uint32_t hash = hash_name(name);
  ValueNameSet::Slot& slot = set.slots[find_slot(set.slots, name, hash)];
  if (slot.data != nullptr) fail("Duplicate or excessive ONNX graph values");
  slot.data = name.data();  // never null: a view into the model or a literal
  slot.size = static_cast<std::uint32_t>(name.size());
  slot.hash = hash;
  ++set.count;
}

void check_policy_model(std::string_view model) {
  if (model.empty() || model.size() > kMaxModelBytes)
    fail("ONNX must be between 1 byte and 16 MiB");
  // The first walk of the file: a framing error anywhere at the top level fails here.
  if (require_varint(find_singular_field(model, onnx_field::model::ir_version)) == 0)
    fail("Missing ONNX IR version");
  const std::string_view opset =
      require_len(find_singular_field(model, onnx_field::model::opset_import));
  check_operator_domain(opset, onnx_field::operator_set::domain);
  if (require_varint(find_singular_field(opset, onnx_field::operator_set::version)) == 0)
    fail("Missing ONNX operator set version");
  for_each_field(model, [](const ProtoField& field) {
    if (field.number == onnx_field::model::training_info ||
        field.number == onnx_field::model::functions ||
        field.number == onnx_field::model::configuration)
      fail("Training graphs, functions and device configurations are not supported");
  });
  check_policy_graph(require_len(find_singular_field(model, onnx_field::model::graph)));
}

void check_operator_domain(std::string_view message, std::uint32_t domain_field) {
  const ProtoField domain = find_singular_field(message, domain_field);
  if (domain.number == 0) return;
  require_len_wire(domain);
  if (!domain.payload.empty() && domain.payload != "ai.onnx") fail("Custom ONNX operator domain");
}

void check_policy_graph(std::string_view graph) {
  check_endpoint(require_len(find_singular_field(graph, onnx_field::graph::input)), "obs", 61);
  check_endpoint(require_len(find_singular_field(graph, onnx_field::graph::output)), "actions", 14);

  ValueNameSet defined;
  add_value_name(defined, "obs");
  // Every initializer is defined before the first node is looked at.
  for_each_field(graph, [&](const ProtoField& field) {
    if (field.number == onnx_field::graph::sparse_initializer)
      fail("ONNX sparse initializers are not supported");
    if (field.number != onnx_field::graph::initializer) return;
    require_len_wire(field);
    check_tensor(field.payload);
    const std::string_view name =
        require_len(find_singular_field(field.payload, onnx_field::tensor::name));
    if (name.empty() || name.size() > kMaxValueNameBytes) fail("Invalid ONNX graph value name");
    add_value_name(defined, name);
  });

  // Nodes in byte order, so the graph must be stored in topological order.
  std::uint32_t nodes = 0;
  for_each_field(graph, [&](const ProtoField& field) {
    if (field.number != onnx_field::graph::node) return;
    if (++nodes > kMaxNodes) fail("Too many ONNX graph nodes");
    require_len_wire(field);
    check_node(field.payload, defined);
  });
  if (nodes == 0 || !has_value_name(defined, "actions")) fail("Graph does not provide actions");
}

void check_endpoint(std::string_view value_info, std::string_view name, std::uint64_t width) {
  if (require_len(find_singular_field(value_info, onnx_field::value_info::name)) != name)
    fail("Expected graph endpoints named obs and actions");
  const std::string_view type =
      require_len(find_singular_field(value_info, onnx_field::value_info::type));
  for_each_field(type, [](const ProtoField& field) {
    if (field.number == onnx_field::type::sequence_type ||
        field.number == onnx_field::type::map_type ||
        field.number == onnx_field::type::sparse_tensor_type ||
        field.number == onnx_field::type::optional_type)
      fail("Expected a dense ONNX tensor endpoint");
  });
  const std::string_view tensor_type =
      require_len(find_singular_field(type, onnx_field::type::tensor_type));
  if (require_varint(find_singular_field(tensor_type, onnx_field::type_tensor::elem_type)) != 1)
    fail("Both ONNX endpoints must be FP32");
  const std::string_view shape =
      require_len(find_singular_field(tensor_type, onnx_field::type_tensor::shape));

  int dims = 0;
  for_each_field(shape, [&](const ProtoField& field) {
    if (field.number != onnx_field::shape::dim) return;
    require_len_wire(field);
    if (dims == 2) fail("Expected a fixed rank-two ONNX endpoint");
    if (find_singular_field(field.payload, onnx_field::dimension::dim_param).number != 0)
      fail("Expected a fixed rank-two ONNX endpoint");
    const std::uint64_t value =
        require_varint(find_singular_field(field.payload, onnx_field::dimension::dim_value));
    if (value != (dims == 0 ? 1 : width)) fail("Expected obs[1,61] and actions[1,14]");
    ++dims;
  });
  if (dims != 2) fail("Expected a fixed rank-two ONNX endpoint");
}

void check_node(std::string_view node, ValueNameSet& defined) {
  // One walk over the node gathers what the rules below need; they then run
  // in the order a walk per rule would give, so each fault keeps its message.
  // The walk itself proves the framing and meets a second op_type where a
  // walk for op_type alone would.
  ProtoField op_type, domain, overload;
  bool domain_twice = false, overload_twice = false;
  std::vector<ProtoField> inputs_and_attributes, outputs;
  for_each_field(node, [&](const ProtoField& field) {
    switch (field.number) {
      case onnx_field::node::op_type:
        if (op_type.number != 0) fail_proto("Duplicate singular ONNX field");
        op_type = field;
        break;
      case onnx_field::node::domain:
        domain_twice = domain_twice || domain.number != 0;
        domain = field;
        break;
      case onnx_field::node::overload:
        overload_twice = overload_twice || overload.number != 0;
        overload = field;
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

  if (!is_policy_operator(require_len(op_type))) fail("Unsupported ONNX operator");
  if (domain_twice) fail_proto("Duplicate singular ONNX field");
  if (domain.number != 0) {
    require_len_wire(domain);
    if (!domain.payload.empty() && domain.payload != "ai.onnx") fail("Custom ONNX operator domain");
  }
  if (overload_twice) fail_proto("Duplicate singular ONNX field");
  if (overload.number != 0) {
    require_len_wire(overload);
    if (!overload.payload.empty()) fail("ONNX function overloads are not supported");
  }

  for (const ProtoField& field : inputs_and_attributes) {
    require_len_wire(field);
    if (field.number == onnx_field::node::input) {
      if (!field.payload.empty() && !has_value_name(defined, field.payload))
        fail("Unresolved ONNX node input");
    } else {
      check_attribute(field.payload);
    }
  }

  // Outputs enter the set only now, so a node cannot read its own outputs.
  bool has_output = false;
  for (const ProtoField& field : outputs) {
    require_len_wire(field);
    if (field.payload.empty()) continue;
    if (field.payload.size() > kMaxValueNameBytes) fail("Invalid ONNX graph value name");
    add_value_name(defined, field.payload);
    has_output = true;
  }
  if (!has_output) fail("ONNX node has no output");
}

void check_attribute(std::string_view attribute) {
  for_each_field(attribute, [](const ProtoField& field) {
    switch (field.number) {
      case onnx_field::attribute::g:
      case onnx_field::attribute::graphs:
      case onnx_field::attribute::sparse_tensor:
      case onnx_field::attribute::sparse_tensors:
        fail("Subgraphs and sparse tensors are not supported");
      case onnx_field::attribute::type:
        require_varint_wire(field);
        if (field.value == 5 || field.value == 10 || field.value == 11 || field.value == 12)
          fail("Subgraph or sparse ONNX attribute");
        break;
      case onnx_field::attribute::t:
      case onnx_field::attribute::tensors:
        require_len_wire(field);
        check_tensor(field.payload);
        break;
      default:
        break;
    }
  });
}

void check_tensor(std::string_view tensor) {
  if (require_varint(find_singular_field(tensor, onnx_field::tensor::data_type)) == 0)
    fail("Tensor has no element type");
  for_each_field(tensor, [](const ProtoField& field) {
    if (field.number == onnx_field::tensor::external_data) fail("ONNX uses external tensor data");
    if (field.number == onnx_field::tensor::data_location) {
      require_varint_wire(field);
      if (field.value != 0) fail("ONNX uses external tensor data");
    }
    if (field.number == onnx_field::tensor::segment)
      fail("ONNX segmented tensors are not supported");
  });
}
