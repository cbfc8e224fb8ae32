// Times transfer_selection of the largest selection (every model at its
// largest) to robot-sim.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "base/crypto.h"
#include "base/limits.h"
#include "testing/robot_sim_fixture.h"
#include "transfer/pipeline.h"

namespace {

double seconds_of(const NativeText& target, const ModelSelection& selection,
                  const std::string& script) {
  // Hashed before the clock starts, as an import has hashed it when judging.
  const ModelDigests digests = hash_selection(selection);
  const auto start = std::chrono::steady_clock::now();
  transfer_selection(target, selection, digests, script);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  try {
    const RobotSim robot;
    const std::string script = read_bytes(LK_STAGING_SCRIPT);
    const std::size_t model_size = kMaxModelBytes;
    const double mib = static_cast<double>(kMaxModels * model_size) / (1 << 20);
    std::printf("transfer of %zu models x %zu MiB (%.0f MiB) to robot-sim\n", kMaxModels,
                model_size >> 20, mib);
    for (int run = 0; run < 3; ++run) {
      // Fresh names each run, so every run stages a new set.
      ModelSelection selection;
      const std::string filler = random_hex(model_size / 2);
      for (std::size_t i = 0; i < kMaxModels; ++i) {
        const std::string name = "run" + std::to_string(run) + "-model" + std::to_string(i);
        std::string bytes = filler;
        bytes.replace(0, name.size(), name);
        selection[name + ".onnx"] = std::move(bytes);
      }
      const double fresh = seconds_of(robot.target, selection, script);
      const double retry = seconds_of(robot.target, selection, script);
      std::printf("run %d: new set %.2f s (%.0f MiB/s), same set again %.2f s\n", run, fresh,
                  mib / fresh, retry);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
