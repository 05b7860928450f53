// qz predict on saved models and on DATA files as pandas writes them: the
// digits of its values, the model's column names and labels, the header.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

using qz_faults::outcome;

outcome qz(const temp_dir& dir, const std::vector<std::string>& args) { return qz_faults::run_qz(dir, args); }

std::string shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// One domain column of 4 levels (bits 00 10 11 01) and one codomain column
// of 3 levels (00 10 11); the trees give level 2 for x at levels 1 and 2,
// level 0 for levels 0 and 3.
std::string codes(const std::string& domain_range, const std::string& codomain_range) {
    return "vectors=4, width=2, range=" + domain_range + "\n00\n10\n11\n01\n" + "vectors=3, width=2, range=" +
           codomain_range + "\n00\n10\n11\n";
}
const std::string trees = "0 ;\n0 !0 |;\n0 !0 |;\n0 !0 |;\n0 !0 &;\n1 ;\n";
const std::string model_script =
    "function domain dimension = 1\n  load coding from \"codes\"\ntree\n  vote = 3\n  load tree from \"trees\"\n";

class Predict : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!std::filesystem::exists(qz_faults::qz_path)) GTEST_SKIP() << "qz is not built: " << qz_faults::qz_path;
    }
    void model(const std::string& code_text) {
        write_file(dir.file("codes"), code_text);
        write_file(dir.file("trees"), trees);
        write_file(dir.file("model.qz"), model_script);
    }
};

// Values keep every digit their float or double has, in the shorter of the
// two notations: a small value is not rounded to six decimals, a large one
// gains no decimals, and each computed value reads back as the double the
// trees' level gives.
TEST_F(Predict, ValuesAreWrittenWithTheDigitsThatReadBackAsThem) {
    model(codes("0,123456789", "5.865e-07,1.173e-06"));
    write_file(dir.file("data.csv"), "5.865e-07\n123456789\n50000000\n0.1\n");
    outcome o = qz(dir, {"predict", "model.qz", "data.csv", "out.csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const double low = static_cast<double>(5.865e-07f);
    const float step = static_cast<float>((static_cast<double>(1.173e-06f) - low) / 2);
    const std::string level0 = shortest(low), level2 = shortest(low + 2 * static_cast<double>(step));
    EXPECT_EQ(read_file(dir.file("out.csv")), "x1,y1,y1_level\n"
                                              "5.865e-07," + level0 + ",0\n"
                                              "123456792," + level0 + ",0\n"
                                              "5e+07," + level2 + ",2\n"
                                              "0.1," + level0 + ",0\n");
    EXPECT_EQ(std::stod(level0), low);
}

}  // namespace
