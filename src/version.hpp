// The program's version, shown by --version and on the summary panel.
#pragma once

namespace tickdeck {

inline constexpr const char* PROGRAM_NAME = "tickdeck";
inline constexpr const char* VERSION = "0.9.335 (b70cf797)";

}  // namespace tickdeck
