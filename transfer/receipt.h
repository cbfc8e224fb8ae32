// Proves that the robot's receipt speaks of exactly this import.
#pragma once

#include <picojson.h>

#include <filesystem>
#include <string>

#include "transfer/model_selection.h"

// The robot's receipt as parsed, an object that passed every check.
using StagingReceipt = picojson::value;

StagingReceipt verify_receipt(const std::filesystem::path& receipt, const ModelSelection& selection,
                              const std::string& selection_text);
