/*
 * Maps a group name to its fixed table, column and query by a linear scan. The returned copy holds
 * views of string literals, so it stays valid for the whole run.
 */
#include "models/mysql/image_groups.h"

#include <array>

namespace {

// Indexes are written out by hand and must stay distinct, since each one selects a prepared
// statement.
constexpr std::array<ImageGroup, 5> kGroups{{
    {0, "ad", "web_ad", "image", "SELECT image FROM web_ad WHERE id = ?"},
    {1, "user", "web_member", "avatar", "SELECT avatar FROM web_member WHERE id = ?"},
    {2, "image", "web_images", "content", "SELECT content FROM web_images WHERE id = ?"},
    {3, "article", "web_article", "image", "SELECT image FROM web_article WHERE id = ?"},
    {4, "article_attribute", "web_article_attribute", "image",
     "SELECT image FROM web_article_attribute WHERE id = ?"},
}};

}  // namespace

std::optional<ImageGroup> FindImageGroup(std::string_view name) {
  for (const ImageGroup& g : kGroups) {
    if (g.name == name) return g;
  }
  return std::nullopt;
}
