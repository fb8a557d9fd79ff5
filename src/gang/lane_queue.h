// LaneQueue: lanes of several samples gathered, in sample order, into full
// gangs of 8. A sample needs a piece of work in only some of its lanes; the
// queue packs those lanes one after another so that the work runs on 8
// entries at a time, whatever lanes and samples they come from.
//
// Structure of arrays: one column per value of an entry, each a float or a
// 32-bit int.
//
// The number of entries is the caller's, kept in a local variable and passed
// in and out: the vector stores into the columns may alias any int member of
// the queue, so a count kept in the object would be stored and reloaded at
// every append, a chain of store forwardings through the whole sample loop.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"

#include <cstdint>
#include <tuple>
#include <utility>

namespace gang {

// An append's value for a column of lane numbers: the lane each entry came
// from, plus `plus` (the same in every entry of the append).
struct LaneNumbers {
    int32_t plus = 0;
};

template <int kCapacity, class... Columns> class LaneQueue {
    static_assert(kCapacity % kLanes == 0, "gangs are read at multiples of 8");

public:
    // Appends the lanes whose bits are set in `on` (below 256), in lane
    // order, after the first `size` entries; returns the new size. One value
    // per column: a gang (its lanes on in `on` are taken), a scalar (the same
    // in every entry appended) or LaneNumbers. An append writes 8 entries from `size` on, so size + 8
    // must not pass the capacity; what lies past the new size is no entry.
    template <class... Values> GANG_INLINE int append(int size, uint32_t on, const Values&... values) {
        static_assert(sizeof...(Values) == sizeof...(Columns), "one value per column");
        const IntGang order = packedLaneIndices(on);
        appendColumns(size, order, std::index_sequence_for<Values...>{}, values...);
        return size + detail::kCountTable[on];
    }

    // The 8 entries of column C from `at` (a multiple of 8) on.
    template <int C> GANG_INLINE auto gang(int at) const { return load(&std::get<C>(columns_).v[at]); }

    // Sets the 8 entries from `size` on to 0, so that a gang read that
    // starts below `size` (a short gang, or dropBefore) reads no unset
    // entry; size + 8 must not pass the capacity.
    GANG_INLINE void padAfter(int size) {
        std::apply([size](auto&... column) { (zero(&column.v[size]), ...); }, columns_);
    }

    // Moves the (fewer than 8) entries from `at` on to the front.
    GANG_INLINE void dropBefore(int at) {
        std::apply([at](auto&... column) { (store(column.v, loadUnaligned(&column.v[at])), ...); }, columns_);
    }

private:
    template <class T> struct Column {
        // Not zeroed: a queue of a thousand entries would cost each call a
        // memset. Entries past the size are set by padAfter where they are
        // read. (A constructor of its own, since the tuple value-initialises
        // its elements, which would zero them.)
        Column() {}
        alignas(32) T v[kCapacity];
    };

    template <size_t... C, class... Values>
    GANG_INLINE void appendColumns(int size, IntGang order, std::index_sequence<C...>, const Values&... values) {
        (put(&std::get<C>(columns_).v[size], order, values), ...);
    }
    GANG_INLINE static void zero(float* at) { storeUnaligned(at, FloatGang(0.0f)); }
    GANG_INLINE static void zero(int32_t* at) { storeUnaligned(at, IntGang(0)); }
    GANG_INLINE static void put(float* at, IntGang order, FloatGang v) { storeUnaligned(at, permute(v, order)); }
    GANG_INLINE static void put(int32_t* at, IntGang order, IntGang v) { storeUnaligned(at, permute(v, order)); }
    GANG_INLINE static void put(float* at, IntGang, float v) { storeUnaligned(at, FloatGang(v)); }
    GANG_INLINE static void put(int32_t* at, IntGang, int32_t v) { storeUnaligned(at, IntGang(v)); }
    GANG_INLINE static void put(int32_t* at, IntGang order, LaneNumbers v) {
        storeUnaligned(at, order + IntGang(v.plus));
    }

    std::tuple<Column<Columns>...> columns_;
};

}  // namespace gang
