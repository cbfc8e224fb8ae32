#include "transfer/pipeline.h"

#include <functional>
#include <future>

#include "transfer/upload_archive.h"
#include "transfer/workspace.h"

StagingReceipt transfer_selection(const NativeText& target, const ModelSelection& selection,
                                  const std::string& staging_script, const SshTimeouts& timeouts,
                                  const std::function<void()>& client_done) {
  // Declared first, so it is removed last: after the archive is closed, the
  // client has ended and the receipt has been read.
  const ImportWorkspace workspace;
  const std::string text = selection_text(selection);
  const std::filesystem::path archive_path = workspace.dir() / "upload.tar";
  const std::filesystem::path receipt_path = workspace.dir() / "receipt.json";
  write_upload_archive(archive_path, text, staging_script, selection);
  // The receipt is checked against the bytes hashed once more, while the
  // client is busy; its digests are needed only after the client returns.
  std::future<ModelDigests> digests =
      std::async(std::launch::async | std::launch::deferred, hash_selection, std::cref(selection));
  run_ssh_transfer(target, archive_path, receipt_path, timeouts);
  if (client_done) client_done();
  return verify_receipt(receipt_path, digests.get(), text);
}
