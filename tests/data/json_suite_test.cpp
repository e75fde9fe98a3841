// The public JSON parsing test suite, each text carried as the value of an ignored key of an
// otherwise valid update: a text every parser must accept leaves the message valid, a text every
// parser must refuse makes it invalid, and the texts where parsers differ must not crash it.
#include "data/message.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

namespace fs = std::filesystem;

const std::string row =
    R"({"sym":"NEW","last":1,"vol":2,"hod":3,"hodc":4,"dvol":5,"tc":6,"vpm":7})";

// Every y_ text is applied and every n_ text refused, wrapped as they are: none of them nests
// deep enough to reach the depth limit. Of the i_ texts, these have an outcome our own rules
// decide; the rest (lone surrogate escapes, other encodings) are up to the reader.
const std::map<std::string, bool> decided_outcomes = {
    {"i_number_too_big_pos_int.json", true},        // an integer beyond 64 bits is a valid real
    {"i_number_very_big_negative_int.json", true},  // likewise, below -2^63
    {"i_number_real_underflow.json", true},         // a real too small for a double is 0
    {"i_number_real_pos_overflow.json", false},     // too large for a double
    {"i_number_huge_exp.json", false},              // too large for a double
    {"i_structure_500_nested_arrays.json", false},  // deeper than 128 levels
    {"i_string_invalid_utf-8.json", false},         // the text must be UTF-8
    {"i_structure_UTF-8_BOM_empty_object.json", false},  // nothing but the value and whitespace
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(JsonSuite, EveryFileHasItsOutcome) {
    const fs::path dir = fs::path(TICKDECK_JSON_SUITE_DIR) / "test_parsing";
    ASSERT_TRUE(fs::is_directory(dir)) << "the JSON test suite is missing: " << dir
                                       << " (it lies beside the repository, in shared/testdata)";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 300u) << "the JSON test suite in " << dir << " is incomplete";

    std::size_t decided = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const std::string text =
            "{\"type\":\"update\",\"x\":" + read_file(file) + ",\"symbols\":[" + row + "]}";
        SharedApp shared(50);
        apply_ws_message(shared, text);
        const bool applied = shared.app.rows.contains("NEW");
        EXPECT_EQ(parse_ws_message(text).has_value(), applied) << name;
        if (name[0] == 'i') {
            // Either way, as long as nothing breaks, unless our rules decide.
            if (auto it = decided_outcomes.find(name); it != decided_outcomes.end()) {
                ++decided;
                EXPECT_EQ(applied, it->second) << name;
            }
            continue;
        }
        EXPECT_EQ(applied, name[0] == 'y') << name;
    }
    EXPECT_EQ(decided, decided_outcomes.size()) << "a decided file is missing from the suite";
}

}  // namespace
}  // namespace tickdeck
