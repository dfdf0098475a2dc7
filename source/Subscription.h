// source/Subscription.h: the steps every subscribe and unsubscribe method of a listener pair
// takes with the library object it subscribes to, and the refusal of None before them.
#pragma once

#include <boost/python.hpp>

#include "CallPolicies.h"
#include "Callback.h"
#include "Messages.h"

namespace vexa2 { namespace python {

// None would reach the library as a null listener; it is refused here, before any library call,
// with ValueError (the argument has the right kind but no object).
template <class Impl>
Impl& requireListener(Impl* listener)
{
    if (!listener)
        raiseMessage(PyExc_ValueError, "The listener must not be None");
    return *listener;
}

namespace detail {

// The library class a subscribe or unsubscribe operation belongs to.
template <class Operation>
struct SubscriptionTarget;
template <class Target, class Interface>
struct SubscriptionTarget<void (Target::*)(Interface*)>
{
    using type = Target;
};

template <auto Operation>
using TargetOf = typename SubscriptionTarget<decltype(Operation)>::type;

}  // namespace detail

// The library adds its own reference if it keeps the helper; the subscribe call policy keeps the
// Python listener alive until it is unsubscribed.
template <auto Subscribe, class Impl>
void subscribeListener(detail::TargetOf<Subscribe>& target, Impl* listener)
{
    Impl& impl = requireListener(listener);
    impl.reset();
    (target.*Subscribe)(impl.helper());
}

// The subscription an unsubscribe names, as the call policies count it.
template <class Target, class Impl>
SubscriptionKey subscriptionKey(const Target& target, long long updateType, Impl& listener)
{
    return SubscriptionKey{subscriptionTarget(target), updateType,
                           boost::python::detail::wrapper_base_::get_owner(listener)};
}

// An unsubscribe whose wait for a running callback Ctrl-C ended: `letGo(false)` runs with the
// handler's error put aside, the subscription's reference is given back here (the raise skips the
// call policy that would give it back), and the error is raised.
template <class LetGo>
[[noreturn]] void unsubscribeInterrupted(const SubscriptionKey& key, LetGo& letGo)
{
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    letGo(false);
    dropSubscriptionReference(key);
    PyErr_Restore(type, value, traceback);
    throw boost::python::error_already_set();
}

// The steps of an unsubscribe around `letGo(callbacksEnded)`, which asks the library to let the
// subscription go; callbacksEnded is false when Ctrl-C ended the wait for a running callback,
// which then ends on its own. The listener's last subscription: no callback reaches the override
// once this returns. Others left (held there or elsewhere): the library goes on delivering to the
// listener, which must not be stopped; a running callback is still waited for.
template <class LetGo>
void unsubscribeSteps(APythonCallback& callback, const SubscriptionKey& key, LetGo letGo)
{
    if (subscriptionsLeftAfter(key) == 0)
    {
        if (!callback.stopAndWait())
            unsubscribeInterrupted(key, letGo);
        letGo(true);
        return;
    }
    letGo(true);
    const auto nothingToLetGo = [](bool) {};
    if (!callback.waitWhileRunning())
        unsubscribeInterrupted(key, nothingToLetGo);
    // The wait let the interpreter lock go: another thread may have taken the others away.
    if (subscriptionsLeftAfter(key) == 0 && !callback.stopAndWait())
        unsubscribeInterrupted(key, nothingToLetGo);
}

template <auto Unsubscribe, class Impl>
void unsubscribeListener(detail::TargetOf<Unsubscribe>& target, Impl* listener)
{
    Impl& impl = requireListener(listener);
    unsubscribeSteps(impl, subscriptionKey(target, kNoUpdateType, impl),
                     [&](bool) { (target.*Unsubscribe)(impl.helper()); });
}

} }  // namespace vexa2::python
