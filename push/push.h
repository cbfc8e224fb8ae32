// lumenkite-push: one import from a script, on the page's road without the
// page. Judges the files, sends them and prints the verified receipt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"
#include "transfer/model_selection.h"

// Exit codes a script can rely on.
inline constexpr int kPushDone = 0;           // staged and verified; with --check-only: all passed
inline constexpr int kPushBrokenRelease = 1;  // the release beside the program failed its check
inline constexpr int kPushRefused = 2;  // command line, address or a file refused; nothing sent
inline constexpr int kPushTransferFailed =
    3;                                      // client or receipt failed; retry with the same files
inline constexpr int kPushLoginFailed = 4;  // the client never got through: nothing was sent

struct PushOptions {
  NativeText target_text;
  bool check_only = false;
  std::vector<std::filesystem::path> files;
};

// Reads "--target VALUE" (required, once), "--check-only" and the files;
// "--" ends the options. args[0], the program, is skipped. Raises the usage
// message for anything else. The number of files is not judged here.
PushOptions parse_push_arguments(const std::vector<NativeText>& args);

// The name a file travels under, as the import page names it: its own when it
// is a released model with the catalog's digest, else "candidate-" + digest +
// ".onnx". Only the file's last path component counts.
std::string import_name(const std::filesystem::path& file, const std::string& content);

// Reads, names and judges the files in the order given: 1 to 16 of them,
// each ending in ".onnx", readable, not a repeat of an earlier import name and
// accepted by check_model_upload. The first refusal raises its message, after
// the file's path when there is one.
ModelSelection select_files(const std::vector<std::filesystem::path>& files);

// The whole program; returns one of the exit codes above.
int run_push(const std::vector<NativeText>& args);
