// rand and srand, and the additive-feedback generator behind them (the BSD
// random family), kept in a 256-byte state array owned by the interpreter.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "builtins/arguments.h"
#include "builtins/builtins.h"

namespace {

constexpr int type_degree[5] = {0, 7, 15, 31, 63};
constexpr int type_separation[5] = {0, 3, 1, 3, 1};
constexpr int type_count = 5;

constexpr int32_t next_linear(int32_t x) {
    return static_cast<int32_t>(1103515245u * static_cast<uint32_t>(x) + 12345u);
}

using Position = RandomState::Position;

// One step of the additive generator over state words w (degree > 0).
constexpr int32_t additive_step(int32_t* w, Position& p) {
    uint32_t sum = static_cast<uint32_t>(w[p.front]) + static_cast<uint32_t>(w[p.rear]);
    w[p.front] = static_cast<int32_t>(sum);
    if (++p.front >= p.degree) {
        p.front = 0;
        ++p.rear;
    } else if (++p.rear >= p.degree) {
        p.rear = 0;
    }
    return static_cast<int32_t>((sum >> 1) & 0x7fffffff);
}

// Fills the state words w from seed and runs the generator in.
constexpr void seed_words(int32_t* w, Position& p, uint16_t seed) {
    w[0] = seed;
    if (p.type == 0) return;
    for (int i = 1; i < p.degree; ++i)
        w[i] = next_linear(w[i - 1]);
    p.front = p.separation;
    p.rear = 0;
    for (int i = 0; i < 10 * p.degree; ++i)
        additive_step(w, p);
}

// The array in use before the first initstate: 128 bytes of type 3, seeded
// with 1, as the family starts out.
struct StartArray {
    int32_t words[32];
};
constexpr StartArray seeded_start_array() {
    StartArray a{};
    Position p{3, type_degree[3], type_separation[3], 0, 0};
    seed_words(a.words + 1, p, 1);
    a.words[0] = 5 * p.rear + p.type;
    return a;
}
constexpr StartArray start_array = seeded_start_array();

// The generator of this run, set up as the family starts out on first use.
RandomState& generator() {
    RandomState& r = runtime().random;
    if (!r.current) {
        memcpy(r.start_array, start_array.words, sizeof r.start_array);
        r.current = r.start_array;
    }
    return r;
}

inline int32_t* state_words() {
    return generator().current + 1;
}

void save_position() {
    RandomState& r = generator();
    r.current[0] = r.pos.type == 0 ? 0 : 5 * r.pos.rear + r.pos.type;
}

void set_type(int type) {
    Position& pos = generator().pos;
    pos.type = type;
    pos.degree = type_degree[type];
    pos.separation = type_separation[type];
}

// The 16 low bits reach srandom; srand keeps and returns all 32.
int32_t to_int32(int64_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}

} // namespace

namespace bsd_random {

void srandom(uint16_t seed) {
    seed_words(state_words(), generator().pos, seed);
}

int32_t* initstate(uint16_t seed, int32_t* array, size_t bytes) {
    if (bytes < 8) {
        fprintf(stderr, "initstate: not enough state (%d bytes) with which to do jack; ignored.\n",
                static_cast<int>(bytes));
        return nullptr;
    }
    int32_t* old = generator().current;
    save_position();
    set_type(bytes < 32 ? 0 : bytes < 64 ? 1 : bytes < 128 ? 2 : bytes < 256 ? 3 : 4);
    generator().current = array;
    srandom(seed);
    save_position();
    return old;
}

int32_t* setstate(int32_t* array) {
    int32_t* old = generator().current;
    save_position();
    int32_t info = array[0];
    int type = info % type_count;
    int rear = info / type_count;
    if (type < 0 || type >= type_count)
        fputs("setstate: state info has been munged; not changed.\n", stderr);
    else
        set_type(type);
    generator().current = array;
    Position& pos = generator().pos;
    if (pos.type > 0) {
        // A munged word must not move the positions outside the state.
        pos.rear = ((rear % pos.degree) + pos.degree) % pos.degree;
        pos.front = (pos.rear + pos.separation) % pos.degree;
    }
    return old;
}

int32_t random() {
    int32_t* w = state_words();
    if (generator().pos.type == 0) {
        w[0] = next_linear(w[0]) & 0x7fffffff;
        return w[0];
    }
    return additive_step(w, generator().pos);
}

} // namespace bsd_random

Node* do_rand(const BuiltinArgs&) {
    if (generator().first_use) {
        bsd_random::initstate(1, generator().rand_state, sizeof(RandomState::rand_state));
        bsd_random::srandom(1);
        generator().first_use = false;
    }
    return temp_number(bsd_random::random() * 4.656612875245797e-10);
}

Node* do_srand(const BuiltinArgs& args) {
    double previous = generator().saved_seed;
    if (generator().first_use)
        bsd_random::initstate(1, generator().rand_state, sizeof(RandomState::rand_state));
    else
        bsd_random::setstate(generator().rand_state);
    if (has_arg(args, 0))
        generator().saved_seed = to_int32(truncate_position(number_arg(args, 0)));
    else
        generator().saved_seed = to_int32(static_cast<int64_t>(time(nullptr)));
    bsd_random::srandom(static_cast<uint16_t>(generator().saved_seed & 0xffff));
    generator().first_use = false;
    return temp_number(previous);
}
