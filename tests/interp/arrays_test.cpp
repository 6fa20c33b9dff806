// Associative arrays reached directly: the chain hash, the for-in order
// (chain by chain, newest or most recently found first), deletion during a
// walk, and the index checked against a reference map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_trees.h"

namespace {

Node* str(const std::string& s) {
    return make_str_node(s.data(), s.size(), 0);
}

void set(Node* array, const std::string& key, double value) {
    Node** slot = array_slot(array, key.data(), key.size());
    release_node(*slot);
    *slot = new_number(value, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

bool has(Node* array, const std::string& key) {
    Node* s = str(key);
    bool found = array_has(array, s);
    release_node(s);
    return found;
}

void erase(Node* array, const std::string& key) {
    Node* s = str(key);
    array_delete(array, s);
    release_node(s);
}

std::vector<std::string> walk(Node* array) {
    std::vector<std::string> keys;
    ArrayScan scan;
    array_scan_begin(array, &scan);
    while (Node* k = array_scan_next(&scan)) {
        keys.emplace_back(k->stptr, k->str_len);
        release_node(k);
    }
    array_scan_end(&scan);
    return keys;
}

class ArrayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { set_up_values(); }
};

TEST_F(ArrayTest, HashStringChains) {
    struct {
        const char* text;
        size_t length;
        unsigned chain;
    } cases[] = {{"a", 1, 97},  {"ab", 2, 126}, {"1", 1, 49},
                 {"10", 2, 70}, {"", 0, 0},     {"\x82\xa0", 2, 29}};
    for (const auto& c : cases)
        EXPECT_EQ(hash_string(c.text, c.length), c.chain) << c.text;
    // Long texts fold their top bits back in and still land in 0..126.
    std::string long_text(1000, '\xff');
    EXPECT_LT(hash_string(long_text.data(), long_text.size()), 127u);
}

TEST_F(ArrayTest, WalkGoesChainByChainNewestFirst) {
    Node* a = variable("a");
    // "a" is chain 97, "10" chain 70, "1" chain 49; "q" (113) and "a" differ.
    for (const char* k : {"a", "1", "10", "q"})
        set(a, k, 1);
    EXPECT_EQ(a->type, NT_ARRAY);
    EXPECT_EQ(walk(a), (std::vector<std::string>{"1", "10", "a", "q"}));

    // Keys sharing a chain: newest first, and a found lookup moves to the front.
    std::vector<std::string> same_chain;
    for (int i = 0; same_chain.size() < 3; ++i) {
        std::string k = "k" + std::to_string(i);
        if (hash_string(k.data(), k.size()) == 5) same_chain.push_back(k);
    }
    Node* b = variable("b");
    for (const auto& k : same_chain)
        set(b, k, 1);
    EXPECT_EQ(walk(b), (std::vector<std::string>{same_chain[2], same_chain[1], same_chain[0]}));
    EXPECT_TRUE(has(b, same_chain[0]));
    EXPECT_EQ(walk(b), (std::vector<std::string>{same_chain[0], same_chain[2], same_chain[1]}));
    array_slot(b, same_chain[1].data(), same_chain[1].size());
    EXPECT_EQ(walk(b), (std::vector<std::string>{same_chain[1], same_chain[0], same_chain[2]}));
    // A failed test and a deletion do not reorder.
    EXPECT_FALSE(has(b, "missing"));
    erase(b, "missing");
    EXPECT_EQ(walk(b), (std::vector<std::string>{same_chain[1], same_chain[0], same_chain[2]}));
}

TEST_F(ArrayTest, DeletingDuringAWalkIsSafe) {
    Node* a = variable("a");
    for (int i = 0; i < 200; ++i)
        set(a, std::to_string(i), i);
    ArrayScan scan;
    array_scan_begin(a, &scan);
    std::vector<std::string> seen;
    while (Node* k = array_scan_next(&scan)) {
        std::string key(k->stptr, k->str_len);
        release_node(k);
        seen.push_back(key);
        // Delete the element being visited and one still to come.
        erase(a, key);
        erase(a, std::to_string((std::stoi(key) + 7) % 200));
        // Elements added during the walk are not visited.
        set(a, "new" + key, 0);
    }
    array_scan_end(&scan);
    std::map<std::string, int> counts;
    for (const auto& k : seen)
        ++counts[k];
    for (const auto& [k, n] : counts)
        EXPECT_EQ(n, 1) << k;
    EXPECT_GT(seen.size(), 90u);
    EXPECT_LT(seen.size(), 200u);
    for (const auto& k : seen)
        EXPECT_FALSE(has(a, k));

    // Clearing during a walk ends it.
    array_scan_begin(a, &scan);
    Node* first = array_scan_next(&scan);
    ASSERT_NE(first, nullptr);
    release_node(first);
    array_clear(a);
    EXPECT_EQ(array_scan_next(&scan), nullptr);
    array_scan_end(&scan);
    EXPECT_TRUE(walk(a).empty());
}

TEST_F(ArrayTest, UntypedVariableActsAsEmptyArray) {
    Node* v = variable("v");
    EXPECT_FALSE(has(v, "x"));
    erase(v, "x");
    EXPECT_TRUE(walk(v).empty());
    EXPECT_EQ(v->type, NT_VAR);
}

TEST_F(ArrayTest, SubscriptListsJoinWithSubsep) {
    Node* list = tree(NT_EXPR_LIST, new_number(1, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM),
                      tree(NT_EXPR_LIST, str("b")));
    Value joined = concat_exp(list);
    EXPECT_EQ(std::string(joined->stptr, joined->str_len), "1\034b");

    Node* a = variable("a");
    Node** slot = index_slot(a, list);
    EXPECT_EQ(slot, array_slot(a, "1\034b", 3));
    EXPECT_TRUE(array_has(a, list));
    // The number 1 and the string "1" are one element; "01" is another.
    Node* one = new_number(1, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    EXPECT_EQ(index_slot(a, one), array_slot(a, "1", 1));
    EXPECT_NE(array_slot(a, "01", 2), array_slot(a, "1", 1));
    // A number that is not integral goes through CONVFMT.
    Node* half = new_number(0.5, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    EXPECT_EQ(index_slot(a, half), array_slot(a, "0.5", 3));
}

TEST_F(ArrayTest, IndexAgreesWithAReferenceMap) {
    Node* a = variable("a");
    std::map<std::string, double> reference;
    std::mt19937 rng(12345);
    for (int step = 0; step < 200000; ++step) {
        // Decimal integers (which start at their own value), negative and
        // strided ones, and other texts.
        unsigned n = rng() % 5000;
        std::string key;
        switch (n % 4) {
        case 0:
            key = std::to_string(n);
            break;
        case 1:
            key = "-" + std::to_string(n);
            break;
        case 2:
            key = std::to_string(uint64_t{n} << 20);
            break;
        default:
            key = "k" + std::to_string(n) + std::string(n % 13, 'x');
            break;
        }
        switch (rng() % 4) {
        case 0:
        case 1:
            set(a, key, step);
            reference[key] = step;
            break;
        case 2:
            erase(a, key);
            reference.erase(key);
            break;
        default:
            EXPECT_EQ(has(a, key), reference.count(key) == 1) << key;
            break;
        }
    }
    std::vector<std::string> keys = walk(a);
    EXPECT_EQ(keys.size(), reference.size());
    for (const auto& k : keys) {
        ASSERT_TRUE(reference.count(k)) << k;
        EXPECT_EQ((*array_slot(a, k.data(), k.size()))->num, reference[k]);
    }
    array_clear(a);
    EXPECT_TRUE(walk(a).empty());
    EXPECT_FALSE(has(a, keys.empty() ? "0" : keys[0]));
}

// The elements of subscripts 1, 2, ... (as split and counting loops make
// them), mixed with other subscripts, refills, deletions and lookups: the
// contents, the values of refilled and newly made elements and the for-in
// order agree with a model that stamps every creation and every lookup that
// finds an element.
TEST_F(ArrayTest, CountingSubscriptsAndRefillsAgreeWithAModel) {
    Node* a = variable("a");
    struct Entry {
        std::string value;
        unsigned stamp;
    };
    std::map<std::string, Entry> model;
    unsigned clock = 0;
    std::mt19937 rng(777);
    auto subscript = [&rng]() -> std::string {
        unsigned n = rng() % 60;
        if (n < 45) return std::to_string(n % 40);
        if (n < 50) return "-" + std::to_string(n % 7);
        if (n < 55) return "0" + std::to_string(n % 5);
        return "w" + std::to_string(n);
    };
    auto text_of = [](Node* v) { return std::string(value_string(v)->stptr, v->str_len); };
    for (int step = 0; step < 20000; ++step) {
        std::string key = subscript();
        switch (rng() % 8) {
        case 0:
        case 1: {
            std::string value = "v" + std::to_string(step);
            store_string(array_slot(a, key.data(), key.size()), value.data(), value.size(), 0);
            model[key] = {value, ++clock};
            break;
        }
        case 2: {
            // A lookup that makes a missing element gives it the empty value.
            Node* v = *array_slot(a, key.data(), key.size());
            auto it = model.find(key);
            EXPECT_EQ(text_of(v), it == model.end() ? "" : it->second.value) << key;
            if (it == model.end()) model[key] = {"", 0};
            model[key].stamp = ++clock;
            break;
        }
        case 3: {
            auto it = model.find(key);
            EXPECT_EQ(has(a, key), it != model.end()) << key;
            if (it != model.end()) it->second.stamp = ++clock;
            break;
        }
        case 4:
            erase(a, key);
            model.erase(key);
            break;
        case 5:
        case 6: {
            size_t pieces = rng() % 30;
            uint32_t mark = array_refill_begin(a, pieces);
            model.clear();
            for (size_t n = 1; n <= pieces; ++n) {
                std::string value = "p" + std::to_string(step) + "." + std::to_string(n);
                array_refill_store(a, n, value.data(), value.size(), VF_FROM_INPUT);
                model[std::to_string(n)] = {value, ++clock};
            }
            array_refill_end(a, pieces, mark);
            break;
        }
        default:
            if (rng() % 20 == 0) {
                array_clear(a);
                model.clear();
            }
            break;
        }
        ASSERT_EQ(array_length(a), model.size()) << step;
        if (step % 50) continue;
        std::vector<std::pair<std::string, unsigned>> order(model.size());
        std::transform(model.begin(), model.end(), order.begin(),
                       [](const auto& m) { return std::make_pair(m.first, m.second.stamp); });
        std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
            unsigned cx = hash_string(x.first.data(), x.first.size());
            unsigned cy = hash_string(y.first.data(), y.first.size());
            return cx != cy ? cx < cy : x.second > y.second;
        });
        std::vector<std::string> expected;
        for (const auto& o : order)
            expected.push_back(o.first);
        ASSERT_EQ(walk(a), expected) << step;
        // Reading every value back stamps them all, model and array alike.
        for (const auto& o : order) {
            EXPECT_EQ(text_of(*array_slot(a, o.first.data(), o.first.size())),
                      model[o.first].value);
            model[o.first].stamp = ++clock;
        }
    }
    array_free_table(a);
}

} // namespace
