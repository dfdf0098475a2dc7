// tests/embed/handover_window.cpp: library threads that keep an interpreter state and end, one
// after the other, each taking its first entry (which deletes the states that ended threads handed
// over) while the one before it hands its state over, through a test build of the gate that makes
// the hand-over slow. A thread without the lock must not call into the interpreter while it hands
// its state over: even queuing a pending call reads the state of whichever thread holds the lock,
// which that thread may be deleting. Exits with 0 once every thread ended, one more entry deleted
// what they handed over, and the interpreter finalized; a state read after it was deleted ends it
// with a crash, and a pending call queued without the lock with status 3.
#include <Python.h>

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "GILGuard.h"

// Stands before the interpreter's own, which it calls once it saw the caller hold the lock.
extern "C" int Py_AddPendingCall(int (*function)(void*), void* argument)
{
    if (!PyGILState_Check())
    {
        std::fprintf(stderr, "a pending call was queued by a thread without the lock\n");
        _exit(3);
    }
    using AddPendingCall = int (*)(int (*)(void*), void*);
    static const auto real = reinterpret_cast<AddPendingCall>(dlsym(RTLD_NEXT, "Py_AddPendingCall"));
    return real(function, argument);
}

namespace {

int threadStates()
{
    int states = 0;
    for (PyThreadState* state = PyInterpreterState_ThreadHead(PyInterpreterState_Main()); state;
         state = PyThreadState_Next(state))
        ++states;
    return states;
}

}  // namespace

int main()
{
    constexpr int kThreads = 20;
    // The debug allocator fills what it frees, so that a state read after it was deleted is
    // garbage even to the interpreter's own code, which no sanitizer watches.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC_DEBUG;
    Py_PreInitialize(&preconfig);
    Py_InitializeEx(0);
    PyThreadState* mainThread = PyEval_SaveThread();
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;  // threads whose one entry is over: each then ends, handing its state over
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&] {
            {
                vexa2::python::GILGuard gil;  // the first entry: keeps a state for the thread's life
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered == i + 1; });
    }
    for (std::thread& thread : threads)
        thread.join();
    // One more entry, from a thread that keeps its state too, deletes the ones handed over:
    // while it holds the lock, its state and the main thread's are the interpreter's only ones.
    int left = 0;
    std::thread([&] {
        vexa2::python::GILGuard gil;
        left = threadStates();
    }).join();
    PyEval_RestoreThread(mainThread);
    std::printf("%d threads ended, %d states left\n", kThreads, left);
    return Py_FinalizeEx() == 0 ? 0 : 1;
}
