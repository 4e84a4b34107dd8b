// The modal and buckling stage of a calculation: the solved text of a frame
// with modes and three buckling references (run in parallel) is the same,
// byte for byte, on one thread and on all of them; so is the seismic stage
// of a building frame (members recovered and values combined in parallel).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <oneapi/tbb/global_control.h>

#include "model_builder.hpp"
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

TEST(SeismicStage, SameTextOnOneThreadAndOnAll) {
    test_support::ModelBuilder b;
    b.material(1, 2.1e11, 8.1e10, 7850.0);
    b.section(1, 5.4e-3, 8.0e-5, 6.0e-5, 2.0e-7);
    b.support(1, "FFFFFF");
    b.building_frame(5, 4, 4, 6.0, 3.5, 1, 1, 1);
    b.nodal_load(1, 140, 2.0e4, {0.0, -1.0, 0.0});  // a roof node
    document::SeismicAnalysisSettings s;
    s.method = document::SeismicMethod::Both;
    s.num_modes = 8;
    s.directions = std::vector{document::SeismicDirection::X, document::SeismicDirection::Z};
    s.mass_sources = {{1, 0.3}};
    s.spectrum_x.value = document::ResponseSpectrum::EurocodeParametric{2.5, document::GroundType::C,
                                                                        document::SpectrumType::Type1, 3.9, 0.2};
    b.z.analysis.seismic = s;
    const std::string text = b.text();
    const std::string all = pipeline::calculate_json_document(text);
    std::string one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = pipeline::calculate_json_document(text);
    }
    ASSERT_NE(all.find("\"Seismic MRSA combined\""), std::string::npos);
    ASSERT_NE(all.find("\"Seismic lateral combined\""), std::string::npos);
    EXPECT_TRUE(one == all);
}

}  // namespace
}  // namespace zelk
