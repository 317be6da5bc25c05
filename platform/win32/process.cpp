// Process adapter for Windows: the scheduler's own priority classes and
// thread priorities, Sleep and the performance counter. (The nice-value mapping of
// the POSIX adapter has no meaning here and is not provided.)
#include "platform/process.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace zlt {

namespace {

// The noted interrupt's signal number, and an event that ends the waits of
// platform_sleep_ms when it comes.
std::atomic<int> g_interrupt{0};
HANDLE g_interrupt_event = nullptr;
std::atomic<void (*)()> g_abrupt_end_hook{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    int signal_number = 0;
    switch (event) {
        case CTRL_C_EVENT:
            signal_number = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
            signal_number = SIGBREAK;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal_number = SIGTERM;
            break;
        default:
            return FALSE;
    }
    int none = 0;
    // The second one goes on to the system's handler, which ends the process.
    if (!g_interrupt.compare_exchange_strong(none, signal_number)) {
        void (*hook)() = g_abrupt_end_hook.load();
        if (hook != nullptr) hook();
        return FALSE;
    }
    if (g_interrupt_event != nullptr) SetEvent(g_interrupt_event);
    if (signal_number == SIGTERM) {
        // The system ends the process when this returns (at the latest after
        // 5 seconds): give the program the time to finish its files.
        Sleep(4500);
    }
    return TRUE;
}

constexpr DWORD CLASSES[4] = {IDLE_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS, HIGH_PRIORITY_CLASS,
                              REALTIME_PRIORITY_CLASS};
constexpr int THREAD_PRIORITIES[7] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                      THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                      THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                      THREAD_PRIORITY_TIME_CRITICAL};

constexpr int CLASS_BASE[4] = {4, 8, 13, 24};
constexpr int THREAD_OFFSET[7] = {0, -2, -1, 0, 1, 2, 0};

}  // namespace

int platform_base_priority(PriorityClass process_class, ThreadPriority thread) {
    const int c = static_cast<int>(process_class);
    const int t = static_cast<int>(thread);
    if (c < 0 || c > 3 || t < 0 || t > 6) return 8;
    const bool real_time = process_class == PriorityClass::real_time;
    if (thread == ThreadPriority::idle) return real_time ? 16 : 1;
    if (thread == ThreadPriority::time_critical) return real_time ? 31 : 15;
    return CLASS_BASE[c] + THREAD_OFFSET[t];
}

void platform_set_priority(PriorityClass process_class, ThreadPriority thread) {
    const int c = static_cast<int>(process_class);
    const int t = static_cast<int>(thread);
    if (c < 0 || c > 3 || t < 0 || t > 6) return;
    // Without the privilege for the real-time class the system gives the
    // high class instead; failures change nothing and are not reported.
    (void)SetPriorityClass(GetCurrentProcess(), CLASSES[c]);
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITIES[t]);
}

void platform_sleep_ms(int ms) {
    if (ms <= 0) return;
    if (g_interrupt_event == nullptr) {
        Sleep(static_cast<DWORD>(ms));
        return;
    }
    if (g_interrupt.load() != 0) return;
    (void)WaitForSingleObject(g_interrupt_event, static_cast<DWORD>(ms));
}

// The console's events stand for the signals: Ctrl+C for SIGINT, Ctrl+Break
// for SIGBREAK, closing the console window, logging off and shutting down
// for SIGTERM. Reads that block (a pipe, the console) are not broken off
// here; the waits of platform_sleep_ms are.
void platform_catch_interrupts() {
    if (g_interrupt_event == nullptr)
        g_interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

int platform_interrupt_signal() {
    return g_interrupt.load();
}

void platform_on_abrupt_end(void (*hook)()) {
    g_abrupt_end_hook.store(hook);
}

void platform_note_interrupt(int signal_number) {
    g_interrupt.store(signal_number);
    if (g_interrupt_event != nullptr && signal_number != 0) SetEvent(g_interrupt_event);
}

// The performance counter: the tick count moves in steps of the timer
// interrupt (about 16 ms), too coarse for the runtime of a short file.
uint64_t platform_clock_ms() {
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0 && !QueryPerformanceFrequency(&frequency)) frequency.QuadPart = -1;
    LARGE_INTEGER now;
    if (frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now)) return GetTickCount64();
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    const uint64_t f = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / f * 1000u + ticks % f * 1000u / f;
}

// A write to a pipe whose reader has gone fails with an error here already.
void platform_ignore_broken_pipe() {}

}  // namespace zlt
