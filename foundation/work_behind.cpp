/*
 * Runs one function at a time on a helper thread made at the first start: start stores the work,
 * sets busy under the mutex and wakes the helper, which runs it unlocked, clears busy and wakes
 * the caller that wait holds until busy is false. The destructor sets stopping and joins.
 */
#include "foundation/work_behind.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct WorkBehind::State {
    std::thread helper;
    std::mutex mutex;
    std::condition_variable wake_helper, wake_caller;
    std::function<void()> work;
    bool busy = false;  // work is handed over and has not ended
    bool stopping = false;

    void run() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            wake_helper.wait(lock, [&] { return (busy && work) || stopping; });
            // A set stopping ends the loop only when no work is pending, so work handed over
            // before the destructor still runs before the join.
            if (!busy) return;
            std::function<void()> w = std::move(work);
            work = nullptr;
            lock.unlock();
            w();
            w = nullptr;
            lock.lock();
            busy = false;
            lock.unlock();
            wake_caller.notify_one();
        }
    }
};

WorkBehind::WorkBehind() = default;

WorkBehind::~WorkBehind() {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake_helper.notify_one();
    state_->helper.join();
}

void WorkBehind::start(std::function<void()> work) {
    if (state_ == nullptr) {
        state_ = std::make_unique<State>();
        State* s = state_.get();
        s->helper = std::thread([s] { s->run(); });
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->work = std::move(work);
        state_->busy = true;
    }
    state_->wake_helper.notify_one();
}

void WorkBehind::wait() {
    if (state_ == nullptr) return;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->wake_caller.wait(lock, [&] { return !state_->busy; });
}
