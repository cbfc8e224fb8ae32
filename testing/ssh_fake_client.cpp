// Test stand-in for the SSH client, the one every test starts where the
// program looks for its client. It records how it was started into the folder
// named by LK_FAKE_SSH_DIR, then acts as the file "mode" in that folder or else
// LK_FAKE_SSH_MODE says (exit:0 when neither does):
//
//   mode              reads its input  then
//   exit:N            whole            prints "fake receipt", ends with N
//   hang              whole            prints "fake receipt", waits a minute
//   hang-ignore-term  whole            as hang, and ignores SIGTERM (POSIX)
//   signal            whole            prints "fake receipt", is killed by SIGKILL (POSIX)
//   robot             whole            prints the receipt the staging script would
//   robot-bad         whole            as robot, with one digest altered
//   robot-wait        whole            as robot, once the file "go" is in the folder
//   robot-stuck       whole            as robot, after leaving the file "stuck" in the
//                                      input's folder with the immutable flag (POSIX;
//                                      records "no-chattr" where the flag cannot be set)
//   refuse:N          none             ends with N, as a refused login does
//   trickle:MS        512 at a time    pauses MS after each piece, ends with 0
//   slow-copy:US      4096 at a time   pauses US microseconds after each piece, records
//                                      stdin.bin, prints "fake receipt", ends with 0
//   stall             512              waits a minute
//
// Records: argv.txt (the arguments, each ended by a NUL), cmdline.txt (the
// command line, Windows), pid.txt, fds.txt (the descriptors it was given,
// POSIX), stdin-path.txt (the file on its input) and workspace.txt (that
// file's folder, one name a line, sorted; both POSIX), probe.txt (Windows),
// stdin.bin (the input read whole), receipt.json (a robot mode's receipt);
// runs.txt gets a line per start that reads its whole input or is refused.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "base/wincompat.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

std::string record_dir;

void record(const char* name, const std::string& bytes) {
  std::string path = record_dir + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::exit(90);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

bool exists(const char* name) {
  std::ifstream in(record_dir + "/" + name);
  return static_cast<bool>(in);
}

std::string read_text(const char* name) {
  std::ifstream in(record_dir + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TarEntry {
  std::string name;
  std::string content;
};

// The regular files of a ustar archive, in order.
std::vector<TarEntry> read_tar(const std::string& tar) {
  std::vector<TarEntry> entries;
  std::size_t at = 0;
  while (at + 512 <= tar.size() && tar[at] != '\0') {
    const char* header = tar.data() + at;
    std::string name(header, strnlen(header, 100));
    std::string prefix(header + 345, strnlen(header + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    const std::size_t size = std::strtoull(std::string(header + 124, 12).c_str(), nullptr, 8);
    at += 512;
    if (header[156] == '0' || header[156] == '\0') entries.push_back({name, tar.substr(at, size)});
    at += (size + 511) / 512 * 512;
  }
  return entries;
}

// Reads straight from the descriptor, so the shared file position moves by
// exactly what was asked, with no stdio buffer ahead of it.
long read_input(char* buffer, unsigned size) {
#ifdef _WIN32
  return _read(0, buffer, size);
#else
  return static_cast<long>(::read(0, buffer, size));
#endif
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What the staging script would print for this archive.
std::string robot_receipt(const std::string& tar, bool alter_digest) {
  std::string selection;
  std::vector<TarEntry> entries = read_tar(tar);
  for (const TarEntry& entry : entries) {
    if (entry.name == "selection.txt") selection = entry.content;
  }
  const std::string set_id = sha256_hex(selection);
  std::string models;
  for (const TarEntry& entry : entries) {
    if (entry.name.rfind("models/", 0) != 0) continue;
    std::string digest = sha256_hex(entry.content);
    if (alter_digest && models.empty()) digest[0] = digest[0] == '0' ? '1' : '0';
    if (!models.empty()) models += ",";
    models += "{\"file\":" + json_string(entry.name.substr(7)) + ",\"sha256\":\"" + digest + "\"}";
  }
  return "{\"schema\":1,\"state\":\"staged\",\"set_id\":\"" + set_id +
         "\",\"directory\":\".local/share/lumenkite-import/sets/" + set_id +
         "/models\",\"models\":[" + models + "],\"robot\":\"stand-in\"}\n";
}

#ifndef _WIN32
// The file on standard input, as the kernel names it.
std::string input_path() {
  char target[4096];
  const ssize_t length = ::readlink("/proc/self/fd/0", target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The names in a folder, sorted, each on a line of its own.
std::string listing(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

// A file the program cannot remove from its workspace: the immutable flag
// stops even root (it needs CAP_LINUX_IMMUTABLE and ext4 or alike).
void leave_stuck_file(const std::string& folder) {
  const std::string path = folder + "/stuck";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  int flags = 0;
  bool held = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (held) {
    flags |= FS_IMMUTABLE_FL;
    held = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (fd >= 0) ::close(fd);
  if (!held) record("no-chattr", "");
}
#endif

int run(const std::vector<std::string>& args, const std::string& command_line) {
  const char* dir = std::getenv("LK_FAKE_SSH_DIR");
  if (!dir) return 91;
  record_dir = dir;
  const char* mode_env = std::getenv("LK_FAKE_SSH_MODE");
  std::string mode = mode_env ? mode_env : "exit:0";
  if (exists("mode")) mode = read_text("mode");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();

#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  record("pid.txt", std::to_string(GetCurrentProcessId()));
  // The test names a handle value it holds open as inheritable; the file it
  // leads to here, if any, shows whether this process was given it.
  if (const char* probe = std::getenv("LK_FAKE_SSH_PROBE_HANDLE")) {
    HANDLE handle =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(probe, nullptr, 10)));
    wchar_t path[1024] = {};
    DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
    std::string narrow;
    for (DWORD i = 0; i < length && i < 1024; ++i) narrow.push_back(static_cast<char>(path[i]));
    record("probe.txt", narrow);
  }
#else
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
  const std::string stdin_path = input_path();
  record("stdin-path.txt", stdin_path);
  record("workspace.txt", listing(stdin_path.substr(0, stdin_path.rfind('/'))));
#endif
  std::string joined;
  for (const std::string& arg : args) joined += arg + '\0';
  record("argv.txt", joined);
  record("cmdline.txt", command_line);

  auto count_run = [] {
    std::ofstream runs(record_dir + "/runs.txt", std::ios::app);
    runs << "run\n";
  };
  if (mode.rfind("refuse:", 0) == 0) {
    count_run();
    return std::atoi(mode.c_str() + 7);
  }
  if (mode.rfind("trickle:", 0) == 0 || mode == "stall") {
    char piece[512];
    const int pause = mode == "stall" ? 60000 : std::atoi(mode.c_str() + 8);
    while (read_input(piece, sizeof piece) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    return 0;
  }

  std::string input;
  char buffer[4096];
  if (mode.rfind("slow-copy:", 0) == 0) {
    // Reads straight from the descriptor, as the real client does, so every
    // read moves the shared position while the runner polls it.
    const int pause = std::atoi(mode.c_str() + 10);
    long piece;
    while ((piece = read_input(buffer, sizeof buffer)) > 0) {
      input.append(buffer, static_cast<std::size_t>(piece));
      std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    record("stdin.bin", input);
    std::fputs("fake receipt\n", stdout);
    return 0;
  }
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, got);
  record("stdin.bin", input);
  count_run();
  if (mode.rfind("robot", 0) == 0) {
    while (mode == "robot-wait" && !exists("go")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#ifndef _WIN32
    if (mode == "robot-stuck") leave_stuck_file(stdin_path.substr(0, stdin_path.rfind('/')));
#endif
    const std::string receipt = robot_receipt(input, mode == "robot-bad");
    record("receipt.json", receipt);
    std::fwrite(receipt.data(), 1, receipt.size(), stdout);
    return 0;
  }
  std::fputs("fake receipt\n", stdout);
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
