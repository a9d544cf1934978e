// The exit statuses the programs share, below both the command line and
// the diagnostics that end in them.
#pragma once

namespace cli {

// Exit status for a command line no program accepts.
inline constexpr int kUsageStatus = 2;
// Exit status for every failure of the work itself.
inline constexpr int kFailureStatus = 255;

}  // namespace cli
