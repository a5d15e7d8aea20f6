// Background tasks, and the fork that waits for them.
#include "foundation/background_task.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace {

// Every task alive, so that a fork can wait for them.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::vector<BackgroundTask*>& registry() {
    static std::vector<BackgroundTask*> tasks;
    return tasks;
}

}  // namespace

BackgroundTask::BackgroundTask() {
    static const bool registered = [] {
        // The registry lock is held across the fork, so that no task starts meanwhile.
        pthread_atfork(
            [] {
                registry_mutex().lock();
                for (BackgroundTask* task : registry()) task->wait();
            },
            [] { registry_mutex().unlock(); }, [] { registry_mutex().unlock(); });
        return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().push_back(this);
}

BackgroundTask::~BackgroundTask() {
    wait();
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto& tasks = registry();
    tasks.erase(std::remove(tasks.begin(), tasks.end(), this), tasks.end());
}

void BackgroundTask::start(std::function<void()> work) {
    // Under the registry lock: a fork cannot come between the thread's start and its record.
    std::lock_guard<std::mutex> registry_lock(registry_mutex());
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([work = std::move(work)] {
        // Only a processor that has nothing else to do runs it: the work readies what the user
        // will want later, and must not slow what the user waits for now.
        sched_param param{};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        work();
    });
}

void BackgroundTask::wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    // Someone waits for it now: it runs as any other thread, or a busy machine would starve it
    // and the waiter with it.
    sched_param param{};
    (void)pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &param);
    thread_.join();
}
