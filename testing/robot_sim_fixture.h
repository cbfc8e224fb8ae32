// robot-sim for C++ tests and benchmarks: a real OpenSSH robot on 127.0.0.1.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "testing/test_support.h"

// Starts robot-sim in a fresh folder, puts its ssh wrapper first on PATH and
// points TMPDIR at a folder of its own; stops it, gives PATH and TMPDIR back and
// removes both folders on destruction (kept, as any test folder, after a failure).
struct RobotSim {
 private:
  // robot-sim opens its folder to the robot's login, so that is a fresh folder
  // itself, never one inside another test folder.
  ScopedTempDir robot_dir_{"lk-robot-sim-"};
  ScopedTempDir pc_dir_{"lk-robot-pc-"};

 public:
  RobotSim();
  ~RobotSim();
  RobotSim(const RobotSim&) = delete;
  RobotSim& operator=(const RobotSim&) = delete;

  std::filesystem::path folder = robot_dir_.path();
  std::filesystem::path home;                      // the robot user's home
  std::filesystem::path pc_temp = pc_dir_.path();  // TMPDIR of this process
  std::string target;                              // <user>@robot-sim

 private:
  std::optional<EnvOverride> path_;
  std::optional<TempDirOverride> tmpdir_;
};
