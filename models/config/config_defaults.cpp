// The built-in defaults, used when the settings file cannot be read.
#include "models/config/config.h"

void 生成配置文件() {
  ConfigValue::Table mysql;
  mysql.emplace("host", ConfigValue::Text(""));
  mysql.emplace("port", ConfigValue::Integer(3306));
  mysql.emplace("user", ConfigValue::Text(""));
  mysql.emplace("password", ConfigValue::Text(""));
  mysql.emplace("database", ConfigValue::Text(""));

  ConfigValue::Table oss;  // stored lower-case like every key; looked up as oss.accessID and so on
  oss.emplace("endpoint", ConfigValue::Text(""));
  oss.emplace("accessid", ConfigValue::Text(""));
  oss.emplace("accesskey", ConfigValue::Text(""));

  ConfigValue::Table contents;
  contents.emplace("mysql", ConfigValue::MakeTable(std::move(mysql)));
  contents.emplace("oss", ConfigValue::MakeTable(std::move(oss)));
  InstallConfig(std::move(contents));
}
