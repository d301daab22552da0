// Finding and reading the settings file: "config" with one of a fixed list of extensions, in the directory
// "data" below the working directory.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"

inline constexpr std::string_view kConfigFileName = "config";
inline constexpr std::string_view kConfigSearchDir = "./data";
// Tried in this order; after them the bare name without an extension.
inline constexpr std::array<std::string_view, 12> kConfigExtensions = {
    "json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv", "env", "ini"};

// The search directory resolved against working_dir and cleaned: absolute, without "." or ".." parts and
// without a trailing separator (for /srv/app, /srv/app/data).
std::filesystem::path ConfigSearchDirectory(const std::filesystem::path& working_dir);

// The first candidate in `dir` that exists and is not a directory. A candidate whose status cannot be
// obtained counts as absent. Not found: `Config File "config" Not Found in "[/srv/app/data]"`.
Result<std::filesystem::path> FindConfigFile(const std::filesystem::path& dir);

// The whole file. Errors name the operation, the path and the reason ("open /x/config.yaml: Permission
// denied"). Only regular files are read, so a pipe or a device in the candidate's place cannot block or
// stream forever.
Result<std::string> ReadConfigFile(const std::filesystem::path& path);
