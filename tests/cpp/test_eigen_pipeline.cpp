// The modal and buckling stage of a calculation: the solved text of a frame
// with modes and three buckling references (run in parallel) is the same,
// byte for byte, on one thread and on all of them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <oneapi/tbb/global_control.h>

#include "pipeline/entry.hpp"

namespace zelk {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZELK_FIXTURES_DIR) + "/analysis/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EigenStage, SameTextOnOneThreadAndOnAll) {
    const std::string text = fixture("eigen_frame.json");
    const std::string all = pipeline::calculate_json_document(text);
    std::string one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = pipeline::calculate_json_document(text);
    }
    ASSERT_NE(all.find("\"buckling_runs\":[{"), std::string::npos);
    ASSERT_NE(all.find("\"modal\":{\"modes\":[{"), std::string::npos);
    EXPECT_TRUE(one == all);
}

}  // namespace
}  // namespace zelk
