// Process priority from the 0..100 scale of "--priority": the scheduler class
// and thread priority of the original scheduler model, mapped by the platform
// adapter onto what this system offers.
#pragma once

enum class PriorityClass : int { idle, normal, high, real_time };
enum class ThreadPriority : int { idle, lowest, below_normal, normal, above_normal, highest, time_critical };

struct PriorityChoice {
    PriorityClass process_class;
    ThreadPriority thread;
};

// The class and thread priority for a level (step = level * 30 / 100 in
// unsigned arithmetic, so negative levels give normal/normal).
[[nodiscard]] PriorityChoice priority_for_level(int level);

// Applies priority_for_level(level) to this process; always returns 0.
int set_priority(int level);
