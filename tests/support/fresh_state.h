// Runs a reset before every test of a test program, so that each test
// starts from the state of a new process whatever ran before it, in any
// order. A test program registers its reset once, at static
// initialisation: `const bool fresh = register_fresh_state(reset);`.
#pragma once

#include <gtest/gtest.h>

class fresh_state_listener : public ::testing::EmptyTestEventListener {
public:
    explicit fresh_state_listener(void (*reset)()) : reset_(reset) {}
    void OnTestStart(const ::testing::TestInfo&) override { reset_(); }

private:
    void (*reset_)();
};

inline bool register_fresh_state(void (*reset)()) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_state_listener(reset));
    return true;
}
