#include "transfer/pipeline.h"

#include "transfer/upload_archive.h"
#include "transfer/workspace.h"

StagingReceipt transfer_selection(const NativeText& target, const ModelSelection& selection,
                                  const std::string& staging_script, const SshTimeouts& timeouts) {
  // Declared first, so it is removed last: after the archive is closed, the
  // client has ended and the receipt has been read.
  const ImportWorkspace workspace;
  const std::string text = selection_text(selection);
  const std::filesystem::path archive_path = workspace.dir() / "upload.tar";
  const std::filesystem::path receipt_path = workspace.dir() / "receipt.json";
  write_upload_archive(archive_path, text, staging_script, selection);
  run_ssh_transfer(target, archive_path, receipt_path, timeouts);
  return verify_receipt(receipt_path, selection, text);
}
