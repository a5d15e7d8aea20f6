// One piece of work that may outlast the request that started it (readying memory for the
// changes a session will make), run on a thread of its own.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

// Runs one piece of pure work on a thread of its own: like WorkBehind's work it touches nothing
// but the memory it was handed, and whoever uses that memory calls wait() first. Unlike
// WorkBehind's, the work may still run when the caller returns to the user, and it runs only on
// a processor that has nothing else to do until someone waits for it: from then on it runs as
// any other thread. The process never
// forks while such work runs: a fork first waits for every task (a forked child would otherwise
// inherit a thread that is not there), so the work must end by itself, soon.
class BackgroundTask {
public:
    BackgroundTask();
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    // Waits for the work handed over before, then starts this one.
    void start(std::function<void()> work);
    // Returns once the work handed over last has ended (at once when there is none).
    void wait();

private:
    std::mutex mutex_;
    std::thread thread_;
};
