// The generated tables of Unicode's simple case mappings (case_tables.cpp,
// written by gen_case_tables.py).  Internal to mbchar.
#pragma once

#include <cstddef>
#include <cstdint>

struct CasePair {
    uint32_t code;
    uint32_t mapped;
};

extern const CasePair upper_case_pairs[];
extern const size_t upper_case_pair_count;
extern const CasePair lower_case_pairs[];
extern const size_t lower_case_pair_count;
