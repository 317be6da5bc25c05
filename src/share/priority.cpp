// Level to scheduler class and thread priority: the level is cut into 31
// steps of 100/30, two or more steps per row of the table below.
#include "share/priority.h"

#include <cstdint>

namespace zlt {

namespace {

using P = PriorityClass;
using T = ThreadPriority;

// Indexed by step 0..30.
// clang-format off
constexpr PriorityChoice STEP_TABLE[31] = {
    {P::idle, T::idle},           {P::idle, T::idle},           // 0, 1
    {P::idle, T::lowest},         {P::idle, T::lowest},         // 2, 3
    {P::idle, T::below_normal},   {P::idle, T::below_normal},   // 4, 5
    {P::idle, T::normal},         {P::idle, T::normal},         // 6, 7
    {P::idle, T::above_normal},   {P::idle, T::above_normal},   // 8, 9
    {P::idle, T::highest},        {P::idle, T::highest},        // 10, 11
    {P::normal, T::lowest},       {P::normal, T::lowest},       // 12, 13
    {P::normal, T::below_normal},                               // 14
    {P::normal, T::normal},                                     // 15
    {P::normal, T::above_normal},                               // 16
    {P::normal, T::highest},                                    // 17
    {P::high, T::lowest},                                       // 18
    {P::high, T::below_normal},                                 // 19
    {P::high, T::normal},                                       // 20
    {P::high, T::above_normal},                                 // 21
    {P::high, T::highest},                                      // 22
    {P::high, T::time_critical},                                // 23
    {P::real_time, T::idle},                                    // 24
    {P::real_time, T::lowest},                                  // 25
    {P::real_time, T::below_normal},                            // 26
    {P::real_time, T::normal},                                  // 27
    {P::real_time, T::above_normal},                            // 28
    {P::real_time, T::highest},                                 // 29
    {P::real_time, T::time_critical},                           // 30
};
// clang-format on

}  // namespace

PriorityChoice priority_for_level(int level) {
    // WATCHOUT: in 32 bits, level * 30 wraps for levels beyond +-143 million
    // and could land back in 0..30; 64 bits keep every negative level (and
    // every level above 103) past the table.
    const uint64_t step = uint64_t{static_cast<uint32_t>(level)} * 30u / 100u;
    if (step > 30) return {P::normal, T::normal};
    return STEP_TABLE[step];
}

int set_priority(int level) {
    const PriorityChoice choice = priority_for_level(level);
    platform_set_priority(choice.process_class, choice.thread);
    return 0;
}

}  // namespace zlt
