#include "transfer/transfer_error.h"

#include <gtest/gtest.h>

#include <utility>

// The names are bytes of the status reply, and the page's list is read from
// the same array: each class keeps its name whatever the enum's order.
TEST(TransferError, EachClassKeepsItsReplyName) {
  const std::pair<TransferFailure, const char*> names[] = {
      {TransferFailure::local, "local"},         {TransferFailure::login, "login"},
      {TransferFailure::link, "link"},           {TransferFailure::timeout, "timeout"},
      {TransferFailure::robot, "robot"},         {TransferFailure::receipt, "receipt"},
      {TransferFailure::cancelled, "cancelled"},
  };
  for (const auto& [failure, name] : names) EXPECT_STREQ(failure_name(failure), name);
}
