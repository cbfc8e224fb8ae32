// robot-sim for C++ tests and benchmarks: a real OpenSSH robot on 127.0.0.1.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "testing/test_support.h"

// Starts robot-sim in a fresh folder, puts its ssh wrapper first on PATH and
// points TMPDIR at a private folder; stops it, gives PATH and TMPDIR back and
// removes both folders on destruction.
struct RobotSim {
  RobotSim();
  ~RobotSim();
  RobotSim(const RobotSim&) = delete;
  RobotSim& operator=(const RobotSim&) = delete;

  std::filesystem::path folder;
  std::filesystem::path home;     // the robot user's home
  std::filesystem::path pc_temp;  // TMPDIR of this process
  std::string target;             // <user>@robot-sim

 private:
  std::optional<EnvOverride> path_;
  std::optional<TempDirOverride> tmpdir_;
};
