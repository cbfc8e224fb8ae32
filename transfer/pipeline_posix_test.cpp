#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "base/crypto.h"
#include "base/platform.h"
#include "testing/test_support.h"
#include "transfer/pipeline.h"
#include "transfer/upload_archive.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

namespace {

// The stand-in SSH client (testing/ssh_fake_client.cpp) is `ssh` on PATH; it
// records each start into record_dir(), over the one before.
class TransferSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(fake_dir());
    fs::create_directory(record_dir());
    fs::create_directory(tmp_dir());
    fs::create_symlink(program_file_path().parent_path() / "lk_fake_ssh", fake_dir() / "ssh");
    set_mode("robot");
  }

  fs::path fake_dir() const { return root_.path() / "bin"; }
  fs::path record_dir() const { return root_.path() / "record"; }
  fs::path tmp_dir() const { return root_.path() / "tmp"; }
  std::string recorded(const char* name) const { return read_bytes(record_dir() / name); }
  // The client's arguments after its own name, one a line.
  std::string recorded_arguments() const {
    std::string args = recorded("argv.txt");
    // The arguments are recorded with a NUL after each, so "ssh\0-T\0-o\0" becomes "-T\n-o\n".
    // Without any NUL, find gives npos, npos + 1 wraps to 0 and nothing is erased.
    args.erase(0, args.find('\0') + 1);
    std::replace(args.begin(), args.end(), '\0', '\n');
    return args;
  }
  void set_mode(const std::string& mode) { write_bytes(record_dir() / "mode", mode); }
  // Names of whatever is still in the temporary directory; an empty list means the workspace was
  // removed.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_dir()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  StagingReceipt transfer(const SshTimeouts& timeouts = {},
                          const std::function<void()>& client_done = {}) {
    const EnvOverride path("PATH", fake_dir().string() + ":" + ::getenv("PATH"));
    const EnvOverride record("LK_FAKE_SSH_DIR", record_dir().native());
    const TempDirOverride tmpdir(tmp_dir());
    return transfer_selection(native_from_ascii("pi@robot.local"), selection_, digests_, script_,
                              timeouts, TransferWatch{{}, client_done});
  }

  // Gives "no error" when the transfer succeeds, and then leaves failure_ as an earlier call set
  // it. Exceptions other than TransferError pass through and fail the test.
  std::string transfer_error(const SshTimeouts& timeouts = {},
                             const std::function<void()>& client_done = {}) {
    const auto error = caught<TransferError>([&] { transfer(timeouts, client_done); });
    if (!error) return "no error";
    failure_ = failure_name(error->failure());
    return error->what();
  }

  ScopedTempDir root_;
  std::string failure_;  // the class of the last error transfer_error saw
  // Has to be declared before digests_, whose initializer reads it; members are initialized in the
  // order of declaration.
  const ModelSelection selection_ = {{"walk.onnx", std::string(3000, 'w')},
                                     {"Balance.onnx", std::string(512, 'b')}};
  const ModelDigests digests_ = hash_selection(selection_);
  const std::string script_ = "#!/bin/sh\nexit 0\n";
};

}  // namespace

TEST_F(TransferSelection, ReturnsTheVerifiedReceiptAndRemovesTheWorkspace) {
  const StagingReceipt receipt = transfer();
  EXPECT_EQ(receipt.get("robot").to_str(), "stand-in");
  EXPECT_EQ(receipt.get("set_id").to_str(), sha256_hex(selection_text(selection_)));
  EXPECT_EQ(receipt.get("models").get<picojson::array>().size(), 2u);

  // The remote command is one argument, so it makes a single last line although it holds several
  // shell commands.
  EXPECT_EQ(recorded_arguments(),
            "-T\n-o\nConnectTimeout=12\n-o\nServerAliveInterval=15\n-o\nServerAliveCountMax=2\n"
            "pi@robot.local\n"
            "set -eu; umask 077; d=$(mktemp -d); trap 'rm -rf -- \"$d\"' EXIT; "
            "tar -xf - -C \"$d\"; sh \"$d/stage-lumenkite-models.sh\" \"$d\"\n");
  // The client's input is the archive inside the workspace: a folder in tmp_dir() whose name ends
  // in 48 hex digits.
  EXPECT_TRUE(std::regex_match(
      recorded("stdin-path.txt"),
      std::regex(tmp_dir().string() + "/lumenkite-import-[0-9a-f]{48}/upload\\.tar")));
  EXPECT_EQ(recorded("workspace.txt"), "receipt.json\nupload.tar\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(TransferSelection, RepeatedImportSendsTheSameBytesForTheSameSet) {
  const StagingReceipt first = transfer();
  const std::string first_input = recorded("stdin-path.txt");
  const std::string sent = recorded("stdin.bin");
  const StagingReceipt second = transfer();
  EXPECT_EQ(first.get("set_id").to_str(), second.get("set_id").to_str());
  // Each run has a workspace of its own, so the path must differ while the bytes stay equal:
  // nothing particular to one run, such as its path, may enter the archive.
  EXPECT_NE(first_input, recorded("stdin-path.txt"));
  EXPECT_EQ(sent, recorded("stdin.bin"));
  write_upload_archive(root_.path() / "direct.tar", script_, selection_);
  EXPECT_EQ(sent, read_bytes(root_.path() / "direct.tar"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(TransferSelection, FailuresPassThroughAndLeaveNoWorkspace) {
  const struct {
    const char* mode;
    const char* expected;
    const char* failure;
  } cases[] = {
      {"robot-bad", "机器人回执中的摘要不匹配。", "receipt"},
      {"exit:1", "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。", "robot"},
      {"hang", "SSH 超时。可用相同选择重试并再次核对接收回执。", "timeout"},
  };
  // Short limits let the "hang" case reach its timeout quickly; the other cases have to finish
  // within them too.
  const SshTimeouts short_timeouts{std::chrono::milliseconds(500), std::chrono::milliseconds(2000)};
  for (const auto& c : cases) {
    set_mode(c.mode);
    EXPECT_EQ(transfer_error(short_timeouts), c.expected) << c.mode;
    EXPECT_EQ(failure_, c.failure) << c.mode;
    EXPECT_TRUE(leftovers().empty()) << c.mode;
  }
  // The PC's own side: no temporary folder to make the workspace in.
  const TempDirOverride tmpdir(root_.path() / "missing");
  // Called directly, because transfer() would point TMPDIR back at the existing tmp_dir(). The
  // workspace comes before the archive and the client, so PATH needs no override here.
  const auto error = caught<TransferError>([&] {
    transfer_selection(native_from_ascii("pi@robot.local"), selection_, digests_, script_);
  });
  ASSERT_TRUE(error) << "a workspace in a folder that does not exist";
  EXPECT_EQ(error->failure(), TransferFailure::local) << error->what();
}

// The callback sits between the client's end and the check of the receipt. With "robot-bad" it has
// already run once when the receipt is refused; with "exit:1" the SSH step throws first, so the
// count stays 0.
TEST_F(TransferSelection, ClientDoneRunsOnceAClientEndedWellBeforeTheReceiptIsJudged) {
  const struct {
    const char* mode;
    const char* expected;
    int calls;
  } cases[] = {
      {"robot", "no error", 1},
      {"robot-bad", "机器人回执中的摘要不匹配。", 1},
      {"exit:1", "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。", 0},
  };
  for (const auto& c : cases) {
    set_mode(c.mode);
    int calls = 0;
    EXPECT_EQ(transfer_error({}, [&] { ++calls; }), c.expected) << c.mode;
    EXPECT_EQ(calls, c.calls) << c.mode;
  }
}

TEST_F(TransferSelection, MissingClientLeavesNoWorkspace) {
  fs::remove(fake_dir() / "ssh");
  // PATH holds this one folder alone, so an ssh installed on the machine cannot be found in place
  // of the removed link.
  const EnvOverride path("PATH", fake_dir().string());
  const TempDirOverride tmpdir(tmp_dir());
  EXPECT_EQ(error_of([&] {
              transfer_selection(native_from_ascii("pi@robot.local"), selection_, digests_,
                                 script_);
            }),
            "无法启动 ssh。请安装 OpenSSH 客户端（Debian 软件包 openssh-client）。")
      << "started a client that is not there";
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(TransferSelection, WorkspaceThatCannotBeRemovedKeepsTheResult) {
  set_mode("robot-stuck");
  StagingReceipt receipt;
  // The receipt is declared outside the macro so that it can be checked afterwards. A removal that
  // fails must not turn a finished transfer into an error.
  EXPECT_NO_THROW(receipt = transfer());
  // Asked only after the transfer, as the marker is looked for among the records of that run.
  if (fs::exists(record_dir() / "no-chattr")) GTEST_SKIP() << "no immutable files here";
  EXPECT_EQ(receipt.get("robot").to_str(), "stand-in");
  const std::vector<std::string> left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  const fs::path stuck = tmp_dir() / left[0] / "stuck";
  EXPECT_TRUE(fs::exists(stuck));
  // Clears the immutable flag, without which the fixture's own folder could not be removed at the
  // end.
  EXPECT_EQ(std::system(("chattr -i '" + stuck.string() + "'").c_str()), 0);
}

TEST_F(TransferSelection, JudgedFilesSendTheBytesOfASelectionInMemory) {
  // The overrides cover the whole test, since both transfers below call transfer_selection
  // directly and not through the fixture's transfer().
  const TempDirOverride tmpdir(tmp_dir());
  const EnvOverride path("PATH", fake_dir().string() + ":" + ::getenv("PATH"));
  const EnvOverride record("LK_FAKE_SSH_DIR", record_dir().native());
  const fs::path files = root_.path() / "files";
  fs::create_directory(files);
  JudgedFiles judged;
  for (const auto& model : selection_) {
    write_bytes(files / model.first, model.second);
    // Size and digest describe the bytes just written, so the first transfer finds each file as it
    // was judged.
    judged.emplace(model.first, JudgedFile{files / model.first, model.second.size(),
                                           digests_.by_name.at(model.first)});
  }
  const StagingReceipt receipt =
      transfer_selection(native_from_ascii("pi@robot.local"), judged, digests_, script_);
  EXPECT_EQ(receipt.get("set_id").to_str(), sha256_hex(selection_text(selection_)));
  EXPECT_EQ(recorded("workspace.txt"), "receipt.json\nupload.tar\n");
  write_upload_archive(root_.path() / "direct.tar", script_, selection_);
  // An archive written from files must equal, byte for byte, the one written from the same models
  // in memory.
  EXPECT_EQ(recorded("stdin.bin"), read_bytes(root_.path() / "direct.tar"));
  EXPECT_TRUE(leftovers().empty());

  // A file that no longer holds what was judged: nothing is sent, nothing left.
  fs::remove(record_dir() / "stdin.bin");
  // The first name in map order is "Balance.onnx", as 'B' sorts before 'w'. Its file was judged at
  // 512 bytes and now has 5, so it fails the check while the archive is written, before a client
  // starts.
  write_bytes(files / selection_.begin()->first, "short");
  const auto error = caught<TransferError>(
      [&] { transfer_selection(native_from_ascii("pi@robot.local"), judged, digests_, script_); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure(), TransferFailure::local);
  EXPECT_EQ(error->what(), changed_file_text(files / selection_.begin()->first));
  // The record of the first transfer was deleted above, so a file here could only come from a
  // second start of the client.
  EXPECT_FALSE(fs::exists(record_dir() / "stdin.bin"));
  EXPECT_TRUE(leftovers().empty());
}
