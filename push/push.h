// lumenkite-push: one import from a script, on the page's road without the
// page. Judges the files, sends them and prints the verified receipt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"
#include "push/options.h"
#include "push/report.h"
#include "transfer/model_selection.h"

// Exit codes a script can rely on.
inline constexpr int kPushDone = 0;           // staged and verified; with --check-only: all passed
inline constexpr int kPushBrokenRelease = 1;  // the release beside the program failed its check
inline constexpr int kPushRefused = 2;  // command line, address or a file refused; nothing sent
inline constexpr int kPushTransferFailed =
    3;                                      // client or receipt failed; retry with the same files
inline constexpr int kPushLoginFailed = 4;  // the client never got through: nothing was sent
inline constexpr int kPushUnreachable = 5;  // the robot was never reached: nothing was sent

struct FileVerdicts {
  ModelDigests digests;              // the accepted files' SHA-256, by their import names
  JudgedFiles accepted;              // where they are, with their judged sizes and digests
  std::vector<FileRefusal> refused;  // in the order given, with the terminal's texts
};

// Reads, names and judges the files one at a time, in the order given, with
// judge_uploads's rules after its count: each must end in ".onnx", be
// readable, not repeat the import name of an earlier accepted file and pass
// check_model_upload. Each file is read at most one byte past the size limit,
// and one file's bytes are held at a time. The archive reads an accepted file
// again and takes it only when it still gives its judged size and digest.
FileVerdicts judge_files(const std::vector<std::filesystem::path>& files);

class TransferCancel;

// The whole program; returns one of the exit codes above, or 128 + the stop
// signal when one cancelled the transfer. `cancel`, when given, can end the
// transfer from outside.
int run_push(const std::vector<NativeText>& args, TransferCancel* cancel = nullptr);
