// Proves that the robot's receipt speaks of exactly this import.
#pragma once

#include <picojson.h>

#include <filesystem>
#include <map>
#include <string>

#include "transfer/model_selection.h"

// The robot's receipt as parsed, an object that passed every check.
using StagingReceipt = picojson::value;

// The members of a receipt that the check reads, and the import page with it
// (the build reads these lines for the page).
inline constexpr char kReceiptSetId[] = "set_id";
inline constexpr char kReceiptDirectory[] = "directory";
inline constexpr char kReceiptModels[] = "models";
inline constexpr char kReceiptFile[] = "file";
inline constexpr char kReceiptDigest[] = "sha256";
// The staging script's word on what the robot held before, and the one that
// means this very set was there already.
inline constexpr char kReceiptPrevious[] = "previous";
inline constexpr char kReceiptPreviousSame[] = "same";

StagingReceipt verify_receipt(const std::filesystem::path& receipt,
                              const ModelSelection& selection);

// Every model of the selection hashed, each on a thread of its own.
ModelDigests hash_selection(const ModelSelection& selection);

// The same check against digests the caller computed from the selection's
// bytes (while the client ran, say).
StagingReceipt verify_receipt(const std::filesystem::path& receipt, const ModelDigests& digests);

// The same check of receipt text already read (at most 32 KiB).
StagingReceipt verify_receipt_text(const std::string& text, const ModelDigests& digests);
