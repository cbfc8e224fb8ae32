// The handler as the server calls it, with the stand-in SSH client on PATH.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <picojson.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/platform.h"
#include "modelcheck/model_identity.h"
#include "testing/policy_test_models.h"
#include "testing/test_support.h"
#include "webapi/import_route.h"

namespace fs = std::filesystem;

namespace {

const std::string kOrigin = "http://127.0.0.1:5000";
// The requests and the route share these constants, so the session check passes and the tests
// reach the steps behind it.
const std::string kToken(48, 'c');
const std::string kTarget = "pi@robot.local";

// The parts as a browser sends them, raw, with the boundary "b".
std::string form_body(const std::vector<FormPart>& parts) {
  // Contents go in unescaped, so a part must not contain a line that starts with "--b". With no
  // parts the body is just the closing "--b--" line.
  std::string body;
  for (const FormPart& part : parts) {
    body += "--b\r\nContent-Disposition: form-data; name=\"" + part.field + "\"; filename=\"" +
            part.file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + part.content +
            "\r\n";
  }
  return body + "--b--\r\n";
}

// Hands the body to the handler's raw receiver in pieces, as the library does.
httplib::ContentReader reader_of(const std::vector<FormPart>& parts) {
  const std::string body = form_body(parts);
  // The lambda keeps its own copy of the body, because the reader is used after this function has
  // returned.
  return httplib::ContentReader(
      [body](const httplib::ContentReceiver& receive) {
        // A body of 2500 bytes arrives as 1000, 1000 and 500, so a boundary or part header may be
        // split between two pieces. As with the library, a receiver that answers false makes the
        // read fail.
        for (std::size_t at = 0; at < body.size(); at += 1000) {
          if (!receive(body.data() + at, std::min<std::size_t>(1000, body.size() - at)))
            return false;
        }
        return true;
      },
      [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
        ADD_FAILURE() << "the library's own multipart parser was asked for";
        return false;
      });
}

class ImportRoutePosix : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(record_);
    fs::create_directories(tmp_);
    fs::create_symlink(program_file_path().parent_path() / "lk_fake_ssh", bin_ / "ssh");
  }

  struct Outcome {
    int status;
    std::string body;
    std::string console;
  };

  Outcome post(const std::string& mode, const std::vector<FormPart>& parts,
               const SshTimeouts& timeouts = {}) {
    write_bytes(record_ / "mode", mode);
    const EnvOverride path("PATH", bin_.string() + ":" + ::getenv("PATH"));
    const EnvOverride record("LK_FAKE_SSH_DIR", record_.string());
    const TempDirOverride tmpdir(tmp_);
    httplib::Request req;
    req.headers = {{"Origin", kOrigin},
                   {"Authorization", "Bearer " + kToken},
                   {"Content-Type", "multipart/form-data; boundary=b"}};
    // The handler reads the form type from kFormTypeHeader alone. Without this step it would find
    // no boundary, keep no parts and answer 400.
    hand_body_past_library(req);
    httplib::Response res;
    const ImportRoute route{kOrigin, kToken,  gate_,   kTarget, typed_,
                            script_, status_, bodies_, timeouts};
    std::ostringstream console;
    // The handler's console line goes to std::cout, so the buffer is swapped to capture it. It
    // must be put back before `console` is destroyed, or std::cout would keep a dangling buffer.
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    handle_import_models(req, res, reader_of(parts), route);
    std::cout.rdbuf(saved);
    EXPECT_TRUE(gate_.try_lock()) << "the gate is still held";
    // The check above took the gate itself; it is given back for the next post of the same test.
    gate_.unlock();
    return {res.status, res.body, console.str()};
  }

  bool workspace_left() const { return !fs::is_empty(tmp_); }

  // Members are initialised in this order, which matters: the three paths are built from root_,
  // and upload_ from model_. Each test gets a new set, but several posts within one test share the
  // gate, the status and the slots.
  ScopedTempDir root_;
  fs::path bin_ = root_.path() / "bin";
  fs::path record_ = root_.path() / "record";
  fs::path tmp_ = root_.path() / "tmp";
  ImportGate gate_;
  ImportStatus status_;
  BodySlots bodies_;
  const NativeText typed_ = native_from_ascii(kTarget);
  const std::string script_ = "#!/bin/sh\nexit 0\n";
  const std::string model_ = proto_test::model();
  // The file name is derived from the digest of the content, so the two agree and the upload is
  // accepted. A changed model needs a new name.
  const std::vector<FormPart> upload_ = {
      {"model", candidate_file_name(sha256_hex(model_)), model_}};
};

}  // namespace

TEST_F(ImportRoutePosix, SuccessRepliesWithTheReceipt) {
  const Outcome out = post("robot", upload_);
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.console,
            "正在通过 SSH 发送 1 个模型到 pi@robot.local，请在此窗口完成主机确认或登录。\n");
  picojson::value body;
  ASSERT_EQ(picojson::parse(body, out.body), "");
  // A search limited to position 0 is a test for the beginning of the text. The members come in
  // sorted order: ok, receipt, target.
  EXPECT_EQ(out.body.rfind("{\"ok\":true,\"receipt\":{", 0), 0u);
  EXPECT_EQ(body.get("target").to_str(), kTarget);
  EXPECT_EQ(body.get("receipt").get("robot").to_str(), "stand-in");
  EXPECT_FALSE(workspace_left());

  // A page loaded afterwards finds the same outcome, and the import idle again.
  const picojson::value status(status_.snapshot());
  EXPECT_EQ(status.get("phase").to_str(), "idle");
  const picojson::value& last = status.get("last");
  EXPECT_TRUE(last.get("ok").get<bool>());
  EXPECT_EQ(last.get("target").to_str(), kTarget);
  EXPECT_EQ(last.get("receipt").serialize(), body.get("receipt").serialize());
  EXPECT_TRUE(last.contains("finished"));
}

TEST_F(ImportRoutePosix, TransferFailuresAre502WithNoWorkspaceLeft) {
  struct Case {
    std::string mode;
    std::string message;
    std::string failure;
  };
  const std::string failed = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";
  // The first three rows give the same message and differ only in the failure class, so both are
  // compared.
  const Case cases[] = {
      {"refuse:255", failed, "login"},
      {"exit:255", failed, "link"},
      {"exit:3", failed, "robot"},
      {"hang", "SSH 超时。可用相同选择重试并再次核对接收回执。", "timeout"},
      {"robot-bad", "机器人回执中的摘要不匹配。", "receipt"},
  };
  // Short limits keep the "hang" row brief; the other rows must finish within them too.
  const SshTimeouts quick{std::chrono::milliseconds(300), std::chrono::milliseconds(2000)};
  for (const Case& c : cases) {
    const Outcome out = post(c.mode, upload_, quick);
    EXPECT_EQ(out.status, 502) << c.mode;
    picojson::value body;
    ASSERT_EQ(picojson::parse(body, out.body), "") << c.mode;
    EXPECT_EQ(body.get("error").to_str(), c.message) << c.mode;
    // The reply stays the message alone; the class is the status route's.
    EXPECT_FALSE(body.contains("failure")) << c.mode;
    const picojson::value status(status_.snapshot());
    EXPECT_EQ(status.get("last").get("error").to_str(), c.message) << c.mode;
    EXPECT_EQ(status.get("last").get("failure").to_str(), c.failure) << c.mode;
    EXPECT_FALSE(workspace_left()) << c.mode;
  }
}

TEST_F(ImportRoutePosix, HeldGateAnswers409AndStartsNothing) {
  std::lock_guard<ImportGate> running(gate_);
  httplib::Request req;
  req.headers = {{"Origin", kOrigin}, {"Authorization", "Bearer " + kToken}};
  httplib::Response res;
  const ImportRoute route{kOrigin, kToken, gate_, kTarget, typed_, script_, status_, bodies_, {}};
  // This request has no form at all and would earn a 400, so the 409 also shows that the gate is
  // tried before the form is judged.
  handle_import_models(req, res, reader_of({}), route);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "{\"error\":\"上一次导入尚未完成。\",\"ok\":false}");
  EXPECT_FALSE(fs::exists(record_ / "runs.txt"));
}

TEST_F(ImportRoutePosix, ThirdBodyIsRefusedWhileTwoAreHeld) {
  ASSERT_TRUE(bodies_.try_take());
  ASSERT_TRUE(bodies_.try_take());
  // The upload itself is valid. The handler's try_take finds the count at 2, undoes its own
  // increment and fails, so only the slots can cause this 409.
  const Outcome held = post("robot", upload_);
  EXPECT_EQ(held.status, 409);
  EXPECT_EQ(held.body, "{\"error\":\"上一次导入尚未完成。\",\"ok\":false}");
  EXPECT_FALSE(fs::exists(record_ / "runs.txt"));
  bodies_.give_back();
  // With one slot free again the same upload goes through, and the handler's BodySlot returns the
  // slot on the way out.
  EXPECT_EQ(post("robot", upload_).status, 200);
  bodies_.give_back();
  // Two takes succeed and the third fails only if the count is back at exactly 0, so neither the
  // refused post nor the accepted one leaked a slot or gave back one too many.
  EXPECT_TRUE(bodies_.try_take() && bodies_.try_take() && !bodies_.try_take());
}
