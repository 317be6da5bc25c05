// Process priority from the 0..100 scale of "--priority": the scheduler class
// and thread priority of the original scheduler model (PriorityClass and
// ThreadPriority, declared by the process adapter), mapped by that adapter
// onto what this system offers. Stateless; called by both programs' options.
#pragma once

#include "platform/process.h"

namespace zlt {

struct PriorityChoice {
    PriorityClass process_class;
    ThreadPriority thread;
};

// The class and thread priority for a level: step = level * 30 / 100 with the
// level taken as unsigned, so every negative level gives a step above 30 and
// with it normal/normal. 0 -> idle/idle, 50 -> normal/normal (step 15),
// 99 -> real time/highest, 100..103 -> real time/time critical, 104 and above
// -> normal/normal.
[[nodiscard]] PriorityChoice priority_for_level(int level);

// Applies priority_for_level(level) to this process (see platform_set_priority
// for what a request beyond the process's rights does); always returns 0.
int set_priority(int level);

}  // namespace zlt
