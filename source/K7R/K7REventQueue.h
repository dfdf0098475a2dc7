// source/K7R/K7REventQueue.h: what K7RAllEventQueue and K7RUpdateEventQueue share: the members over
// the library's queue, which let the interpreter lock go while they wait, the breaker that ends a
// breakable wait, and the registration of the members in their order.
#pragma once

#include <boost/function.hpp>
#include <boost/python.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include <velvix/Velvix.h>

#include "BreakableWait.h"
#include "CallPolicies.h"
#include "GILGuard.h"
#include "Subscription.h"
#include "Messages.h"

namespace vexa2 { namespace python {

// What breakable_wait_get calls between two tries, with the interpreter lock held: a Python
// callable taking nothing, whose result's truth says whether to go on waiting. None gives an
// empty breaker, which raises when called.
using K7RQueueBreaker = boost::function<bool()>;

// Registers the conversion of a Python callable (or None) to a breaker; once per process.
void registerQueueBreaker();

// deleteAllEvents wakes a queue's waiters once, with nothing. A wait made in slices may be between
// two of the library's waits just then (running a signal handler, maybe the very one that emptied
// the queue), and would miss it: the module counts the calls made through it per queue, and such
// a wait ends once its queue's count moved.
std::uint64_t queueEmptyings(const void* queue);
void countQueueEmptying(const void* queue);

// What a wait took and could not hand back, since a signal handler raised (KeyboardInterrupt) as
// it came: held for the queue, with its reference (or null, for a wait that came back with
// nothing), the next get of that queue returns it first. Emptying the queue, or giving it back
// to its owner, releases it.
void holdBack(const void* queue, IAddRef* item);
// False when nothing is held for `queue`; otherwise hands it over, with its reference.
bool takeHeldBack(const void* queue, IAddRef*& item);
bool heldBack(const void* queue);
void dropHeldBack(const void* queue);

// The members of a queue class over the library's `Queue`, whose items are `Item` pointers with one
// reference for the taker (or null). `Take` turns such an item into what goes back to Python;
// that conversion runs once the interpreter lock is back.
template <class Queue, class Item, class Taken, Taken (*Take)(Item*)>
struct EventQueueMembers
{
    static bool isEmpty(Queue& queue)
    {
        return !heldBack(&queue) && queue.isEmpty();
    }

    static Taken tryGet(Queue& queue)
    {
        Item* item = nullptr;
        if (!takeBack(queue, item) && !queue.tryGet(item))
            raiseMessage(PyExc_ValueError, msgEventQueueEmpty());
        return Take(item);
    }

    // The waits are called with the lock held and let it go while the library waits (see
    // waitBreakably): Ctrl-C ends them with KeyboardInterrupt. An interrupted wait leaves the queue
    // as it was: what a library wait took as the signal came is held back for the next get.
    static bool waitSliced(Queue& queue, Item*& item, std::optional<std::chrono::milliseconds> limit)
    {
        const std::uint64_t emptied = queueEmptyings(&queue);
        // What is held back is taken first, and handed back only once the handlers of a signal
        // that came meanwhile ran, as an item taken from the library is.
        const WaitOutcome outcome = waitBreakably(
            [&] { return takeBack(queue, item) || queue.tryGet(item); },
            [&](std::optional<std::chrono::milliseconds> slice) {
                if (takeBack(queue, item))
                    return true;
                if (!slice)
                {
                    queue.waitGet(item);
                    return true;
                }
                if (queueEmptyings(&queue) != emptied)
                    return true;  // with nothing, as the library's wait would have come back
                return queue.timedWaitGet(item, static_cast<unsigned int>(slice->count()));
            },
            limit);
        if (outcome == WaitOutcome::raisedOver)
            holdBack(&queue, item);
        if (outcome == WaitOutcome::raised || outcome == WaitOutcome::raisedOver)
            boost::python::throw_error_already_set();
        return outcome == WaitOutcome::over;
    }

    static Taken waitGet(Queue& queue)
    {
        Item* item = nullptr;
        waitSliced(queue, item, std::nullopt);
        return Take(item);
    }

    static Taken timedWaitGet(Queue& queue, unsigned int milliseconds)
    {
        Item* item = nullptr;
        if (!waitSliced(queue, item, std::chrono::milliseconds(milliseconds)))
            raiseMessage(PyExc_TimeoutError, msgTimeIsOut());
        return Take(item);
    }

    static void deleteAllEvents(Queue& queue)
    {
        dropHeldBack(&queue);
        queue.deleteAllEvents();
        countQueueEmptying(&queue);
    }

    // A busy poll: the lock is taken only around each round's signal check and breaker call.
    // A breaker that runs no Python code gives the interpreter no chance to run a signal
    // handler, so Ctrl-C is looked for here; seen only after the wait, it would lose the item.
    static Taken breakableWaitGet(Queue& queue, const K7RQueueBreaker& breaker)
    {
        Item* item = nullptr;
        if (takeBack(queue, item) || queue.tryGet(item))
            return Take(item);
        do
        {
            GILGuard gil;
            if (PyErr_CheckSignals() < 0)
                boost::python::throw_error_already_set();
            if (!breaker())
                return Take(nullptr);
        } while (!queue.tryGet(item));
        // The handlers of a signal that came with the item run before it is handed back.
        GILGuard gil;
        if (PyErr_CheckSignals() < 0)
        {
            holdBack(&queue, item);
            boost::python::throw_error_already_set();
        }
        gil.release();
        return Take(item);
    }

private:
    static bool takeBack(Queue& queue, Item*& item)
    {
        IAddRef* held = nullptr;
        if (!takeHeldBack(&queue, held))
            return false;
        item = static_cast<Item*>(held);
        return true;
    }

public:
    // Registers the members in their order. The all-events queue's try_get lets the lock go, the
    // update queue's keeps it.
    template <class Listener, bool TryGetWithoutLock, class Class>
    static void define(Class& cls)
    {
        const char* const reserved = "Reserved for future use.";
        cls.def("is_empty", &isEmpty, reserved);
        cls.def("delete_all_events", withoutGil(&deleteAllEvents), reserved);
        if constexpr (TryGetWithoutLock)
            cls.def("try_get", withoutGil(&tryGet), reserved);
        else
            cls.def("try_get", &tryGet, reserved);
        // Only the library's threads fill a queue: waiting on one of them would never end.
        cls.def("wait_get", &waitGet, refuse_on_library_thread_policy<>(), reserved);
        cls.def("breakable_wait_get", withoutGil(&breakableWaitGet),
                refuse_on_library_thread_policy<>(), reserved);
        cls.def("timed_wait_get", &timedWaitGet, refuse_on_library_thread_policy<>(), reserved);
        cls.def("subscribe_on_put_in_queue",
                &subscribeListener<&Queue::subscribeOnPutInQueue, Listener>,
                incref_arg_value_policy<1, Queue>(), reserved);
        cls.def("unsubscribe_on_put_in_queue",
                &unsubscribeListener<&Queue::unsubscribeOnPutInQueue, Listener>,
                decref_arg_value_policy<1, Queue>(), reserved);
        cls.add_property("belong_table_type", &Queue::getBelongTableType, reserved);
        cls.add_property("events_type", &Queue::getEventsType, reserved);
    }
};

} }  // namespace vexa2::python

// The queue classes, each registered by its own source.
void exportAllEventQueue();
void exportAllEventQueueItem();
void exportUpdateEventQueue();
