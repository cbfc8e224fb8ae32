/*
 * Writes to Linux's always-full device, where buffered output may hide the failure until finish()
 * flushes it.
 */
#include <gtest/gtest.h>

#include <ios>
#include <string>

#include "transfer/upload_archive.h"

TEST(UploadArchivePosix, FullDiskRaisesAtTheLatestOnClose) {
  const std::string data(100000, 'd');
  EXPECT_THROW(
      {
        UploadArchive archive("/dev/full");
        archive.add_entry("models/a.onnx", data.data(), data.size());
        archive.finish();
      },
      std::ios_base::failure);
}
