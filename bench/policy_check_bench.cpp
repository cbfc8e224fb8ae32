// Benchmark of the model check against hashing the same bytes.
// Usage: lk_modelcheck_bench [--write DIR] [--only MODEL] [FILE...]: the given
// model files, then three built at the size limit. With --write the models are
// saved into DIR for other checkers. Prints one tab-separated row per model.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/limits.h"
#include "modelcheck/onnx_fields.h"
#include "modelcheck/policy_check.h"
#include "testing/policy_test_models.h"

using namespace proto_test;

namespace {

std::string float_tensor(const std::string& name, std::uint64_t rows, std::uint64_t cols) {
  std::string raw(rows * cols * 4, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 2654435761u >> 13);
  return vfield(onnx_field::tensor::dims, rows) + vfield(onnx_field::tensor::dims, cols) +
         vfield(onnx_field::tensor::data_type, 1) + lfield(onnx_field::tensor::name, name) +
         lfield(onnx_field::tensor::raw_data, raw);
}

// Typical shape at the size limit: an MLP whose weights fill almost 16 MiB.
std::string large_initializers() {
  const std::uint64_t widths[] = {61, 1000, 1000, 1000, 1000, 1000, 14};
  std::string nodes, inits;
  std::string x = "obs";
  for (int i = 0; i + 1 < 7; ++i) {
    const std::string w = "actor." + std::to_string(2 * i) + ".weight";
    inits += lfield(onnx_field::graph::initializer, float_tensor(w, widths[i], widths[i + 1]));
    const std::string out = i + 2 == 7 ? "actions" : "/actor/" + std::to_string(2 * i) + "/out";
    nodes += lfield(onnx_field::graph::node, node("MatMul", {x, w}, {out}));
    x = out;
    if (i + 2 < 7) {
      const std::string act = "/actor/" + std::to_string(2 * i + 1) + "/Elu_output_0";
      nodes += lfield(
          onnx_field::graph::node,
          node("Elu", {x}, {act},
               lfield(onnx_field::node::attribute, lfield(onnx_field::attribute::name, "alpha") +
                                                       i32field(onnx_field::attribute::f) +
                                                       vfield(onnx_field::attribute::type, 1))));
      x = act;
    }
  }
  return model(graph(nodes, inits));
}

// Every limit at once: 4,096 nodes, 65,534 names of 118 bytes (a graph walk
// allows 65,536 fields, three of them are not values), nodes with many inputs,
// each input looked up in the name set.
std::string large_graph() {
  const std::size_t node_count = 4096;
  const std::size_t inits = 65536 - 3 - node_count;  // graph name, input and output fields
  const auto padded = [](const char* prefix, std::size_t i) {
    std::string name = prefix + std::to_string(i);
    name.resize(118, '_');
    return name;
  };
  std::string init_fields;
  for (std::size_t i = 0; i < inits; ++i)
    init_fields +=
        lfield(onnx_field::graph::initializer,
               vfield(onnx_field::tensor::dims, 1) + vfield(onnx_field::tensor::dims, 1) +
                   vfield(onnx_field::tensor::data_type, 1) +
                   lfield(onnx_field::tensor::name, padded("/encoder/constant/", i)) +
                   lfield(onnx_field::tensor::raw_data, "abcd"));
  std::string nodes;
  const std::size_t per_node = inits / (node_count - 1) + 1;
  std::size_t next = 0;
  for (std::size_t n = 0; n + 1 < node_count; ++n) {
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < per_node && next < inits; ++k)
      inputs.push_back(padded("/encoder/constant/", next++));
    if (inputs.empty()) inputs.push_back(padded("/encoder/concat/", n - 1));
    nodes += lfield(
        onnx_field::graph::node,
        node("Concat", inputs, {padded("/encoder/concat/", n)},
             lfield(onnx_field::node::attribute, lfield(onnx_field::attribute::name, "axis") +
                                                     vfield(onnx_field::attribute::i, 1) +
                                                     vfield(onnx_field::attribute::type, 2))));
  }
  nodes += lfield(onnx_field::graph::node, node("Identity", {"obs"}, {"actions"}));
  return model(graph(nodes, init_fields));
}

// The most reader work per byte: nodes packed with two-byte ignored fields
// (empty doc strings), 65,5xx per node, as many nodes as fit in 16 MiB.
std::string dense_fields() {
  const std::string filler = lfield(onnx_field::node::doc_string, "");
  std::string nodes;
  const std::size_t per_node = 65530;
  const std::string padding = [&] {
    std::string p;
    for (std::size_t i = 0; i < per_node; ++i) p += filler;
    return p;
  }();
  for (int n = 0;; ++n) {
    const std::string one = lfield(onnx_field::graph::node,
                                   node("Identity", {"obs"}, {"v" + std::to_string(n)}, padding));
    if (nodes.size() + 2 * one.size() > kMaxModelBytes - 4096) break;
    nodes += one;
  }
  nodes += lfield(onnx_field::graph::node, node("Identity", {"obs"}, {"actions"}));
  return model(graph(nodes, ""));
}

// Best of `runs` timings of `work`, in milliseconds.
double best_ms(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

struct Model {
  std::string name;
  std::string bytes;
};

int main(int argc, char** argv) {
  std::string write_dir, only;
  std::vector<Model> models;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--write" || arg == "--only") && i + 1 < argc) {
      (arg == "--write" ? write_dir : only) = argv[++i];
    } else {
      std::ifstream in(arg, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (!in) throw std::runtime_error("cannot read " + arg);
      models.push_back({arg.substr(arg.find_last_of('/') + 1), bytes.str()});
    }
  }
  models.push_back({"large-initializers", large_initializers()});
  models.push_back({"large-graph", large_graph()});
  models.push_back({"dense-fields", dense_fields()});
  const int runs = 15;
  std::cout << "model\tbytes\tsha256_ms\tcheck_ms\tcheck/sha256\n";
  for (const auto& m : models) {
    if (!only.empty() && only != m.name) continue;
    if (m.bytes.size() > kMaxModelBytes) throw std::logic_error(m.name + " is too large");
    check_policy_model(m.bytes);  // must be accepted, or the timing means nothing
    const double hash = best_ms(runs, [&] { sha256_hex(m.bytes); });
    const double check = best_ms(runs, [&] { check_policy_model(m.bytes); });
    std::printf("%s\t%zu\t%.3f\t%.3f\t%.3f\n", m.name.c_str(), m.bytes.size(), hash, check,
                check / hash);
    if (!write_dir.empty()) {
      const bool has_suffix = m.name.size() > 5 && m.name.substr(m.name.size() - 5) == ".onnx";
      std::ofstream out(write_dir + "/" + m.name + (has_suffix ? "" : ".onnx"), std::ios::binary);
      out << m.bytes;
      if (!out) throw std::runtime_error("cannot write " + write_dir);
    }
  }
  return 0;
}
