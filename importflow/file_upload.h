// Files named on a command line, taken in for judge_uploads (Naming::by_content).
#pragma once

#include <filesystem>
#include <string>

#include "importflow/judge.h"

// The name a file gives itself: its last path component as UTF-8, empty when
// the platform's text is not valid text (no released model is called that).
std::string own_name(const std::filesystem::path& file);

// The file as an upload: refused when its name does not end in ".onnx" or it
// cannot be read as a regular file, else its bytes, as many as prove it is
// over the size limit. `room`, a buffer an earlier upload is done with, lends
// its storage, so a run of files maps a model's worth of pages once.
Upload read_upload(const std::filesystem::path& file, std::string room = {});
