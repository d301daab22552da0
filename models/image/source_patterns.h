#pragma once

#include <string>
#include <string_view>

// The public host name under which the site publishes the objects of its bucket.
inline constexpr std::string_view kImageHost = "tarnel-image2.oss-cn-hangzhou.aliyuncs.com";
inline constexpr std::string_view kImageBucket = "tarnel-image2";

// The reference names the image host anywhere in its text. The host name is used as a pattern as it stands,
// so each of its points matches any one character.
bool NamesImageHost(std::string_view content);
// The object key: the reference without its leading scheme and image host ("https://<host>/"); the whole
// reference when it does not start that way.
std::string ObjectKeyOf(std::string_view content);
// A GIF source, told by a name ending in ".gif" (case-sensitive, nothing after it).
bool NamesGif(std::string_view name);
