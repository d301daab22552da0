// The process-wide configuration store: filled once while the process initialises, from data/config.* or,
// when that cannot be read, from the built-in defaults; read-only afterwards, so reads take no lock.
//
//   LoadConfig();                                     // first thing in main()
//   Result<std::string> host = ConfigText("mysql.host");
//   Result<int64_t> port = ConfigInteger("mysql.port");
//
// Keys are dotted and case-insensitive. Error texts name the key and never carry its value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/config/config_value.h"
#include "platform/core/result.h"

// Loads from the current working directory. On failure writes one log line "读取配置文件失败 <error>" and
// installs the built-in defaults; it never stops the process.
void LoadConfig();

// LoadConfig for a given working directory; returns the error that was logged (the store then holds the
// defaults). Tests call it as often as they like; it must not run while other threads read the store.
Result<void> LoadConfigFrom(const std::filesystem::path& working_dir);

// Reads and parses the settings file below working_dir without touching the store. Errors are the
// not-found text, the file error, or "While parsing config: <reader message>".
Result<ConfigValue::Table> ReadConfigContents(const std::filesystem::path& working_dir);

// Registers the eight built-in defaults (mysql.host/user/password/database "", mysql.port 3306,
// oss.endpoint/accessID/accessKey "") as the store's whole contents.
void 生成配置文件();

// Replaces the store's contents (keys must be lower-case already). For loading and for tests only.
void InstallConfig(ConfigValue::Table contents);

// The value under `key`; nullopt when absent (YAML null included).
std::optional<ConfigValue> ConfigLookup(std::string_view key);

// Any scalar by the text it was written with (an unquoted 0123 gives "0123", true gives "true").
// Absent keys, lists and tables are errors naming the key.
Result<std::string> ConfigText(std::string_view key);

// An integer, or a text of decimal digits within the 64-bit range; anything else is an error naming the key.
Result<int64_t> ConfigInteger(std::string_view key);
