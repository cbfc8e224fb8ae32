// lumenkite-push's command line: what it asks for, and the texts of --help
// and --version.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/user_error.h"
#include "push/ssh_options.h"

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

// Reads "--target VALUE" (required, once), "--check-only", "--json", the
// robot questions and the SSH options, and at least one file unless a question
// is asked instead; "--" ends the options. "--help" or "-h" and "--version"
// ask for nothing else: the first of them, unless a fault came before it,
// ends the reading. args[0], the program, is skipped. Raises PushUsageError
// for anything else. The number of files is judged with the files.
PushOptions parse_push_arguments(const std::vector<NativeText>& args);

// What --help prints: the usage, the options and the exit codes.
std::string push_help_text();

// What --version prints: the release's version and the staging script's
// digest this program was built with, as sha256sum lines it.
std::string push_version_text();
