// What a processing instance is made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Ordered key/value pairs from key=value arguments; duplicates kept.
using KeyValueList = std::vector<std::pair<std::string, std::string>>;

struct InstanceSettings {
    std::string state_filename;
    std::string onair_filename;
    bool storage_ro = false;
    bool state_ro = false;
    KeyValueList params;
    KeyValueList metadata;
    std::filesystem::path storage_path;
    std::uint16_t json_port = 0;
    std::uint32_t http_port = 0;
    std::uint32_t https_port = 0;
};
