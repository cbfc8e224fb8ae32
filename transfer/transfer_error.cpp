#include "transfer/transfer_error.h"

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
