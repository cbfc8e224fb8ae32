// Test stand-in for the SSH client. It records how it was started into the
// folder named by LK_FAKE_SSH_DIR, then acts as LK_FAKE_SSH_MODE says:
// "exit:N" (the default is exit:0), "hang", "hang-ignore-term", "signal".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "launcher/wincompat.h"
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

std::string record_dir;

// Uses record_dir, which run sets before the first call. A file that cannot be opened ends the
// process with 90.
void record(const char* name, const std::string& bytes) {
  std::string path = record_dir + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::exit(90);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

int run(const std::vector<std::string>& args, const std::string& command_line) {
  const char* dir = std::getenv("LK_FAKE_SSH_DIR");
  if (!dir) return 91;
  record_dir = dir;
  const char* mode_env = std::getenv("LK_FAKE_SSH_MODE");
  std::string mode = mode_env ? mode_env : "exit:0";

#ifdef _WIN32
  // In text mode Windows would translate line ends and take Ctrl-Z as the end of input, so the
  // recorded bytes could differ from those sent.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  record("pid.txt", std::to_string(GetCurrentProcessId()));
#else
  // Set before pid.txt appears, so whoever finds the process through that file meets one that
  // already ignores SIGTERM.
  if (mode == "hang-ignore-term") std::signal(SIGTERM, SIG_IGN);
  record("pid.txt", std::to_string(getpid()));
  // The descriptors this process was given, apart from the one listing them.
  std::string fds;
  if (DIR* listing = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(dirfd(listing))) continue;
      fds += name + "\n";
    }
    closedir(listing);
  }
  record("fds.txt", fds);
#endif
  std::string joined;
  // A NUL ends each argument, so blanks and empty arguments stay visible in the record.
  for (const std::string& arg : args) joined += arg + '\0';
  record("argv.txt", joined);
  record("cmdline.txt", command_line);

  std::string input;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, got);
  record("stdin.bin", input);
  std::fputs("fake receipt\n", stdout);
  // The receipt must leave the buffer now: SIGKILL gives no chance to flush, and a hanging process
  // would hold it back.
  std::fflush(stdout);
  std::fputs("fake client diagnostics\n", stderr);

  if (mode == "hang" || mode == "hang-ignore-term") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 92;
  }
#ifndef _WIN32
  if (mode == "signal") std::raise(SIGKILL);
#endif
  if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
  return 93;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  auto narrow = [](const wchar_t* text) {
    // With -1 the size counts the terminator, so "ab" gives 3 and pop_back removes the NUL. A
    // failed conversion gives 0, and the 1 below turns it into an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
  };
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  return run(args, narrow(GetCommandLineW()));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc), {}); }
#endif
