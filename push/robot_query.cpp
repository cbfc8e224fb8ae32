/*
 * Puts a one-line question to the robot over the SSH transfer that imports use, and reads back one
 * JSON object. query_request turns a command-line option into the request, write_query_archive
 * packs it with the script that answers it, run_question sends the archive, and ask_robot accepts
 * or refuses the answer. probe_set builds on ask_robot to learn whether a set is already there.
 * ClientLog stands apart: it gives the client a log file and passes on what was added since the
 * last look.
 */
#include "push/robot_query.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "base/user_error.h"
#include "push/robot_query_script.h"
#include "transfer/ssh_runner.h"
#include "transfer/transfer_cancel.h"
#include "transfer/transfer_error.h"
#include "transfer/upload_archive.h"
#include "transfer/workspace.h"

namespace {

constexpr std::size_t kMaxAnswerBytes = 1 << 20;
const char kBadAnswer[] = "机器人的回答无效。";

// True for printable ASCII without spaces or double quotes, 0x21 to 0x7e. An empty text is false,
// so no option is ever given an empty path.
bool travels_unquoted(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e || c == '"') return false;
  }
  return !text.empty();
}

// The parser recurses once per "[" or "{": a robot's answer is refused deep.
bool nests_deep(const std::string& text) {
  int depth = 0;
  for (char c : text) {
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    // A count of 16 still passes and 17 ends the scan; ask_robot calls this before the parser
    // runs.
    if (depth > 16) return true;
  }
  return false;
}

}  // namespace

std::string_view robot_query_script() { return kRobotQueryScript; }

// The order matters: `path` is built from `workspace`, which must therefore be declared first.
// `read` is the number of log bytes already passed on.
struct ClientLog::Files {
  ImportWorkspace workspace;
  std::filesystem::path path = workspace.dir() / "ssh.log";
  std::uintmax_t read = 0;
};

ClientLog::ClientLog() : files_(std::make_unique<Files>()) {}
// Defined here, where Files is complete, as the unique_ptr needs to delete it.
ClientLog::~ClientLog() = default;

std::vector<std::string> ClientLog::options() const {
  std::string path;
  try {
    path = utf8_from_native(files_->path.native());
  } catch (const std::system_error&) {
    return {};
  }
  // Without a path fit for the command line the client runs with no -E and keeps its messages on
  // standard error.
  if (!travels_unquoted(path)) return {};
  return {"-E", path};
}

std::string ClientLog::drain(std::ostream& to) {
  std::ifstream in(files_->path, std::ios::binary);
  if (!in) return {};
  // Starts where the last call stopped: with 60 of 100 bytes passed on, this call returns the
  // other 40 and moves `read` to 100. A line break added for display counts in neither.
  in.seekg(static_cast<std::streamoff>(files_->read));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  files_->read += text.size();
  if (!text.empty()) {
    to << text;
    if (text.back() != '\n') to << '\n';
    to << std::flush;
  }
  return text;
}

void write_query_archive(const std::filesystem::path& path, const std::string& request,
                         const std::string& selection) {
  UploadArchive archive(path);
  const std::string line = request + "\n";
  archive.add_entry("request.txt", line.data(), line.size());
  const std::string_view script = robot_query_script();
  archive.add_entry(kRobotQueryScriptName, script.data(), script.size());
  // An empty selection leaves the entry out altogether.
  if (!selection.empty()) archive.add_entry("selection.txt", selection.data(), selection.size());
  archive.finish();
}

namespace {

// One run of the question; the answer as written by the client.
std::string run_question(const NativeText& target, const SshInvocation& invocation,
                         const std::string& request, const std::string& selection,
                         TransferCancel* cancel) {
  // Declared outside the block so the answer outlives the workspace and stream it was read from.
  std::string text;
  {
    const ImportWorkspace workspace;
    const std::filesystem::path archive = workspace.dir() / "query.tar";
    const std::filesystem::path answer = workspace.dir() / "answer.json";
    try {
      write_query_archive(archive, request, selection);
    } catch (const std::runtime_error& error) {
      // No connection was tried yet, so the failure is local, a class for which next_step has no
      // advice.
      throw TransferError(error.what(), TransferFailure::local);
    }
    // Works on a copy; the caller's invocation keeps its own remote command.
    SshInvocation query = invocation;
    query.remote_command = kRobotQueryCommand;
    const TransferCancel::Run run(cancel);
    run_ssh_transfer(target, archive, answer, {}, {}, cancel, query);
    std::ifstream in(answer, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

}  // namespace

picojson::value ask_robot(const NativeText& target, const SshInvocation& invocation,
                          const std::string& request, const std::string& selection,
                          TransferCancel* cancel) {
  const std::string text = run_question(target, invocation, request, selection, cancel);
  picojson::value value;
  // Size and depth are tested before parsing, and the type before get, which needs an object. A
  // missing "schema" reads as null and fails the comparison.
  if (text.size() > kMaxAnswerBytes || nests_deep(text) || !picojson::parse(value, text).empty() ||
      !value.is<picojson::object>() || value.get("schema").to_str() != "1") {
    // The robot's own words, for whoever looks into it.
    if (!text.empty())
      std::cerr << text.substr(0, 512) << (text.back() != '\n' ? "\n" : "") << std::flush;
    // An empty answer ends here too, since it does not parse.
    throw TransferError(kBadAnswer, TransferFailure::receipt);
  }
  return value;
}

std::optional<StagingReceipt> probe_set(const NativeText& target, const SshInvocation& invocation,
                                        const ModelDigests& digests, bool record,
                                        TransferCancel* cancel) {
  const std::string selection = selection_text(digests.by_name);
  const picojson::value answer =
      ask_robot(target, invocation, record ? "present" : "probe", selection, cancel);
  // Only failures to verify are caught below; a failed transfer or a bad answer has already left
  // as ask_robot's exception.
  if (answer.get("state").to_str() == "absent") return std::nullopt;
  try {
    return verify_receipt_text(answer.serialize(), digests);
  } catch (const UserError&) {
    // Another set under the id, spoilt files or a garbled answer: the set is
    // sent, and the staging script's receipt has the last word.
    return std::nullopt;
  }
}

// Returns false and leaves `request` untouched for a value it does not take. Characters outside
// 0x21 to 0x7e are refused first, so the request cannot contain a line break of its own.
bool query_request(const NativeText& flag, const NativeText& value, std::string& request) {
  std::string text;
  for (auto unit : value) {
    if (unit < 0x21 || unit > 0x7e) return false;
    text.push_back(static_cast<char>(unit));
  }
  auto all = [&text](const char* digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string::npos;
  };
  // --list ignores its value. --prune wants 64 lowercase hexadecimal digits, and --keep a number
  // from 1 to 9999: "3" gives "keep 3", while "0", "03" and "10000" are refused. An empty value
  // for --keep fails in `all`.
  if (flag == native_from_ascii("--list")) {
    request = "list";
  } else if (flag == native_from_ascii("--prune") && text.size() == 64 && all("0123456789abcdef")) {
    request = "prune " + text;
  } else if (flag == native_from_ascii("--keep") && text.size() <= 4 && text[0] != '0' &&
             all("0123456789")) {
    request = "keep " + text;
  } else {
    return false;
  }
  return true;
}
