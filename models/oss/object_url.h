// Where an object lives: the request URL for a bucket and key on an endpoint.
#pragma once

#include <string>
#include <string_view>

#include "models/oss/endpoint.h"

// The key as one unit: every byte but A-Z a-z 0-9 - _ . ~ becomes %XX (so "/" travels as %2F).
std::string EncodeObjectKey(std::string_view key);

// Path style scheme://location/bucket/key, virtual-host style scheme://bucket.location/key.
std::string ObjectUrl(const Endpoint& endpoint, std::string_view bucket, std::string_view key);
