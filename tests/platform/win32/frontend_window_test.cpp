// The encoder's front-end notifications against a real window titled
// "zltdispatcher" that records each WM_COPYDATA it receives.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frontend_msg.h"
#include "zltcoder/progress.h"

namespace zlt {

namespace {

struct Received {
    // The message's dwData, which the sender chooses freely; the tests here expect 3.
    ULONG_PTR tag;
    DWORD size;
    std::string data;  // the bytes, the terminating zero included
    WPARAM wparam;
};

// Filled on the window's thread. The test clears it before a window exists and reads it after the
// FrontEndWindow destructor has waited for that thread, so there is no lock.
std::vector<Received> g_received;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // The structure and its bytes are valid only while the message is being handled, so they
        // are copied. Passing cbData as the length keeps the terminating zero, which a plain C
        // string copy would drop.
        g_received.push_back(
            Received{copy->dwData, copy->cbData,
                     std::string(static_cast<const char*>(copy->lpData), copy->cbData), wparam});
        return TRUE;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// A top-level window on a thread of its own with a message loop, as a front
// end runs beside the encoder.
class FrontEndWindow {
public:
    // The window has to be created on the thread that runs its message loop, because messages go
    // to the creating thread. Waiting for ready_ settles window_ before ok() reads it.
    FrontEndWindow() {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &FrontEndWindow::run, this, 0, nullptr);
        WaitForSingleObject(ready_, 10000);
    }
    ~FrontEndWindow() {
        // DestroyWindow works only on the thread that owns the window, so the destructor posts a
        // request and lets run() do it.
        if (window_ != nullptr) PostMessageA(window_, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    FrontEndWindow(const FrontEndWindow&) = delete;
    FrontEndWindow& operator=(const FrontEndWindow&) = delete;
    [[nodiscard]] bool ok() const { return window_ != nullptr; }

private:
    static DWORD WINAPI run(void* self) {
        auto* w = static_cast<FrontEndWindow*>(self);
        WNDCLASSA wc{};
        wc.lpfnWndProc = window_procedure;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZltDispatcherTestWindow";
        RegisterClassA(&wc);
        // The class stays registered after the first window, so a later registration in the same
        // process fails, yet creation still finds the class by name.
        w->window_ = CreateWindowExA(0, wc.lpszClassName, "zltdispatcher", WS_OVERLAPPEDWINDOW, 0,
                                     0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
        // Signalled even when creation failed, so that the constructor does not sit out its ten
        // seconds.
        SetEvent(w->ready_);
        if (w->window_ == nullptr) return 1;
        MSG msg;
        // A sent message such as WM_COPYDATA goes straight to window_procedure inside this call;
        // only posted messages come out in msg.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // Taken before dispatch: the default handling would destroy the window but post no
            // WM_QUIT, and the loop would wait on.
            if (msg.message == WM_CLOSE) break;
            DispatchMessageA(&msg);
        }
        DestroyWindow(w->window_);
        return 0;
    }
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    HWND window_ = nullptr;
};

TEST(FrontEndWindow, NotificationsArriveInOrderAsCopyData) {
    g_received.clear();
    EXPECT_FALSE(find_frontend());  // no window yet: nothing is sent
    notify_end();
    {
        FrontEndWindow window;
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(find_frontend());
        EXPECT_TRUE(frontend_present());
        notify_start("ZLT V1.95d67");
        notify_profile(10);
        notify_progress(187, 23.456, 45.25);
        notify_end();
        frontend_disconnect();
    }
    // Four texts for the four calls made while the window existed; the earlier notify_end() must
    // leave no entry. Profile 10 is expected as 2, 23.456 as 23.46, and 45.25, an exact tie, as
    // 45.2.
    const std::vector<std::string> texts = {"#START#ZLT V1.95d67#", "#PARAM#2#",
                                            "#STAT# 187k 23.46x  45.2%#", "#EOF#"};
    ASSERT_EQ(g_received.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(g_received[i].tag, 3u);
        EXPECT_EQ(g_received[i].size, texts[i].size() + 1);  // the zero goes along
        EXPECT_EQ(g_received[i].data, texts[i] + std::string(1, '\0'));
        EXPECT_EQ(g_received[i].wparam, 0u);
    }
}

TEST(FrontEndWindow, AWindowThatWentAwayEndsTheConnection) {
    int fd = -1;
    {
        FrontEndWindow window;
        ASSERT_TRUE(window.ok());
        fd = platform_frontend_connect("zltdispatcher", 250);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(platform_frontend_send(fd, 3, "x", 2));
    }
    // The descriptor is still open here but its window is destroyed, so the send itself has to
    // report the loss.
    EXPECT_FALSE(platform_frontend_send(fd, 3, "x", 2));
    platform_frontend_close(fd);
    EXPECT_EQ(platform_frontend_connect("zltdispatcher", 250), -1);
}

}  // namespace

}  // namespace zlt
