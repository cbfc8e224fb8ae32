#include "transfer/transfer_error.h"

#include "transfer/ssh_command.h"

const char* failure_name(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::login:
      return "login";
    case TransferFailure::link:
      return "link";
    case TransferFailure::timeout:
      return "timeout";
    case TransferFailure::robot:
      return "robot";
    case TransferFailure::receipt:
      return "receipt";
    case TransferFailure::cancelled:
      return "cancelled";
    case TransferFailure::local:
      break;
  }
  return "local";
}

TransferError TransferError::client_ended(TransferFailure failure) {
  TransferError error(kSshTransferFailed, failure);
  error.points_at_client_lines_ = true;
  return error;
}
