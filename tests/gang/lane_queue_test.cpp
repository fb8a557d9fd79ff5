// The lane queue alone (gang/lane_queue.h): scripts of appends, paddings
// and drops, each step checked entry by entry against a plain list of what
// the queue should hold, in every kind of column.
#include "gang/lane_queue.h"
#include "support/lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using gang::FloatGang;
using gang::IntGang;

// One column of each kind an append takes: a float gang, an int gang, a
// float and an int the same in every entry, and lane numbers.
enum Column { kFloatGang, kIntGang, kFloat, kInt, kLane };
constexpr int kCapacity = 1056;  // every mask once (1024 entries), plus a gang
using Queue = gang::LaneQueue<kCapacity, float, int32_t, float, int32_t, int32_t>;

struct Entry {
    float floatGang;
    int32_t intGang;
    float scalar;
    int32_t scalarInt;
    int32_t lane;
};

// The values of append number k: every lane's own, so that each entry
// shows where it came from.
float floatOf(int k, int lane) { return static_cast<float>(k) + static_cast<float>(lane) / 8.0f; }
int32_t intOf(int k, int lane) { return 1000 * k + lane; }

struct Step {
    enum Kind { kAppend, kPad, kDrop } kind;
    uint32_t value;  // the mask of an append, the place of a drop
};
Step append(uint32_t on) { return {Step::kAppend, on}; }
Step pad() { return {Step::kPad, 0}; }
Step drop(uint32_t at) { return {Step::kDrop, at}; }

struct Script {
    std::string name;
    std::vector<Step> steps;
};

std::vector<Script> scripts() {
    std::vector<Script> all;
    Script every{"every mask in turn", {}};
    for (uint32_t on = 0; on < 256; ++on) every.steps.push_back(append(on));
    every.steps.push_back(pad());
    all.push_back(every);
    all.push_back({"single lanes from the last to the first",
                   {append(0x80), append(0x40), append(0x20), append(0x10), append(0x08), append(0x04), append(0x02),
                    append(0x01), append(0x80), pad()}});
    all.push_back({"empty appends add nothing", {append(0x00), append(0x5A), append(0x00), append(0x00), pad()}});
    all.push_back({"a short gang padded", {append(0x83), pad()}});
    // As the estimator's chunks end: the whole gangs evaluated, the rest to the front.
    all.push_back(
        {"drop moves the rest to the front, in order",
         {append(0xFF), append(0x0F), append(0x01), pad(), drop(8), append(0xF0), append(0x3C), pad(), drop(8)}});
    all.push_back({"drop of 7 left", {append(0xFF), append(0xFF), append(0x7F), pad(), drop(16), pad()}});
    all.push_back({"drop of every entry", {append(0xFF), append(0xFF), pad(), drop(16), append(0x11), pad()}});
    all.push_back({"drop at 0 keeps what there is", {append(0x15), pad(), drop(0), append(0xE0), pad()}});
    return all;
}

// Entry `at` of column C, read through the gang that holds it.
template <int C> auto entryOf(const Queue& q, int at) {
    const int base = at - at % gang::kLanes;
    return gang_test::lanesOf(q.gang<C>(base))[at - base];
}

// Every entry below `size` is the model's.
void expectEntries(const Queue& q, const std::vector<Entry>& model, const std::string& where) {
    for (size_t e = 0; e < model.size(); ++e) {
        const int at = static_cast<int>(e);
        const Entry& m = model[e];
        EXPECT_EQ(entryOf<kFloatGang>(q, at), m.floatGang) << where << ", entry " << e;
        EXPECT_EQ(entryOf<kIntGang>(q, at), m.intGang) << where << ", entry " << e;
        EXPECT_EQ(entryOf<kFloat>(q, at), m.scalar) << where << ", entry " << e;
        EXPECT_EQ(entryOf<kInt>(q, at), m.scalarInt) << where << ", entry " << e;
        EXPECT_EQ(entryOf<kLane>(q, at), m.lane) << where << ", entry " << e;
    }
}

// After padAfter(size): the gangs that hold entries read them, and 0 past
// the size, in every column.
void expectPadded(const Queue& q, const std::vector<Entry>& model, const std::string& where) {
    const int size = static_cast<int>(model.size());
    for (int at = 0; at < size + 1; at += gang::kLanes) {
        const auto f = gang_test::lanesOf(q.gang<kFloatGang>(at));
        const auto i = gang_test::lanesOf(q.gang<kIntGang>(at));
        const auto sf = gang_test::lanesOf(q.gang<kFloat>(at));
        const auto si = gang_test::lanesOf(q.gang<kInt>(at));
        const auto ln = gang_test::lanesOf(q.gang<kLane>(at));
        for (int l = 0; l < gang::kLanes; ++l) {
            const size_t k = static_cast<size_t>(l);
            const int e = at + l;
            const bool held = e < size;
            const Entry m = held ? model[static_cast<size_t>(e)] : Entry{0.0f, 0, 0.0f, 0, 0};
            const std::string what =
                where + ", gang at " + std::to_string(at) + ", lane " + std::to_string(l) + (held ? "" : " (padding)");
            EXPECT_EQ(f[k], m.floatGang) << what;
            EXPECT_EQ(i[k], m.intGang) << what;
            EXPECT_EQ(sf[k], m.scalar) << what;
            EXPECT_EQ(si[k], m.scalarInt) << what;
            EXPECT_EQ(ln[k], m.lane) << what;
        }
    }
}

}  // namespace

TEST(LaneQueue, AppendPadAndDropKeepTheEntriesInOrder) {
    for (const Script& script : scripts()) {
        Queue q;
        std::vector<Entry> model;
        int size = 0;
        int appends = 0;
        for (size_t s = 0; s < script.steps.size(); ++s) {
            const Step& step = script.steps[s];
            const std::string where = script.name + ", step " + std::to_string(s);
            switch (step.kind) {
            case Step::kAppend: {
                const int k = appends++;
                gang_test::Lanes f;
                std::array<int, gang::kLanes> i;
                for (int l = 0; l < gang::kLanes; ++l) {
                    f[static_cast<size_t>(l)] = floatOf(k, l);
                    i[static_cast<size_t>(l)] = intOf(k, l);
                }
                size = q.append(size, step.value, gang_test::gangOf(f), gang_test::gangOf(i), -static_cast<float>(k),
                                int32_t{7 * k}, gang::LaneNumbers{8 * k});
                // The lanes on, in lane order.
                for (int l = 0; l < gang::kLanes; ++l) {
                    if ((step.value >> l) & 1u)
                        model.push_back({floatOf(k, l), intOf(k, l), -static_cast<float>(k), 7 * k, l + 8 * k});
                }
                ASSERT_EQ(size, static_cast<int>(model.size())) << where << ": append of " << step.value;
                break;
            }
            case Step::kPad:
                q.padAfter(size);
                expectPadded(q, model, where);
                break;
            case Step::kDrop:
                ASSERT_EQ(step.value % gang::kLanes, 0u) << where;
                ASSERT_LT(size - static_cast<int>(step.value), gang::kLanes) << where;
                q.dropBefore(static_cast<int>(step.value));
                model.erase(model.begin(), model.begin() + step.value);
                size = static_cast<int>(model.size());
                break;
            }
            expectEntries(q, model, where);
        }
    }
}
