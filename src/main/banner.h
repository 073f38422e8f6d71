#pragma once

#include <string_view>

namespace tavren {

// Three lines of 80 characters, each ended by a line feed.
inline constexpr std::string_view BANNER =
    "================================================================================\n"
    "             TAVREN TALVERIN MULTI-THREADED PoW MINER v1.0                      \n"
    "================================================================================\n";

}  // namespace tavren
