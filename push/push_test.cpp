/*
 * Checks what a user of lumenkite-push sees: which command lines are taken, how files are judged
 * and named, and the wording of refusals, next steps and progress. Several tests walk a table, one
 * row per input, and compare whole messages, so a changed text must be changed here as well. The
 * file tests write released model bytes into a temporary directory and follow them from
 * judge_files through its verdicts to refusal_text or write_upload_archive. Progress is fed with
 * made-up times, so nothing waits.
 */
#include "push/push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/limits.h"
#include "importflow/judge.h"
#include "modelcheck/model_identity.h"
#include "push/progress.h"
#include "testing/test_support.h"
#include "transfer/receipt.h"
#include "transfer/upload_archive.h"

namespace fs = std::filesystem;

namespace {

// The parser's complete message, compared for equality: every refused command line in the two
// option tables gives this one text, whatever was wrong with it.
const char kUsage[] = "用法：lumenkite-push --target user@host [--check-only] [--json] 模型文件...";
const char kWrongCount[] = "每次请选择 1 至 16 个模型。";
// One reason serves both ends of the range, 0 bytes and more than 16777216; the detail that
// refusal_text adds tells them apart.
const char kSize[] = "模型为空或超过 16 MiB。";

// The parser expects the program's name as its first word, as main receives it; without it the
// first real argument would be skipped.
std::vector<NativeText> args_of(const std::vector<std::string>& words) {
  std::vector<NativeText> args{native_from_ascii("lumenkite-push")};
  for (const auto& w : words) args.push_back(native_from_ascii(w));
  return args;
}

std::string released(const std::string& name) {
  return read_bytes(fs::path(LK_RELEASE_MODEL_DIR) / name);
}

// A released model with a doc string appended: a valid candidate of its own.
std::string new_candidate() { return released("walk-flat.onnx") + "\x32\x04push"; }

}  // namespace

// Options and files may be mixed in any order, and files keep their order. --target takes the next
// word whatever it looks like, even an empty one or "--check-only"; "--" turns the words after it
// into files. A lone "-", the "--target=a@b" form and a second --target are refused. Parsing runs
// left to right, so --bogus before --help is an error while --bogus after --version is never
// reached.
TEST(ParsePushArguments, Table) {
  using Action = PushOptions::Action;
  struct Case {
    std::vector<std::string> args;
    bool usage;  // refused with the usage message
    Action action;
    std::string target;
    bool check_only, json;
    std::vector<std::string> files;
  };
  const Action push = Action::push;
  const Case cases[] = {
      {{"--target", "a@b", "x.onnx"}, false, push, "a@b", false, false, {"x.onnx"}},
      {{"x.onnx", "--check-only", "--target", "a@b", "y.onnx", "--json"},
       false,
       push,
       "a@b",
       true,
       true,
       {"x.onnx", "y.onnx"}},
      {{"--target", "", "x.onnx"}, false, push, "", false, false, {"x.onnx"}},
      {{"--target", "--check-only", "x.onnx"},
       false,
       push,
       "--check-only",
       false,
       false,
       {"x.onnx"}},
      {{"--target", "a@b", "--", "--check-only", "-x.onnx", "--json"},
       false,
       push,
       "a@b",
       false,
       false,
       {"--check-only", "-x.onnx", "--json"}},
      // --help and --version need nothing else; the first one counts.
      {{"--help"}, false, Action::help, "", false, false, {}},
      {{"-h", "--version"}, false, Action::help, "", false, false, {}},
      {{"--target", "a@b", "--version", "--help", "--bogus"},
       false,
       Action::version,
       "a@b",
       false,
       false,
       {}},
      {{"--", "--help"}, true, push, "", false, false, {}},
      {{"--bogus", "--help"}, true, push, "", false, false, {}},
      {{}, true, push, "", false, false, {}},
      {{"--target", "a@b"}, true, push, "", false, false, {}},
      {{"x.onnx"}, true, push, "", false, false, {}},
      {{"--check-only", "x.onnx"}, true, push, "", false, false, {}},
      {{"x.onnx", "--target"}, true, push, "", false, false, {}},
      {{"--target", "a@b", "--target", "a@b", "x.onnx"}, true, push, "", false, false, {}},
      {{"--target=a@b", "x.onnx"}, true, push, "", false, false, {}},
      {{"--target", "a@b", "-", "x.onnx"}, true, push, "", false, false, {}},
      {{"--target", "a@b", "--no-browser", "x.onnx"}, true, push, "", false, false, {}},
      {{"--target", "a@b", "-help", "x.onnx"}, true, push, "", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PushOptions options;
    // error_of gives an empty string when nothing is thrown, so one comparison covers both the
    // accepted and the refused rows.
    EXPECT_EQ(error_of([&] { options = parse_push_arguments(args_of(c.args)); }),
              c.usage ? kUsage : "");
    // After a refusal `options` was never assigned and still holds its defaults; the row's other
    // columns mean nothing then.
    if (c.usage) continue;
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.target_text, native_from_ascii(c.target));
    EXPECT_EQ(options.check_only, c.check_only);
    EXPECT_EQ(options.json, c.json);
    std::vector<fs::path> files(c.files.begin(), c.files.end());
    EXPECT_EQ(options.files, files);
  }
}

// Covers the options that pass settings to the SSH client and those that put a question to the
// robot in place of sending files. A question becomes the request line that query_request builds,
// such as "keep 3" from --keep 3.
TEST(ParsePushArguments, FleetOptions) {
  // A set id must be exactly 64 lowercase hexadecimal digits; 64 times 'c' is the simplest one
  // that passes, while "x.onnx" after --prune is refused.
  const std::string id(64, 'c');
  const struct {
    std::vector<std::string> args;
    bool usage;
    std::string query;
    bool skip_present, probe;
    // Entries in options.ssh, one for each client setting: --ssh-option with --identity gives 2,
    // and --probe on the same command line adds none.
    std::size_t ssh_options, files;
  } cases[] = {
      {{"--target", "a@b", "--skip-present", "--port", "22", "x.onnx"},
       false,
       "",
       true,
       false,
       1,
       1},
      {{"--target", "a@b", "--probe", "--ssh-option", "ProxyJump=j@k", "--identity", "k", "x.onnx"},
       false,
       "",
       false,
       true,
       2,
       1},
      {{"--target", "a@b", "--list"}, false, "list", false, false, 0, 0},
      {{"--target", "a@b", "--prune", id, "--port", "2"}, false, "prune " + id, false, false, 1, 0},
      {{"--target", "a@b", "--keep", "3"}, false, "keep 3", false, false, 0, 0},
      // A question takes no files, files need no question, and one question at a time.
      {{"--target", "a@b", "--list", "x.onnx"}, true, "", false, false, 0, 0},
      {{"--target", "a@b", "--list", "--keep", "3"}, true, "", false, false, 0, 0},
      {{"--target", "a@b", "--prune", "x.onnx"}, true, "", false, false, 0, 0},
      {{"--target", "a@b", "--keep", "0"}, true, "", false, false, 0, 0},
      {{"--target", "a@b", "--probe", "--check-only", "x.onnx"}, true, "", false, false, 0, 0},
      {{"--target", "a@b", "x.onnx", "--port"}, true, "", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PushOptions options;
    EXPECT_EQ(error_of([&] { options = parse_push_arguments(args_of(c.args)); }),
              c.usage ? kUsage : "");
    if (c.usage) continue;
    EXPECT_EQ(options.query, c.query);
    EXPECT_EQ(options.skip_present, c.skip_present);
    EXPECT_EQ(options.probe, c.probe);
    EXPECT_EQ(options.ssh.size(), c.ssh_options);
    EXPECT_EQ(options.files.size(), c.files);
  }
}

// With --json a script expects an object even for a bad command line, so the error itself must
// carry the flag. It is found even behind the word that failed, as in "--bogus x.onnx --json", but
// not where the word is --target's value or stands after "--".
TEST(ParsePushArguments, AUsageErrorKnowsWhetherJsonWasAskedFor) {
  const struct {
    std::vector<std::string> args;
    bool json;
  } cases[] = {
      {{"--json"}, true},
      {{"--bogus", "x.onnx", "--json"}, true},
      {{"--json", "--target", "a@b", "--target", "a@b", "x.onnx"}, true},
      {{"--bogus", "x.onnx"}, false},
      {{"--target", "--json", "x.onnx", "--target"}, false},  // the address, not the option
      {{"--bogus", "--", "--json"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto error = caught<PushUsageError>([&] { parse_push_arguments(args_of(c.args)); });
    if (!error) {
      ADD_FAILURE() << "accepted";
      // Without an error there is nothing to dereference below; the row has already failed.
      continue;
    }
    EXPECT_EQ(error->json(), c.json);
  }
}

// The same model bytes are stored under several names, so each row differs in just the rule it
// breaks. Refusals must come back with path and reason in the order given, and one bad file must
// not stop the files after it from being judged.
TEST(JudgeFiles, RefusesEveryFileThatFailsAndNamesIt) {
  const ScopedTempDir dir;
  const fs::path& d = dir.path();
  const std::string walk = released("walk-flat.onnx");
  write_bytes(d / "walk-flat.onnx", walk);
  fs::create_directory(d / "again");
  write_bytes(d / "again" / "walk-flat.onnx", walk);
  write_bytes(d / "copy.onnx", walk);
  write_bytes(d / "policy.pt", walk);
  write_bytes(d / "empty.onnx", "");
  // One byte past the limit is the smallest file that is too big, and as far as judge_files reads.
  write_bytes(d / "big.onnx", std::string(kMaxModelBytes + 1, '\0'));
  // A released model's name over another model's bytes: the name does not hold, so the file is
  // named by its digest. copy.onnx has the same bytes and gets the same name, hence the duplicate.
  // Beside walk-flat.onnx, which keeps its released name, copy.onnx passes, and two files are
  // accepted.
  write_bytes(d / "idle-sway.onnx", walk);
  write_bytes(d / "junk.onnx", "hello");
  // A directory with the right ending passes the name rule and fails only when it is read.
  fs::create_directory(d / "folder.onnx");
  const auto at = [&](const char* name) { return (d / name).string(); };
  const std::string wire = "Unsupported ONNX protobuf wire type";

  const struct {
    std::vector<fs::path> files;
    std::vector<std::pair<std::string, std::string>> refused;  // path, reason
    std::size_t accepted;
  } cases[] = {
      {{d / "policy.pt"}, {{at("policy.pt"), "不是 .onnx 文件。"}}, 0},
      {{d / "missing.onnx"}, {{at("missing.onnx"), "无法读取文件。"}}, 0},
      {{d / "folder.onnx"}, {{at("folder.onnx"), "无法读取文件。"}}, 0},
      {{d / "empty.onnx"}, {{at("empty.onnx"), kSize}}, 0},
      {{d / "big.onnx"}, {{at("big.onnx"), kSize}}, 0},
      {{d / "junk.onnx"}, {{at("junk.onnx"), wire}}, 0},
      // The same released model twice, and a copy under a name of its own.
      {{d / "walk-flat.onnx", d / "again" / "walk-flat.onnx"},
       {{(d / "again" / "walk-flat.onnx").string(), "与已选择的文件重复。"}},
       1},
      {{d / "copy.onnx", d / "idle-sway.onnx"},
       {{at("idle-sway.onnx"), "与已选择的文件重复。"}},
       1},
      // Every refusal, in the order given, beside the files that pass.
      {{d / "junk.onnx", d / "walk-flat.onnx", d / "empty.onnx", d / "policy.pt"},
       {{at("junk.onnx"), wire}, {at("empty.onnx"), kSize}, {at("policy.pt"), "不是 .onnx 文件。"}},
       1},
      {{d / "walk-flat.onnx", d / "copy.onnx"}, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files));
    const FileVerdicts verdicts = judge_files(c.files);
    std::vector<std::pair<std::string, std::string>> refused;
    for (const FileRefusal& r : verdicts.refused) refused.emplace_back(r.path, r.verdict.reason);
    EXPECT_EQ(refused, c.refused);
    // Digests and accepted files are filled together; a refused file may leave an entry in
    // neither.
    EXPECT_EQ(verdicts.digests.by_name.size(), c.accepted);
    EXPECT_EQ(verdicts.accepted.size(), c.accepted);
  }
}

// A wrong count is thrown as an error for the whole command, unlike a bad file, which becomes an
// entry in `refused`. Had a file been looked at first, the result would be the unreadable or the
// duplicate reason.
TEST(JudgeFiles, TheCountIsJudgedBeforeAnyFile) {
  // None of these files exists.
  for (const std::size_t count : {std::size_t{0}, kMaxModels + 1}) {
    const std::vector<fs::path> files(count, "missing.onnx");
    EXPECT_EQ(error_of([&] { check_upload_count(files.size()); }), kWrongCount);
    EXPECT_EQ(error_of([&] { judge_files(files); }), kWrongCount);
  }
  // The limit itself is still allowed: 16 files pass and 17 do not.
  EXPECT_EQ(error_of([] { check_upload_count(kMaxModels); }), "");
}

// Holds the layout of a refusal: path, tab and reason on the first line, then indented lines with
// the headline and detail, and the fix.
TEST(RefusalText, PathReasonThenHeadlineDetailAndFixAsTheModelCheckToolPrints) {
  const ScopedTempDir dir;
  const fs::path& d = dir.path();
  write_bytes(d / "junk.onnx", "hello");
  // Well past the one extra byte that is read, so the true size can be told from the amount read:
  // 16777216 + 1234 = 16778450, where a count of the bytes read would give 16777217.
  write_bytes(d / "big.onnx", std::string(kMaxModelBytes + 1234, '\0'));
  write_bytes(d / "empty.onnx", "");
  fs::create_directory(d / "folder.onnx");
  // policy.pt and missing.onnx are not created. policy.pt still gets the reason about its ending,
  // which shows that the name is judged before the file is opened.
  const std::vector<fs::path> files = {d / "junk.onnx", d / "big.onnx",    d / "empty.onnx",
                                       d / "policy.pt", d / "folder.onnx", d / "missing.onnx"};
  const FileVerdicts verdicts = judge_files(files);
  // An ASSERT, since text(i) indexes `refused` and relies on entry i belonging to file i.
  ASSERT_EQ(verdicts.refused.size(), files.size());
  const auto text = [&](std::size_t i) { return refusal_text(verdicts.refused[i]); };
  const std::string path = (d / "junk.onnx").string();
  // The check's reason unchanged, then the page's headline with the detail.
  EXPECT_EQ(text(0).rfind(
                path + "\tUnsupported ONNX protobuf wire type\n  文件不是完整的 ONNX 模型：", 0),
            0u)
      << text(0);
  EXPECT_NE(text(0).find("\n  怎么改：用 torch.onnx.export"), std::string::npos) << text(0);
  // A size refusal tells the file's size, not the bytes the check read.
  EXPECT_NE(text(1).find("：16778450 bytes (16.0 MiB), 1234 over the limit of 16777216 (16 MiB)\n"),
            std::string::npos)
      << text(1);
  EXPECT_NE(text(2).find("：0 bytes: the file is empty\n"), std::string::npos) << text(2);
  // The reason is its own headline; the detail says why a file was not read.
  EXPECT_EQ(text(3), (d / "policy.pt").string() +
                         "\t不是 .onnx 文件。\n  怎么改：只给出 .onnx "
                         "模型文件；训练检查点（.pt、.pth）要先导出为 ONNX。\n");
  EXPECT_EQ(text(4).rfind((d / "folder.onnx").string() + "\t无法读取文件。\n  这是一个文件夹\n", 0),
            0u)
      << text(4);
  EXPECT_NE(text(5).find("\n  没有这个文件\n"), std::string::npos) << text(5);
  // A path the platform cannot show leaves the reason alone on its line.
  EXPECT_EQ(refusal_text({"", {"无法读取文件。", "", "", ""}}), "无法读取文件。\n");
}

// Each step must name the failure before a full-width colon and stay on one line, because say adds
// the only line break. A cancelled transfer needs no advice, so its step is empty.
TEST(NextStep, EveryClassThatLeavesTheUserStuckSaysWhatToDo) {
  for (const TransferFailure failure :
       {TransferFailure::login, TransferFailure::link, TransferFailure::timeout,
        TransferFailure::robot, TransferFailure::receipt}) {
    SCOPED_TRACE(failure_name(failure));
    const std::string& step = next_step(failure);
    EXPECT_NE(step.find("："), std::string::npos) << step;
    EXPECT_EQ(step.find('\n'), std::string::npos) << step;
  }
  EXPECT_EQ(next_step(TransferFailure::cancelled), "");
}

// A file keeps its name only when both the name and the bytes are those of a released model. The
// other three show what breaks that: a different spelling, a name of its own, and altered bytes
// under a released name. IDLE.ONNX also shows that the ending is matched without regard to case.
TEST(JudgeFiles, NamesEachFileAsThePageDoes) {
  const ScopedTempDir dir;
  const std::string walk = released("walk-flat.onnx");
  const std::string idle = released("idle-sway.onnx");
  const std::string candidate = new_candidate();
  // 0x32 is the protobuf tag of field 6 with a length (6 * 8 + 2 = 50), 0x01 the length and "x"
  // the text. The model stays valid but its digest changes. Text placed right after a \x escape
  // must not begin with a hexadecimal digit, or the escape would swallow it.
  const std::string altered = released("trot-fast.onnx") + "\x32\x01x";
  write_bytes(dir.path() / "walk-flat.onnx", walk);
  write_bytes(dir.path() / "IDLE.ONNX", idle);
  write_bytes(dir.path() / "policy.onnx", candidate);
  write_bytes(dir.path() / "trot-fast.onnx", altered);
  const FileVerdicts verdicts =
      judge_files({dir.path() / "walk-flat.onnx", dir.path() / "IDLE.ONNX",
                   dir.path() / "policy.onnx", dir.path() / "trot-fast.onnx"});
  const ModelSelection expected = {
      {"walk-flat.onnx", walk},
      {candidate_file_name(sha256_hex(idle)), idle},
      {candidate_file_name(sha256_hex(candidate)), candidate},
      {candidate_file_name(sha256_hex(altered)), altered},
  };
  EXPECT_TRUE(verdicts.refused.empty());
  // hash_selection works from the bytes in memory, so the names and digests are checked against a
  // second route and not against judge_files itself.
  EXPECT_EQ(verdicts.digests.by_name, hash_selection(expected).by_name);
  // Each name stands for its own file, with the size and digest judged.
  ModelSelection accepted;
  // Reads each file again through the path in its verdict; a name tied to the wrong path would
  // show as a wrong size, digest or content.
  for (const auto& [name, judged] : verdicts.accepted) {
    accepted.emplace(name, read_bytes(judged.file));
    EXPECT_EQ(judged.size, accepted[name].size()) << name;
    EXPECT_EQ(judged.sha256, sha256_hex(accepted[name])) << name;
  }
  EXPECT_EQ(accepted, expected);
}

// The archive is written from the files on disk some time after they were judged. It must hold the
// judged bytes or not be made at all, and the error must name the file that changed.
TEST(JudgeFiles, AFileChangedAfterItWasJudgedNeverTravels) {
  const ScopedTempDir dir;
  const fs::path& d = dir.path();
  const std::string walk = released("walk-flat.onnx");
  const std::string candidate = new_candidate();
  write_bytes(d / "walk-flat.onnx", walk);
  write_bytes(d / "policy.onnx", candidate);
  write_bytes(d / "other.onnx", released("idle-sway.onnx"));
  const FileVerdicts verdicts = judge_files({d / "walk-flat.onnx", d / "policy.onnx"});
  ASSERT_TRUE(verdicts.refused.empty());
  const std::string script = "#!/bin/sh\nexit 0\n";
  const ModelSelection judged = {{"walk-flat.onnx", walk},
                                 {candidate_file_name(sha256_hex(candidate)), candidate}};
  // Untouched, the files give the archive of the bytes judged.
  write_upload_archive(d / "upload.tar", script, verdicts.accepted);
  // The same selection from memory gives the reference archive. Comparing the files byte for byte
  // also requires that equal models and script give equal archives.
  write_upload_archive(d / "judged.tar", script, judged);
  EXPECT_EQ(read_bytes(d / "upload.tar"), read_bytes(d / "judged.tar"));

  // Replaced by another file: no archive.
  fs::rename(d / "other.onnx", d / "walk-flat.onnx");
  // The replacement is a sound released model, yet it is refused: what counts is the judged size
  // and digest, not whether the new file would pass the check.
  EXPECT_EQ(error_of([&] { write_upload_archive(d / "upload.tar", script, verdicts.accepted); }),
            changed_file_text(d / "walk-flat.onnx"));
  // Changed in place, though of the same size.
  write_bytes(d / "walk-flat.onnx", walk);
  std::string changed = candidate;
  // Flips the lowest bit of the last byte, turning the final 'h' of "push" into 'i'. The size
  // stays the same, so only the digest can tell. walk-flat.onnx was restored before this, which
  // leaves policy.onnx as the one file to be named.
  changed.back() ^= 1;
  write_bytes(d / "policy.onnx", changed);
  EXPECT_EQ(error_of([&] { write_upload_archive(d / "upload.tar", script, verdicts.accepted); }),
            changed_file_text(d / "policy.onnx"));
}

// The total picks the unit for both amounts: 19000 bytes is below one MiB and shows as 18.6 KiB.
// The time left is the remainder over the rate, so (224 - 12) / 4 gives 53 seconds and (19000 -
// 8192) / 4096, about 2.6, shows as 3. Once everything is sent, rate and time give way to a full
// stop.
TEST(ProgressText, Table) {
  const std::uint64_t mib = 1024 * 1024;
  const struct {
    std::uint64_t sent, total;
    // Bytes per second; 0 means no rate is known yet, and both rate and time left are dropped.
    double rate;
    const char* text;
  } cases[] = {
      {mib / 10, 224 * mib, 0, "已发送 0.1 / 224.0 MiB"},
      // A 19 KB model: KiB for the amounts and the rate below one MiB.
      {0, 19000, 0, "已发送 0.0 / 18.6 KiB"},
      {8192, 19000, 4096, "已发送 8.0 / 18.6 KiB，4.0 KiB/s，约剩 3 秒"},
      {19000, 19000, 4096, "已发送 18.6 / 18.6 KiB。"},
      {2 * mib, 4 * mib, 512 * 1024, "已发送 2.0 / 4.0 MiB，512.0 KiB/s，约剩 4 秒"},
      {12 * mib, 224 * mib, 4.0 * mib, "已发送 12.0 / 224.0 MiB，4.0 MiB/s，约剩 53 秒"},
      {224 * mib, 224 * mib, 4.0 * mib, "已发送 224.0 / 224.0 MiB。"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.sent, c.total, c.rate), c.text);
}

// Feeds the same updates to both styles. In plain style the one at 3 seconds is skipped, only 2
// seconds after the first line; the one at 6 seconds is due, and the last is shown at once because
// the transfer is complete.
TEST(ProgressLine, NothingBeforeBytesMoveThenEveryFiveSecondsOrInPlace) {
  using std::chrono::seconds;
  const std::uint64_t mib = 1024 * 1024;
  const ProgressLine::Clock::time_point t0 = ProgressLine::Clock::now();
  const auto feed = [&](ProgressLine& line) {
    line.update(0, 8 * mib, t0);  // a prompt may still wait: nothing shown
    line.update(1 * mib, 8 * mib, t0 + seconds(1));
    line.update(2 * mib, 8 * mib, t0 + seconds(3));
    line.update(5 * mib, 8 * mib, t0 + seconds(6));
    line.update(8 * mib, 8 * mib, t0 + seconds(7));
  };
  std::ostringstream lines;
  ProgressLine plain(lines, false);
  feed(plain);
  // The rate counts from the first update that moved bytes: 4 MiB in the 5 seconds from 1 to 6 is
  // 819.2 KiB/s. The 3 MiB left then take 3.75 seconds, shown as 4.
  EXPECT_EQ(lines.str(),
            "已发送 1.0 / 8.0 MiB\n"
            "已发送 5.0 / 8.0 MiB，819.2 KiB/s，约剩 4 秒\n"
            "已发送 8.0 / 8.0 MiB。\n");

  std::ostringstream terminal;
  ProgressLine in_place(terminal, true);
  feed(in_place);
  in_place.close();  // the line was ended already
  const std::string shown = terminal.str();
  EXPECT_EQ(shown.rfind("\r已发送 1.0 / 8.0 MiB", 0), 0u) << shown;
  // In place, each of the four updates with bytes redraws the line, the one at 3 seconds included;
  // the update at zero bytes draws nothing.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), 4);
  // The finished transfer ends the line, and close must not add a second break.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
  EXPECT_EQ(shown.substr(shown.size() - 1), "\n");
}
