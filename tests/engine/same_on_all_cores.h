// The same launches on one thread and on all cores. onOneAndAllCores runs a piece of work (set
// up, launch, read back) once with one worker and once with every processor, with every launch
// of more than one block shared out on the worker pool, and returns both results; the checks
// below compare them: bit for bit where the kernels are order-free, as sorted sets where atomics
// decide the order of the results, and element by element to a tolerance where atomics decide
// the order of float additions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/cuda/pfx_cuda.h"

namespace same_on_all_cores {

// {result with one worker, result with all}. At least two workers run the second pass, so that
// a machine with one processor still shares the blocks out.
template <class Produce>
auto onOneAndAllCores(Produce&& produce) {
    const int previous = pfxWorkerCount();
    pfxSetWorkerCount(1);
    auto one = produce();
    pfxSetWorkerCount(std::max(2, pfxAvailableProcessors()));
#if !defined(PFX_CUDA)  // the card has no pool and no inline threshold (GPU build: compiled only)
    pfx_launch::setInlineThresholdForTest(0);
#endif
    auto all = produce();
#if !defined(PFX_CUDA)
    pfx_launch::setInlineThresholdForTest(-1);
#endif
    pfxSetWorkerCount(previous);
    return std::make_pair(std::move(one), std::move(all));
}

// Equal bytes, element by element.
template <class T>
::testing::AssertionResult bitIdentical(const std::vector<T>& one, const std::vector<T>& all) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (one.size() != all.size())
        return ::testing::AssertionFailure()
               << "sizes differ: " << one.size() << " on one core, " << all.size() << " on all";
    for (size_t i = 0; i < one.size(); ++i)
        if (std::memcmp(&one[i], &all[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure() << "element " << i << " of " << one.size() << " differs";
    return ::testing::AssertionSuccess();
}

// The same elements in any order (compared as bytes).
template <class T>
::testing::AssertionResult sameSet(std::vector<T> one, std::vector<T> all) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto less = [](const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) < 0; };
    std::sort(one.begin(), one.end(), less);
    std::sort(all.begin(), all.end(), less);
    return bitIdentical(one, all);
}

// |one[i] - all[i]| <= rel * |one[i]| + abs for every element (NaN only against NaN).
inline ::testing::AssertionResult closeElements(const std::vector<float>& one, const std::vector<float>& all,
                                                double rel, double abs) {
    if (one.size() != all.size())
        return ::testing::AssertionFailure()
               << "sizes differ: " << one.size() << " on one core, " << all.size() << " on all";
    for (size_t i = 0; i < one.size(); ++i) {
        const double a = one[i], b = all[i];
        if (std::isnan(a) || std::isnan(b)) {
            if (std::isnan(a) && std::isnan(b)) continue;
        } else if (std::fabs(a - b) <= rel * std::fabs(a) + abs) {
            continue;
        }
        return ::testing::AssertionFailure()
               << "element " << i << ": " << a << " on one core, " << b << " on all";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace same_on_all_cores
