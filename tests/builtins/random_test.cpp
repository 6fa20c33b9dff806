// The additive-feedback generator of rand() and srand(), checked against the
// recurrence it implements written out as a plain sequence.  The generator
// writes into the array it leaves, so the arrays here outlive the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "builtins/builtins.h"
#include "test_support.h"
#include "values/values.h"

namespace {

// Outputs of the degree-63, separation-1 generator seeded with seed: the
// state words come from the linear step, then every sum is the word read at
// the front (the sum 63 steps back, or an initial word) plus the last sum,
// and the first 630 results are discarded.
std::vector<int32_t> expected_type4(uint16_t seed, size_t count) {
    uint32_t w[63];
    w[0] = seed;
    for (int i = 1; i < 63; ++i)
        w[i] = 1103515245u * w[i - 1] + 12345u;
    std::vector<uint32_t> sums;
    std::vector<int32_t> out;
    uint32_t last = w[0];
    for (size_t n = 0; out.size() < count; ++n) {
        uint32_t front = n < 63 ? w[(n + 1) % 63] : sums[n - 63];
        last = front + last;
        sums.push_back(last);
        if (n >= 630) out.push_back(static_cast<int32_t>((last >> 1) & 0x7fffffff));
    }
    return out;
}

CallArgs number_list(double x) {
    return CallArgs{new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM)};
}

double call(BuiltinRoutine routine, CallArgs args) {
    Node* r = routine(args);
    double x = r->num;
    release_node(r);
    return x;
}

TEST(RandomGenerator, FullStateFollowsTheAdditiveRecurrence) {
    FreshRuntime context;
    for (uint16_t seed : {1, 7, 65535}) {
        static int32_t state[64];
        bsd_random::initstate(seed, state, sizeof state);
        std::vector<int32_t> want = expected_type4(seed, 200);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bsd_random::random(), want[i]) << "seed " << seed << " #" << i;
    }
}

TEST(RandomGenerator, SmallStateIsTheLinearGenerator) {
    FreshRuntime context;
    static int32_t state[4];
    bsd_random::initstate(42, state, 16);
    uint32_t x = 42;
    for (int i = 0; i < 20; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffff;
        ASSERT_EQ(bsd_random::random(), static_cast<int32_t>(x));
    }
}

TEST(RandomGenerator, SetstateResumesEachArray) {
    FreshRuntime context;
    static int32_t a[64], b[32];
    bsd_random::initstate(3, a, sizeof a);
    int32_t a1 = bsd_random::random();
    bsd_random::initstate(4, b, sizeof b);
    int32_t b1 = bsd_random::random();
    EXPECT_EQ(bsd_random::setstate(a), b);
    int32_t a2 = bsd_random::random();
    bsd_random::setstate(b);
    int32_t b2 = bsd_random::random();

    static int32_t fresh[64];
    bsd_random::initstate(3, fresh, sizeof fresh);
    EXPECT_EQ(bsd_random::random(), a1);
    EXPECT_EQ(bsd_random::random(), a2);
    bsd_random::initstate(4, fresh, sizeof b);
    EXPECT_EQ(bsd_random::random(), b1);
    EXPECT_EQ(bsd_random::random(), b2);
}

TEST(RandomGenerator, RefusesTinyAndMungedStates) {
    FreshRuntime context;
    static int32_t tiny[1];
    testing::internal::CaptureStderr();
    EXPECT_EQ(bsd_random::initstate(1, tiny, 4), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "initstate: not enough state (4 bytes) with which to do jack; ignored.\n");

    static int32_t good[64], munged[64] = {-1};
    bsd_random::initstate(9, good, sizeof good);
    testing::internal::CaptureStderr();
    bsd_random::setstate(munged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "setstate: state info has been munged; not changed.\n");
    bsd_random::random(); // the positions stay inside the state
}

TEST(RandBuiltin, SequenceWithoutSrandIsSeedOne) {
    FreshRuntime context;
    std::vector<int32_t> want = expected_type4(1, 5);
    for (int32_t w : want)
        EXPECT_DOUBLE_EQ(call(do_rand, CallArgs{}), w * 4.656612875245797e-10);
}

TEST(RandBuiltin, SrandKeepsAllBitsButSeedsWithSixteen) {
    FreshRuntime context;
    call(do_srand, number_list(5));
    double a = call(do_rand, CallArgs{});
    EXPECT_EQ(call(do_srand, number_list(5)), 5);
    EXPECT_EQ(call(do_rand, CallArgs{}), a);

    call(do_srand, number_list(7));
    double seven = call(do_rand, CallArgs{});
    EXPECT_EQ(call(do_srand, number_list(65536 + 7)), 7);
    EXPECT_EQ(call(do_rand, CallArgs{}), seven);
    EXPECT_EQ(call(do_srand, number_list(-3.9)), 65543);
    EXPECT_EQ(call(do_srand, CallArgs{}), -3);
    for (int i = 0; i < 1000; ++i) {
        double r = call(do_rand, CallArgs{});
        ASSERT_TRUE(r >= 0 && r <= 1);
    }
}

} // namespace
