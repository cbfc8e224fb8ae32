// Where an import's time goes, stage by stage, on the given model files and
// robot-sim: hashing, structure check, archive write, SSH run, receipt check.
// Receiving is measured by bench/import_bench.py. Prints one line per stage,
// the median of five runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "modelcheck/model_identity.h"
#include "modelcheck/policy_check.h"
#include "testing/robot_sim_fixture.h"
#include "transfer/receipt.h"
#include "transfer/ssh_runner.h"
#include "transfer/upload_archive.h"
#include "transfer/workspace.h"
#include "webapi/import_route.h"

namespace {

// Times each import stage five times over models loaded from the command line and prints the
// median. The stages share one selection and one workspace, and their order matters: the archive
// stage leaves the file that the SSH stage sends, and the SSH stage leaves the receipt that the
// last stage verifies. An exception in a stage ends the program with status 1, after the lines
// already printed.
double median_seconds(const std::function<void()>& stage,
                      const std::function<void()>& before = {}) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    // Preparation runs ahead of the clock, so its cost stays out of the figure.
    if (before) before();
    const auto start = std::chrono::steady_clock::now();
    stage();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  // With five sorted runs this is index 2: timings of 3, 1, 2, 9 and 4 s give 3 s, and the one
  // slow run has no pull on the result.
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    ModelSelection selection;
    for (int i = 1; i < argc; ++i) {
      const std::filesystem::path path(argv[i]);
      // Keyed by file name without the folder, so a later argument with the same name replaces the
      // earlier one.
      selection[path.filename().string()] = read_bytes(path);
    }
    const RobotSim robot;
    const std::string script = read_bytes(LK_STAGING_SCRIPT);
    const ImportWorkspace workspace;
    const auto archive = workspace.dir() / "upload.tar";
    const auto receipt = workspace.dir() / "receipt.json";

    auto line = [](const char* stage, double seconds) {
      std::printf("  %-44s %7.3f s\n", stage, seconds);
    };
    line("hashing (SHA-256 of every model, one by one)", median_seconds([&] {
           for (const auto& model : selection) sha256_hex(model.second);
         }));
    line("structure check (every model)", median_seconds([&] {
           for (const auto& model : selection) check_policy_model(model.second);
         }));
    line("check_model_upload (every model, as an import)", median_seconds([&] {
           for (const auto& model : selection) check_model_upload(model.first, model.second);
         }));
    line("the endpoint's verdicts (hashing on all cores)", median_seconds([&] {
           // The part list is built inside the timed stage, so its cost counts towards this line.
           std::vector<FormPart> parts;
           for (const auto& model : selection)
             parts.push_back({"model", model.first, model.second});
           select_models(true, parts);
         }));
    line("archive write (upload.tar)",
         median_seconds([&] { write_upload_archive(archive, script, selection); }));
    line("SSH run to robot-sim (new set)",
         median_seconds([&] { run_ssh_transfer(robot.target, archive, receipt); },
                        [&] {
                          // Both removals come before every run: without them, later runs would
                          // find the receipt and the import folder left by the one before and no
                          // longer measure a new set. Nothing is removed after the last run, so
                          // its receipt is still there for the next stage.
                          std::filesystem::remove(receipt);
                          std::filesystem::remove_all(robot.home / ".local/share/lumenkite-import");
                        }));
    line("receipt check (hashes every model again)",
         median_seconds([&] { verify_receipt(receipt, selection); }));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
