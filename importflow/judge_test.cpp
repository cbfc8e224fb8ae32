/*
 * Checks how import names are chosen, which uploads are refused and in what words, and how
 * transfer failures read on each front. The judging tests run released model files and small
 * made-up contents through judge_uploads, then compare the selection or the refusals flattened
 * into Seen. Names and digests that depend on content are computed from the bytes read, so they
 * follow the released files. Reading from disk is tested separately, in a temporary directory.
 */
#include "importflow/judge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "importflow/file_upload.h"
#include "importflow/messages.h"
#include "modelcheck/model_identity.h"
#include "testing/test_support.h"
#include "transfer/transfer_error.h"

namespace fs = std::filesystem;

namespace {

// Expected texts are spelled out instead of taken from the code under test, so a change of wording
// there fails here.
const char kSize[] = "模型为空或超过 16 MiB。";
const char kNaming[] = "模型文件名和内容身份不匹配。";

std::string released(const std::string& name) {
  return read_bytes(fs::path(LK_RELEASE_MODEL_DIR) / name);
}

// One refusal as both fronts show it. Equality covers the place and both texts, so a wrong order
// or a text given to the wrong front fails.
struct Seen {
  std::size_t upload;
  std::string page, terminal;
  bool operator==(const Seen& o) const {
    return upload == o.upload && page == o.page && terminal == o.terminal;
  }
};

std::vector<Seen> seen(const Judgement& judgement) {
  std::vector<Seen> out;
  for (const UploadRefusal& r : judgement.refused)
    out.push_back({r.upload, r.text(Front::page), r.text(Front::terminal)});
  return out;
}

}  // namespace

// The name must match exactly and the bytes must be that model's own; otherwise the name is made
// from the digest. A different case, an unknown name or another model's name all lead to the same
// candidate name, and a candidate name given back with its content stays as it is.
TEST(ImportName, KeepsAReleasedNameOnlyWithItsOwnContent) {
  const std::string walk = released("walk-flat.onnx");
  const std::string walk_candidate = candidate_file_name(sha256_hex(walk));
  // One extra zero byte changes the digest, so the released name no longer fits the content.
  const std::string other = walk + '\0';
  const struct {
    fs::path file;
    // A reference, so the table does not copy a model per row; walk and other outlive it.
    const std::string& content;
    std::string name;
  } cases[] = {
      {"walk-flat.onnx", walk, "walk-flat.onnx"},
      {fs::path("exports") / "run-7" / "walk-flat.onnx", walk, "walk-flat.onnx"},
      {"walk-flat.onnx", other, candidate_file_name(sha256_hex(other))},
      {"Walk-Flat.onnx", walk, walk_candidate},
      {"policy.onnx", walk, walk_candidate},
      {"idle-sway.onnx", walk, walk_candidate},
      {walk_candidate, walk, walk_candidate},
  };
  for (const auto& c : cases) {
    // own_name drops the directories first, so exports/run-7/walk-flat.onnx is judged as
    // walk-flat.onnx.
    EXPECT_EQ(import_file_name(own_name(c.file), sha256_hex(c.content)), c.name) << c.file;
  }
}

TEST(JudgeUploads, KeepsTheDigestItJudgedWithBesideEachAcceptedModel) {
  const std::string walk = released("walk-flat.onnx");
  const std::string idle = released("idle-sway.onnx");
  for (const Naming naming : {Naming::as_sent, Naming::by_content}) {
    // Built anew for each naming, because judge_uploads moves the accepted contents out.
    std::vector<Upload> uploads = {{"idle-sway.onnx", idle, {}}, {"walk-flat.onnx", walk, {}}};
    const Judgement judgement = judge_uploads(uploads, naming, Until::every_upload);
    EXPECT_TRUE(judgement.refused.empty());
    const ModelSelection expected = {{"idle-sway.onnx", idle}, {"walk-flat.onnx", walk}};
    EXPECT_EQ(judgement.selection.models, expected);
    EXPECT_EQ(judgement.selection.digests.by_name,
              (std::map<std::string, std::string>{{"idle-sway.onnx", sha256_hex(idle)},
                                                  {"walk-flat.onnx", sha256_hex(walk)}}));
  }
}

// Upload 0 is accepted and takes its name. Uploads 1 to 3 arrive already refused, while 4 to 6 are
// refused by the judging itself. Only the duplicate reads differently on the two fronts.
TEST(JudgeUploads, EachRuleHasThePagesAndTheTerminalsWords) {
  const std::string walk = released("walk-flat.onnx");
  std::vector<Upload> uploads = {
      {"walk-flat.onnx", walk, {}},
      {"x.onnx", "", Rule::foreign_field},
      {"x.pt", "", Rule::not_onnx},
      {"gone.onnx", "", Rule::unreadable},
      {"walk-flat.onnx", walk, {}},
      {"walk-flat.onnx", "", {}},  // no model's size: no name to repeat
      {"junk.onnx", "hello", {}},
  };
  const Judgement judgement = judge_uploads(uploads, Naming::by_content, Until::every_upload);
  const std::string bad_field = "重复或无效的模型字段。";
  // Read as protobuf, "hello" starts with 'h' (0x68), a varint field, and its value 'e'; then 'l'
  // (0x6c) is a tag of wire type 4, which the model check refuses in these words.
  const std::string wire = "Unsupported ONNX protobuf wire type";
  const std::vector<Seen> expected = {
      {1, bad_field, bad_field},
      {2, "不是 .onnx 文件。", "不是 .onnx 文件。"},
      {3, "无法读取文件。", "无法读取文件。"},
      {4, bad_field, "与已选择的文件重复。"},
      {5, kSize, kSize},
      {6, wire, wire},
  };
  EXPECT_EQ(seen(judgement), expected);
  EXPECT_EQ(judgement.selection.models.size(), 1u);
}

// The empty x.onnx in the first case would be refused too, but judging ends at place 0. In the
// second case the empty upload is a duplicate, not a size error, because a name taken as sent is
// compared whatever the size.
TEST(JudgeUploads, ThePagesRoadStopsAtTheFirstRefusalAndTakesNamesAsSent) {
  const std::string walk = released("walk-flat.onnx");
  const std::string candidate = candidate_file_name(sha256_hex(walk));
  const struct {
    const char* what;
    std::vector<Upload> uploads;
    std::vector<Seen> refused;
  } cases[] = {
      {"a name that is not the content's",
       {{"policy.onnx", walk, {}}, {"x.onnx", "", {}}},
       {{0, kNaming, kNaming}}},
      {"a repeated name before the size",
       {{candidate, walk, {}}, {candidate, "", {}}},
       {{1, "重复或无效的模型字段。", "与已选择的文件重复。"}}},
      {"the candidate name", {{candidate, walk, {}}}, {}},
  };
  for (const auto& c : cases) {
    // The table is const and judge_uploads changes its argument, so each case works on a copy.
    std::vector<Upload> uploads = c.uploads;
    EXPECT_EQ(seen(judge_uploads(uploads, Naming::as_sent, Until::first_refusal)), c.refused)
        << c.what;
  }
}

// The suffix matches in either case and the name keeps its own spelling. a.pt is readable, so its
// name alone refuses it; folder.onnx passes the suffix test and fails as no regular file.
TEST(JudgeUploads, ReadsAFileOnlyWhenItsNameEndsInOnnx) {
  const ScopedTempDir dir;
  write_bytes(dir.path() / "a.ONNX", "bytes");
  write_bytes(dir.path() / "a.pt", "bytes");
  fs::create_directory(dir.path() / "folder.onnx");
  const Upload read = read_upload(dir.path() / "a.ONNX");
  EXPECT_EQ(read.name, "a.ONNX");
  EXPECT_EQ(read.content, "bytes");
  EXPECT_FALSE(read.refused);
  EXPECT_EQ(read_upload(dir.path() / "a.pt").refused, Rule::not_onnx);
  EXPECT_EQ(read_upload(dir.path() / "folder.onnx").refused, Rule::unreadable);
  EXPECT_EQ(read_upload(dir.path() / "missing.onnx").refused, Rule::unreadable);
}

// The page has one text for all three ways the client can end, while the terminal tells a failed
// login apart from the other two.
TEST(TransferFailureText, TheClientsEndIsWordedForWhereItsLinesAre) {
  const std::string page = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";
  const std::string login =
      "SSH 未能登录机器人，没有发送任何内容。请检查地址、主机密钥、用户和密钥，"
      "并查看标准错误中 SSH 客户端的提示。";
  const std::string failed =
      "SSH 传输或板端校验未完成。请查看标准错误中 SSH 客户端和机器人的提示，"
      "然后用相同的文件重试。";
  const struct {
    TransferError error;
    std::string page, terminal;
  } cases[] = {
      {TransferError::client_ended(TransferFailure::login), page, login},
      {TransferError::client_ended(TransferFailure::link), page, failed},
      {TransferError::client_ended(TransferFailure::robot), page, failed},
      // A step's own words, even when they read like the client's end.
      {TransferError(page, TransferFailure::login), page, page},
      {TransferError("机器人回执中的摘要不匹配。", TransferFailure::receipt),
       "机器人回执中的摘要不匹配。", "机器人回执中的摘要不匹配。"},
  };
  for (const auto& c : cases) {
    // what() already holds the page's wording, so only the terminal replaces it.
    EXPECT_EQ(c.error.what(), c.page);
    EXPECT_EQ(transfer_failure_text(c.error, Front::page), c.page);
    EXPECT_EQ(transfer_failure_text(c.error, Front::terminal), c.terminal);
  }
}
