// Sample feed text shared by the benchmarks.
#pragma once

#include <string>

namespace tickdeck {

// Distinct tickers of capital letters: 0 "A", 25 "Z", 26 "AA", …
inline std::string ticker(int i) {
    std::string s;
    int n = i + 1;
    while (n > 0) {
        s += static_cast<char>('A' + (n - 1) % 26);
        n = (n - 1) / 26;
    }
    return s;
}

}  // namespace tickdeck
