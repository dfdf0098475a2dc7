// source/BreakableWait.h: the waits for the library that Ctrl-C ends. On the thread that runs the
// signal handlers the library's own wait is made in slices, and between two slices the waiting
// thread takes the interpreter lock back to run the handlers of the signals that came. The
// interpreter's signal wake-up descriptor is never touched: it stays the script's (an event
// loop's), with its settings, and every signal reaches it.
#pragma once

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "CallPolicies.h"

namespace vexa2 { namespace python {

enum class WaitOutcome
{
    over,
    timedOut,
    raised,     // a signal handler raised before the wait was over: its error is set
    raisedOver  // the wait was over, and then a signal handler raised: its error is set, and
                // what the wait brought is the caller's to keep
};

// The longest slice: how late a wait sees Ctrl-C.
constexpr std::chrono::milliseconds kSignalSlice{50};

// Waits with the interpreter lock let go; called with it held. `waitFor(limit)` waits for at most
// `limit` (nullopt: for as long as it takes) and returns true once the wait is over, false when the
// limit ran out. On the thread that runs the signal handlers, `tryNow()` first says, with the lock
// held and without waiting, whether the wait is over already; if not, `waitFor` is called with
// limits of at most kSignalSlice, and the handlers run between two slices with the lock held: one
// that raises (KeyboardInterrupt) ends the wait, also one that came in the last slice of a time
// limit. The handlers also run before an outcome `over` is handed back, so that a signal that came
// with what the wait brought does not raise once the call has returned, losing it. Any other
// thread, which no signal handler interrupts, waits in one call with the whole limit.
template <class TryNow, class WaitFor>
WaitOutcome waitBreakably(TryNow&& tryNow, WaitFor&& waitFor,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    if (!_PyOS_IsMainThread())
    {
        ScopedGilRelease release;
        return waitFor(limit) ? WaitOutcome::over : WaitOutcome::timedOut;
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    bool over = tryNow();
    while (!over)
    {
        // Also what came before the wait began.
        if (PyErr_CheckSignals() < 0)
            return WaitOutcome::raised;
        if (limit && Clock::now() >= deadline)
            return WaitOutcome::timedOut;
        milliseconds slice = kSignalSlice;
        if (limit)
            slice = std::clamp(std::chrono::ceil<milliseconds>(deadline - Clock::now()),
                               milliseconds::zero(), kSignalSlice);
        ScopedGilRelease release;
        over = waitFor(std::optional<milliseconds>(slice));
    }
    return PyErr_CheckSignals() < 0 ? WaitOutcome::raisedOver : WaitOutcome::over;
}

} }  // namespace vexa2::python
