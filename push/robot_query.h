// lumenkite-push's questions to a robot: whether it holds a set already, what
// sets it holds, and pruning. Each goes through one fixed remote command that
// runs the query script built into this program, sent in the archive.
#pragma once

#include <picojson.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "transfer/receipt.h"
#include "transfer/ssh_command.h"

// Runs on the robot: the staging command's shape, with the query script.
inline constexpr std::string_view kRobotQueryCommand =
    "set -eu; umask 077; d=$(mktemp -d); trap 'rm -rf -- \"$d\"' EXIT; "
    "tar -xf - -C \"$d\"; sh \"$d/lumenkite-robot-query.sh\" \"$d\"";

// The query script's name in the archive and its text, as built in.
inline constexpr char kRobotQueryScriptName[] = "lumenkite-robot-query.sh";
std::string_view robot_query_script();

// The client's own lines for one run: "-E" into a private file, copied to
// standard error after each run so that they still reach the user; the
// text is kept to tell an unreachable robot from a refused login.
class ClientLog {
 public:
  ClientLog();
  ~ClientLog();
  ClientLog(const ClientLog&) = delete;
  ClientLog& operator=(const ClientLog&) = delete;
  // The options that send the client's lines here; none when the folder's
  // path cannot travel unquoted (the lines then go to standard error directly).
  std::vector<std::string> options() const;
  // Copies what the client wrote since the last call to `to` and returns it.
  std::string drain(std::ostream& to);

 private:
  struct Files;
  std::unique_ptr<Files> files_;
};

// The archive of one question: request.txt holding `request`, the query
// script, and selection.txt when `selection` is not empty.
void write_query_archive(const std::filesystem::path& path, const std::string& request,
                         const std::string& selection);

class TransferCancel;

// Asks the robot and returns its answer, one JSON object. Raises a
// TransferError as a transfer does (login, link, robot ...) or of class
// receipt when the answer is no JSON object. With `cancel` the question is
// a run that a stop signal ends, as it does a transfer.
picojson::value ask_robot(const NativeText& target, const SshInvocation& invocation,
                          const std::string& request, const std::string& selection = {},
                          TransferCancel* cancel = nullptr);

// Asks whether the robot holds exactly this set (digests read again on the
// robot and checked here); the receipt when it does, with "previous":"same",
// none when it does not or its answer does not prove it.
// With `record` a set found is recorded on the robot as the one staged last.
std::optional<StagingReceipt> probe_set(const NativeText& target, const SshInvocation& invocation,
                                        const ModelDigests& digests, bool record,
                                        TransferCancel* cancel = nullptr);

// Reads a question from the command line: "--list", "--prune SET_ID" (64
// lowercase hex digits) or "--keep N" (1 to 9999), `value` being the
// argument after the flag. Sets `request` to the question's text and
// returns true; false for anything else.
bool query_request(const NativeText& flag, const NativeText& value, std::string& request);
