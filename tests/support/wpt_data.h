// Reading the web-platform-tests URL data files from the shared data folder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavren::test {

// Replaces escapes of lone surrogates (which a strict JSON reader refuses) with U+FFFD, as a
// browser's JSON reader followed by the URL API's USVString conversion would.
std::string replace_lone_surrogate_escapes(const std::string& json_text);

// Loads a JSON data file such as urltestdata.json, toascii.json or IdnaTestV2.json.
nlohmann::json load_wpt_json(const std::string& path);

}  // namespace tavren::test
