// lumenkite-push: one import from a script, on the page's road without the
// page. Judges the files, sends them and prints the verified receipt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/user_error.h"
#include "push/ssh_options.h"
#include "transfer/model_selection.h"

// Exit codes a script can rely on.
inline constexpr int kPushDone = 0;           // staged and verified; with --check-only: all passed
inline constexpr int kPushBrokenRelease = 1;  // the release beside the program failed its check
inline constexpr int kPushRefused = 2;  // command line, address or a file refused; nothing sent
inline constexpr int kPushTransferFailed =
    3;                                      // client or receipt failed; retry with the same files
inline constexpr int kPushLoginFailed = 4;  // the client never got through: nothing was sent
inline constexpr int kPushUnreachable = 5;  // the robot was never reached: nothing was sent

struct PushOptions {
  enum class Action { push, help, version };
  Action action = Action::push;
  NativeText target_text;
  bool check_only = false;
  bool json = false;
  bool skip_present = false;  // ask the robot first; send nothing when it holds the set
  bool probe = false;         // ask the robot only: would the set change?
  std::vector<SshOptionText> ssh;
  // A question instead of files: "list", "prune ID" or "keep N".
  std::string query;
  std::vector<std::filesystem::path> files;
};

// The usage message, for a command line that is not accepted; json() tells
// whether "--json" was among the options, so the refusal takes that shape.
class PushUsageError : public UserError {
 public:
  explicit PushUsageError(bool json);
  bool json() const { return json_; }

 private:
  bool json_;
};

// Reads "--target VALUE" (required, once), "--check-only", "--json" and at
// least one file; "--" ends the options. "--help" or "-h" and "--version"
// ask for nothing else: the first of them, unless a fault came before it,
// ends the reading. args[0], the program, is skipped. Raises PushUsageError
// for anything else. The number of files is judged by check_file_count.
PushOptions parse_push_arguments(const std::vector<NativeText>& args);

// What --help prints: the usage, the options and the exit codes.
std::string push_help_text();

// What --version prints: the release's version and the staging script's
// digest this program was built with, as sha256sum lines it.
std::string push_version_text();

// The name a file travels under, as the import page names it: its own when it
// is a released model with the catalog's digest, else "candidate-" + digest +
// ".onnx". Only the file's last path component counts.
std::string import_name(const std::filesystem::path& file, const std::string& content);

// A refused file: its path as given (empty when the platform's text cannot
// be shown) and the reason.
struct FileRefusal {
  std::string path;
  std::string reason;
};

// "path<TAB>reason", the shape of lumenkite-model-check's lines; the reason
// alone without a path.
std::string refusal_line(const FileRefusal& refusal);

struct FileVerdicts {
  ModelSelection selection;          // the accepted files under their import names
  std::vector<FileRefusal> refused;  // in the order given
};

// Raises the page's count message unless there are 1 to 16 files.
void check_file_count(const std::vector<std::filesystem::path>& files);

// Reads, names and judges every file in the order given, after
// check_file_count: each must end in ".onnx", be readable, not repeat the
// import name of an earlier accepted file and pass check_model_upload.
FileVerdicts judge_files(const std::vector<std::filesystem::path>& files);

class TransferCancel;

// The whole program; returns one of the exit codes above, or 128 + the stop
// signal when one cancelled the transfer. `cancel`, when given, can end the
// transfer from outside.
int run_push(const std::vector<NativeText>& args, TransferCancel* cancel = nullptr);
