// A helper thread for a piece of pure work beside the caller.
#pragma once

#include <functional>
#include <memory>

// Runs one piece of pure work at a time on a helper thread while the caller does something else:
// the work touches nothing but the memory it was handed (no last_error, no file opened or
// named, no trace, no progress; the file calls it may make are a write prepared on the caller,
// FileWrite::run or run_at, and the close of a handle handed to platform::release_behind), and
// the caller leaves that memory alone until wait() has returned. start() hands the work over; the
// helper is made at the first start() and stopped and joined when the object goes (after the work
// handed over last has ended).
class WorkBehind {
public:
    WorkBehind();
    ~WorkBehind();
    WorkBehind(const WorkBehind&) = delete;
    WorkBehind& operator=(const WorkBehind&) = delete;
    void start(std::function<void()> work);
    // Returns once the work handed over last has ended (at once when there is none).
    void wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};
