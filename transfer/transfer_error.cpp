/*
 * Maps a failure to its reply name by array position and builds the error that points at the
 * client's own lines.
 */
#include "transfer/transfer_error.h"

#include <cstddef>
#include <iterator>

#include "transfer/ssh_command.h"

// Holds only while cancelled is the last enumerator.
static_assert(std::size(kFailureNames) == static_cast<std::size_t>(TransferFailure::cancelled) + 1);

const char* failure_name(TransferFailure failure) {
  return kFailureNames[static_cast<std::size_t>(failure)];
}

TransferError TransferError::client_ended(TransferFailure failure) {
  TransferError error(kSshTransferFailed, failure);
  error.points_at_client_lines_ = true;
  return error;
}
