// Sleep and wake-up as logind announces them (its PrepareForSleep signal on the system bus).
// Internal to platform/.
#pragma once

#include <functional>
#include <thread>

namespace Platform {

class CPowerWatch {
public:
    // announce(true) before the system sleeps, announce(false) after it woke up; called on the
    // watch's own thread. With no system bus nothing is ever announced.
    explicit CPowerWatch(std::function<void(bool sleeping)> announce);
    // Stops watching; no announcement follows.
    ~CPowerWatch();
    CPowerWatch(const CPowerWatch&) = delete;
    CPowerWatch& operator=(const CPowerWatch&) = delete;

private:
    void Run();

    std::function<void(bool)> announce;
    int stop;
    std::thread thread;
};

} // namespace Platform
