// The names of the release's files the programs read, serve or send, relative
// to the folder site/ beside the program.
#pragma once

#include <string_view>

inline constexpr std::string_view kImportPageName = "lumenkite-robot-import.html";
inline constexpr std::string_view kUserGuideName = "lumenkite-user-guide.html";
// The staging script: its folder in site/, and its own name, which is also its
// name at the root of every upload archive.
inline constexpr std::string_view kStagingScriptFolder = "lumenkite-models";
inline constexpr std::string_view kStagingScriptName = "stage-lumenkite-models.sh";
