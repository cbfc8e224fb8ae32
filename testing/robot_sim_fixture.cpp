/*
 * Starts and stops the simulated robot by shell command, and takes the address and the folder to
 * put first on PATH from the two lines that the start prints.
 */
#include "testing/robot_sim_fixture.h"

#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the robot-sim command and returns its standard output.
std::string robot_sim(const std::string& verb, const std::filesystem::path& folder) {
  const std::string command = quoted(LK_ROBOT_SIM) + " " + verb + " " + quoted(folder.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run robot-sim");
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("robot-sim " + verb + " failed");
  return out;
}

}  // namespace

RobotSim::RobotSim() {
  const std::string out = robot_sim("start", folder);
  const std::size_t line = out.find('\n');
  target = out.substr(0, line);
  const std::string bindir = out.substr(line + 1, out.find('\n', line + 1) - line - 1);
  home = folder / "home";
  const char* path = ::getenv("PATH");
  path_.emplace("PATH", bindir + ":" + (path ? path : "/usr/bin:/bin"));
  tmpdir_.emplace(pc_temp);
}

RobotSim::~RobotSim() {
  // An exception leaving a destructor would end the process, so a failed stop is dropped.
  try {
    robot_sim("stop", folder);
  } catch (const std::exception&) {
  }
}
