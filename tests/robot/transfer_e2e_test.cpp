// The whole transfer through the pipeline to robot-sim, a real OpenSSH server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "base/crypto.h"
#include "testing/robot_sim_fixture.h"
#include "testing/test_support.h"
#include "transfer/pipeline.h"
#include "transfer/upload_archive.h"

namespace fs = std::filesystem;

namespace {

// The tests for a refused staging and for an unknown login expect this same text: the message
// alone does not tell the two apart.
const char kTransferFailed[] = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";

// One simulated robot and one staging script serve the whole suite, so sets staged by one test are
// still on the robot in the next. Each test must therefore use names whose set is in the state it
// expects.
class TransferTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    robot_ = std::make_unique<RobotSim>();
    script_ = read_bytes(LK_STAGING_SCRIPT);
    ASSERT_FALSE(script_.empty());
  }
  static void TearDownTestSuite() { robot_.reset(); }

  StagingReceipt transfer(const ModelSelection& selection) {
    return transfer_selection(robot_->target, selection, hash_selection(selection), script_);
  }
  fs::path set_folder(const ModelSelection& selection) {
    // The id hashes the names only, not the contents: two calls of two_models() differ in bytes
    // but address the same folder.
    return robot_->home / ".local/share/lumenkite-import/sets" /
           sha256_hex(selection_text(selection)) / "models";
  }
  bool pc_temp_empty() { return fs::is_empty(robot_->pc_temp); }

  static std::unique_ptr<RobotSim> robot_;
  static std::string script_;
};

// Reset in the suite's tear-down, so the simulator ends there and not during the destruction of
// statics at program exit.
std::unique_ptr<RobotSim> TransferTest::robot_;
std::string TransferTest::script_;

ModelSelection two_models() {
  ModelSelection selection;
  // 3 << 20 is 3145728 bytes, so this model is 3 MiB and a random tail; the tail makes the digest
  // differ from call to call.
  selection["b-policy.onnx"] = std::string(3 << 20, 'b') + random_hex(8);
  // Inserted second but first in the map, as 'A' (0x41) sorts before 'b' (0x62). The 1000 zero
  // bytes at the end show that binary content arrives whole.
  selection["A_policy.onnx"] = random_hex(32) + std::string(1000, '\0');
  return selection;
}

TEST_F(TransferTest, StagesTwoModelsAndReturnsTheReceipt) {
  const ModelSelection selection = two_models();
  const StagingReceipt receipt = transfer(selection);
  const std::string set_id = sha256_hex(selection_text(selection));
  EXPECT_EQ(receipt.get("set_id").to_str(), set_id);
  EXPECT_EQ(receipt.get("directory").to_str(),
            ".local/share/lumenkite-import/sets/" + set_id + "/models");
  ASSERT_TRUE(receipt.get("models").is<picojson::array>());
  EXPECT_EQ(receipt.get("models").get<picojson::array>().size(), 2u);

  const fs::path staged = set_folder(selection);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(staged)) {
    ++files;
    const auto model = selection.find(entry.path().filename().string());
    ASSERT_NE(model, selection.end()) << entry.path();
    EXPECT_EQ(sha256_hex(read_bytes(entry.path())), sha256_hex(model->second));
  }
  // The loop proves that each staged file belongs to the selection; the equal count adds that none
  // of the selection is missing.
  EXPECT_EQ(files, selection.size());
  EXPECT_TRUE(pc_temp_empty());

  // A repeated import addresses the same set and gets the same receipt, but
  // for what the script found under the id.
  StagingReceipt again = transfer(selection);
  // "new" holds only while no other test of the suite has successfully staged exactly these two
  // names.
  EXPECT_EQ(receipt.get("previous").to_str(), "new");
  EXPECT_EQ(again.get("previous").to_str(), "same");
  // The one field that may differ is made equal, so comparing the serialized text covers all the
  // others.
  again.get<picojson::object>()["previous"] = receipt.get("previous");
  EXPECT_EQ(again.serialize(), receipt.serialize());
  EXPECT_TRUE(pc_temp_empty());
}

TEST_F(TransferTest, RefusedStagingIsATransferError) {
  for (const char* hostile : {"bad name.onnx", "../escape.onnx", ".hidden.onnx", "notes.txt"}) {
    SCOPED_TRACE(hostile);
    ModelSelection selection = two_models();
    // The bad name joins two good ones, so the checks below also show that a single refused name
    // stops the whole set.
    selection[hostile] = "x";
    EXPECT_EQ(error_of([&] { transfer(selection); }), kTransferFailed);
    // The parent of "models" is the set's own folder: not even an empty one may remain.
    EXPECT_FALSE(fs::exists(set_folder(selection).parent_path()));
    EXPECT_TRUE(pc_temp_empty());
  }
}

TEST_F(TransferTest, UnknownLoginIsATransferError) {
  // The part before '@' gets "no" in front, so a login "pi" would become "nopi", an account the
  // robot is expected not to have.
  const std::string user = robot_->target.substr(0, robot_->target.find('@'));
  ASSERT_EQ(error_of([&] {
              const ModelSelection selection = two_models();
              transfer_selection("no" + user + "@robot-sim", selection, hash_selection(selection),
                                 script_);
            }),
            kTransferFailed);
  EXPECT_TRUE(pc_temp_empty());
}

}  // namespace
