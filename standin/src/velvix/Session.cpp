// The simulated trading session. Each operation is journaled as "IK7RSession::<name>". Login,
// logout and reconnection are flows of timed steps on the dispatcher thread; a call from a
// caller's thread only changes state under the session's lock and schedules, so it never waits
// for a delivery.
// Listeners are called with no lock held, each re-checked just before its call.
#include "Session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "LoginRules.h"
#include "Providers.h"
#include "Readers.h"
#include "RequestServer.h"
#include "Requests.h"
#include "SessionDescriptors.h"
#include "SessionServices.h"
#include "TableManager.h"
#include "core/OleDate.h"
#include "core/World.h"

namespace sim::velvix
{

namespace
{
// Simulates a trading session whose login, logout, loss of connection and reconnection run as
// chains of timed steps on the world's dispatcher. A caller's thread only changes state under
// mutex_ and posts the first step. Each chain carries a flow number copied from flow_, and every
// step returns early once flow_ has moved on, so a newer logout, forceClose, reset or lost
// connection cancels an older chain. Listener lists and their ghost copies share mutex_ with the
// status fields, while the text getters fill caller buffers through twoPass. The free functions at
// the end mark the server away or back and post connectionLost to every live session.
constexpr const char* Lib = "velvix";
constexpr const char* ReportHost = "https://reports.demo.invalid/statement";

// Each journal entry is filed under the library name Lib, with the operation name and its argument
// values.
void note(const char* op, Values args = {})
{
    journal(Lib, op, std::move(args));
}

// Journals only whether a listener was passed, never the pointer itself.
Value listenerArg(const void* listener)
{
    return flag(listener != nullptr);
}

// ASCII comparison that ignores case: the loop stops at the end of the shorter string, and the
// final test is true only if both end together, so "demo" matches "Demo" but "Demox" does not; the
// cast to unsigned char keeps tolower defined for bytes above 127.
bool equalsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Read afresh on every step, so a change to the scenario's delay affects the next step that is
// scheduled, not one already pending.
std::int64_t loginDelay()
{
    return world().scenario().read([](const ScenarioState& s) { return s.sessions.loginDelayMs; });
}

// A fault's integer payload, if a "value" fault is armed for the operation.
std::optional<std::int64_t> faultInt(const char* op)
{
    // Takes the fault whatever its kind, so a fault of another kind is used up here and ignored.
    if (auto fault = takeFault(op); fault && fault->kind == FaultKind::Value)
        return fault->asInt();
    return std::nullopt;
}

// Scrambles the bits of a 64-bit value in a fixed, repeatable way; the login token is built from
// two of its outputs.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::string hex(std::uint64_t v)
{
    // 16 hex digits plus the terminator; for example 255 becomes "00000000000000ff".
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

// Keeps letters, digits and "-_.~" and writes every other byte as % with two uppercase hex digits,
// so "a b" becomes "a%20b"; esc holds "%", two digits and the terminator.
std::string urlEncode(const std::string& s)
{
    std::string out;
    for (unsigned char c : s)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
        {
            out += static_cast<char>(c);
        }
        else
        {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        }
    }
    return out;
}

// Gives nothing when the OLE date cannot be turned into a calendar day; getReportUrl then reports
// the dates as not supported.
std::optional<std::string> isoDay(double ole)
{
    std::tm t{};
    if (!ole::toCalendar(ole, t))
        return std::nullopt;
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return std::string(out);
}

// The connection every demo login goes through; any other is unknown to this server.
constexpr const char* DemoConnection = "Demo";
// The failure text sent to login listeners when the server is away at the outcome step, in place
// of any credential failure.
constexpr const char* ServerAwayText = "The trading server is not reachable";

// The transport's setting, read when the connection is lost; none until set.
std::int64_t reconnections()
{
    // Read when the connection drops; zero when unset, which sends the session straight to
    // SESSION_LOST.
    return world().scenario().read([](const ScenarioState& s) { return s.transport.reconnections.value_or(0); });
}
}  // namespace

Session::Session() : RefCounted("IK7RSession")
{
}

Session::~Session()
{
    // Drops this id's tables and services, which are kept by session id rather than inside the
    // session.
    SessionTables::instance().forget(simId());
    SessionServices::instance().forget(simId());
}

// The rules of the login that connected, until it ends.
IK7RLoginRules* Session::getLoginRules()
{
    if (nullAnswer("IK7RSession::getLoginRules"))
        return nullptr;
    // detach hands the caller a reference of its own to the rules object.
    return SessionServices::instance().loginRules(simId()).detach();
}

// --- login, logout and their steps ---------------------------------------------------------

bool Session::login(const char* user, const char* password, const char* url, const char* connection)
{
    // The call is journaled before any fault or argument check, so refused calls are recorded as
    // well.
    note("IK7RSession::login", {text(user), text(password), text(url), text(connection)});
    if (auto fault = takeFault("IK7RSession::login"); fault && fault->kind == FaultKind::False)
        return false;
    // A null argument returns false before any state changes or any step is scheduled.
    if (!user || !password || !url || !connection)
        return false;
    // The credentials are judged now, against the scenario as it is at call time, but the verdict
    // reaches listeners only at the outcome step; the checks run in order (connection name, then
    // user and password, then a scripted rejection), so only the first failure found is kept.
    Attempt attempt = world().scenario().read([&](const ScenarioState& s) {
        Attempt a;
        a.user = user;
        if (!equalsNoCase(connection, DemoConnection))
            a.failure = std::string("Unknown connection '") + connection + "'";
        else if (auto it = s.sessions.users.find(user); it == s.sessions.users.end() || it->second != password)
            a.failure = std::string("Invalid user name or password");
        else if (s.sessions.outcome == LoginOutcome::Reject)
            a.failure = s.sessions.rejectText;
        // A rejected attempt still starts the flow and login returns true; the rejection reaches
        // listeners as onLoginFailed.
        a.accepted = !a.failure;
        a.outcome = s.sessions.outcome;
        return a;
    });
    return startLogin(std::move(attempt));
}

bool Session::loginWithToken(const char* user, const char* token, const char* url, const char* connection)
{
    note("IK7RSession::loginWithToken", {text(user), text(token), text(url), text(connection)});
    if (auto fault = takeFault("IK7RSession::loginWithToken"); fault && fault->kind == FaultKind::False)
        return false;
    if (!user || !token || !url || !connection)
        return false;
    // Same checks as login, except that the token must be known and mapped to this exact user;
    // tokens are added when a login succeeds.
    Attempt attempt = world().scenario().read([&](const ScenarioState& s) {
        Attempt a;
        a.user = user;
        if (!equalsNoCase(connection, DemoConnection))
            a.failure = std::string("Unknown connection '") + connection + "'";
        else if (auto it = s.sessions.tokens.find(token); it == s.sessions.tokens.end() || it->second != user)
            a.failure = std::string("Invalid token");
        else if (s.sessions.outcome == LoginOutcome::Reject)
            a.failure = s.sessions.rejectText;
        a.accepted = !a.failure;
        a.outcome = s.sessions.outcome;
        return a;
    });
    return startLogin(std::move(attempt));
}

// Returns false once the world is finalized or while any flow is underway, so two logins cannot
// overlap.
bool Session::startLogin(Attempt attempt)
{
    if (world().finalized())
        return false;
    std::uint64_t flow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::Idle)
            return false;
        phase_ = Phase::LoggingIn;
        // The new flow number is what every later step of this login checks; a logout or lost
        // connection bumps flow_ again and the pending steps then do nothing.
        flow = ++flow_;
        attempt_ = std::move(attempt);
    }
    later(0, flow, &Session::stepConnecting);
    return true;
}

// Steps find the session again by id, so a pending step keeps no session alive.
void Session::later(std::int64_t delayMs, std::uint64_t flow, Step step)
{
    const std::uint64_t id = simId();
    world().dispatcher().postAfter(delayMs, [id, flow, step] {
        // The registry gives back a reference that adopt takes over; if the session is gone it
        // gives null and the step is dropped.
        Ref<Session> self = Ref<Session>::adopt(world().registry().acquire<Session>(id));
        if (self)
            ((*self).*step)(flow);
    });
}

// First login step: CONNECTING is delivered at once, and the outcome follows after the scenario's
// login delay.
void Session::stepConnecting(std::uint64_t flow)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flow != flow_)
            return;
        status_ = IK7RSessionStatus::Connecting;
    }
    deliverSessionStatus(IK7RSessionStatus::Connecting);
    later(loginDelay(), flow, &Session::stepLoginOutcome);
}

void Session::stepLoginOutcome(std::uint64_t flow)
{
    // Reachability is read before mutex_ is taken, since it reads scenario and clock state.
    const bool reachable = serverReachable();
    std::unique_lock<std::mutex> lock(mutex_);
    if (flow != flow_)
        return;
    // Failure ends the flow in Idle, so a new login may start; LOGIN_FAILED is delivered before
    // DISCONNECTED.
    if (!reachable || !attempt_.accepted)
    {
        // A server that is away checks no credentials.
        const Text failure = reachable ? attempt_.failure : Text(ServerAwayText);
        status_ = IK7RSessionStatus::Disconnected;
        phase_ = Phase::Idle;
        lock.unlock();
        deliverLoginFailed(failure);
        deliverSessionStatus(IK7RSessionStatus::Disconnected);
        return;
    }
    // The session stays in LoggingIn and waits; setTradingSession later schedules this same step
    // again, with the same flow, to finish the login.
    if (attempt_.outcome == LoginOutcome::TradingSession)
    {
        status_ = IK7RSessionStatus::TradingSessionRequested;
        lock.unlock();
        deliverSessionStatus(IK7RSessionStatus::TradingSessionRequested);
        return;
    }
    status_ = attempt_.outcome == LoginOutcome::NeedToChangePassword
                  ? IK7RSessionStatus::ConnectedWithNeedToChangePassword
                  : IK7RSessionStatus::Connected;
    phase_ = Phase::Online;
    // subId_ counts this session's successful logins: session 7 on its second login gets "S7.2".
    ++logins_;
    userName_ = attempt_.user;
    subId_ = "S" + std::to_string(simId()) + "." + std::to_string(logins_);
    // The token has a fixed prefix and two 16-digit hex parts: one from the session id and login
    // count, one from the wall clock mixed with the flow number, so logins give different tokens.
    token_ = "VXT1." + hex(mix(simId() * 1000003u + logins_)) + hex(mix(Clock::realNowMs() ^ flow));
    const std::string token = *token_, user = attempt_.user;
    // The token is registered in the scenario under this user, which is what lets a later
    // loginWithToken succeed with it.
    world().scenario().update([&](ScenarioState& s) { s.sessions.tokens[token] = user; });
    const auto status = status_;
    // The chart mode is read while locked, so a mode change after this point does not affect this
    // login.
    const bool chart = chartSessionMode_.load() != K7RChartSessionMode::NoChartSession;
    lock.unlock();
    // The login's rules are there when its status arrives; the providers start loading.
    SessionServices::instance().loggedIn(simId(), user);
    // The manager exists from the connected status on; its load reports follow that status.
    SessionTables::instance().loggedIn(simId(), user);
    // Services and tables learn of the login before the status is delivered, so listeners reacting
    // to CONNECTED already find rules and a table manager.
    deliverSessionStatus(status);
    if (chart)
        chartConnecting(flow);
}

void Session::chartConnecting(std::uint64_t flow)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flow != flow_)
            return;
        chartStatus_ = IK7RChartSessionStatus::Connecting;
    }
    deliverChartSessionStatus(IK7RChartSessionStatus::Connecting);
    later(loginDelay(), flow, &Session::stepChartConnected);
}

void Session::stepChartConnected(std::uint64_t flow)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The chart completes only if it is still Connecting, so it does not overwrite a chart
        // status that changed in the meantime.
        if (flow != flow_ || chartStatus_ != IK7RChartSessionStatus::Connecting)
            return;
        chartStatus_ = IK7RChartSessionStatus::Connected;
    }
    deliverChartSessionStatus(IK7RChartSessionStatus::Connected);
}

// Works from LoggingIn, Online or Reconnecting; it is ignored when Idle or already Closing, so a
// second logout changes nothing.
void Session::logout()
{
    note("IK7RSession::logout");
    if (world().finalized())
        return;
    std::uint64_t flow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ == Phase::Idle || phase_ == Phase::Closing)
            return;
        phase_ = Phase::Closing;
        flow = ++flow_;
    }
    // Pending server work is ended on the caller's thread before the disconnect steps run on the
    // dispatcher.
    world().sessionClosed(simId());
    later(0, flow, &Session::stepDisconnecting);
}

// Logout's first step delivers DISCONNECTING; DISCONNECTED follows after the login delay.
void Session::stepDisconnecting(std::uint64_t flow)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flow != flow_)
            return;
        status_ = IK7RSessionStatus::Disconnecting;
    }
    deliverSessionStatus(IK7RSessionStatus::Disconnecting);
    later(loginDelay(), flow, &Session::stepDisconnected);
}

void Session::stepDisconnected(std::uint64_t flow)
{
    bool chartWasUp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flow != flow_)
            return;
        // The chart's DISCONNECTED is delivered only if the chart was up, and always before the
        // session's own DISCONNECTED.
        chartWasUp = chartStatus_ != IK7RChartSessionStatus::Disconnected;
        chartStatus_ = IK7RChartSessionStatus::Disconnected;
        status_ = IK7RSessionStatus::Disconnected;
        phase_ = Phase::Idle;
        userName_.reset();
        subId_.reset();
        token_.reset();
    }
    // Services and tables are told before listeners hear DISCONNECTED, matching the order used at
    // login.
    SessionServices::instance().loggedOut(simId());
    SessionTables::instance().loggedOut(simId());
    if (chartWasUp)
        deliverChartSessionStatus(IK7RChartSessionStatus::Disconnected);
    deliverSessionStatus(IK7RSessionStatus::Disconnected);
}

// Unlike logout, this also acts while Closing, so it can cut short a logout in progress and end it
// as SESSION_LOST instead.
void Session::forceClose()
{
    note("IK7RSession::forceClose");
    if (world().finalized())
        return;
    std::uint64_t flow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ == Phase::Idle)
            return;
        phase_ = Phase::Closing;
        flow = ++flow_;
    }
    world().sessionClosed(simId());
    later(0, flow, &Session::stepLost);
}

void Session::stepLost(std::uint64_t flow)
{
    bool chartWasUp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flow != flow_)
            return;
        chartWasUp = chartStatus_ != IK7RChartSessionStatus::Disconnected;
        // A chart that was up is reported as lost, one that was down stays Disconnected and is not
        // reported.
        chartStatus_ = chartWasUp ? IK7RChartSessionStatus::SessionLost : IK7RChartSessionStatus::Disconnected;
        status_ = IK7RSessionStatus::SessionLost;
        phase_ = Phase::Idle;
        userName_.reset();
        subId_.reset();
        token_.reset();
    }
    SessionServices::instance().loggedOut(simId());
    SessionTables::instance().loggedOut(simId());
    if (chartWasUp)
        deliverChartSessionStatus(IK7RChartSessionStatus::SessionLost);
    deliverSessionStatus(IK7RSessionStatus::SessionLost);
}

// The login goes on across a reconnection: the same user, sub id, token, rules and providers.
// Meanwhile the session is not logged in (requests fail, the token is not given) and its tables
// hear nothing; a reconnection loads them again.
void Session::connectionLost()
{
    // Only an Online session reacts; one that is logging in, closing or already reconnecting
    // ignores the loss.
    const std::int64_t tries = reconnections();
    std::uint64_t flow;
    bool chartWasUp = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::Online)
            return;
        flow = ++flow_;
        // With no retries the session goes to Closing and is lost at once, on this thread, which
        // is the dispatcher when serverAway posted the call.
        phase_ = tries > 0 ? Phase::Reconnecting : Phase::Closing;
        if (tries > 0)
        {
            triesLeft_ = tries;
            // resumed_ keeps CONNECTED or CONNECTED_WITH_NEED_TO_CHANGE_PASSWORD, so a
            // reconnection restores exactly the status the session had.
            resumed_ = status_;
            status_ = IK7RSessionStatus::Reconnecting;
            chartWasUp = chartStatus_ != IK7RChartSessionStatus::Disconnected;
            if (chartWasUp)
                chartStatus_ = IK7RChartSessionStatus::Reconnecting;
        }
    }
    if (tries <= 0)
    {
        lostForGood(flow);
        return;
    }
    // The tables are told before RECONNECTING is delivered; the first retry comes one
    // ReconnectIntervalMs later.
    SessionTables::instance().connectionLost(simId());
    if (chartWasUp)
        deliverChartSessionStatus(IK7RChartSessionStatus::Reconnecting);
    deliverSessionStatus(IK7RSessionStatus::Reconnecting);
    later(ReconnectIntervalMs, flow, &Session::stepReconnect);
}

void Session::stepReconnect(std::uint64_t flow)
{
    const bool reachable = serverReachable();
    std::unique_lock<std::mutex> lock(mutex_);
    if (flow != flow_)
        return;
    if (!reachable)
    {
        // Each unreachable try uses one retry: with three retries the tries come at one, two and
        // three intervals, and the third failure ends in SESSION_LOST.
        const bool again = --triesLeft_ > 0;
        lock.unlock();
        if (again)
            later(ReconnectIntervalMs, flow, &Session::stepReconnect);
        else
            lostForGood(flow);
        return;
    }
    // On success the user, sub id and token are untouched; only the phase and the statuses come
    // back.
    phase_ = Phase::Online;
    status_ = resumed_;
    const bool chart = chartStatus_ == IK7RChartSessionStatus::Reconnecting;
    if (chart)
        chartStatus_ = IK7RChartSessionStatus::Connected;
    const auto status = status_;
    const std::string user = userName_.value_or(std::string());
    lock.unlock();
    // As at login: the tables' load reports follow the connected status.
    SessionTables::instance().reconnected(simId(), user);
    deliverSessionStatus(status);
    if (chart)
        deliverChartSessionStatus(IK7RChartSessionStatus::Connected);
}

// As forceClose, on the dispatcher: what the session had pending with the server ends, then
// SESSION_LOST.
void Session::lostForGood(std::uint64_t flow)
{
    // Called with the current flow, so stepLost runs at once rather than being cancelled.
    world().sessionClosed(simId());
    stepLost(flow);
}

// Resets every field without telling services, tables or listeners; bumping flow_ makes any
// pending step of the old flow do nothing.
void Session::disconnectQuietly()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++flow_;
    phase_ = Phase::Idle;
    status_ = IK7RSessionStatus::Disconnected;
    chartStatus_ = IK7RChartSessionStatus::Disconnected;
    userName_.reset();
    subId_.reset();
    token_.reset();
}

// Ignored unless the login is waiting for a trading session; the id and pin are journaled but not
// checked.
void Session::setTradingSession(const char* id, const char* pin)
{
    note("IK7RSession::setTradingSession", {text(id), text(pin)});
    std::uint64_t flow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::LoggingIn || status_ != IK7RSessionStatus::TradingSessionRequested ||
            attempt_.outcome != LoginOutcome::TradingSession)
            return;
        // Switching the outcome to Connect makes the rerun of stepLoginOutcome log in normally;
        // the flow is kept, so a logout in between still cancels it.
        attempt_.outcome = LoginOutcome::Connect;
        flow = flow_;
    }
    later(loginDelay(), flow, &Session::stepLoginOutcome);
}

// Reads status_ without locking; callers must hold mutex_, as online, getReportUrl and getToken
// do.
bool Session::loggedIn() const
{
    return status_ == IK7RSessionStatus::Connected || status_ == IK7RSessionStatus::ConnectedWithNeedToChangePassword;
}

// --- subscriptions and deliveries ----------------------------------------------------------

template <class L>
void Session::subscribe(const char* op, ListenerList<L> Session::*list, L* listener)
{
    // A null listener is journaled and then ignored.
    note(op, {listenerArg(listener)});
    if (!listener)
        return;
    // The listener is retained before the lock is taken; notify_all wakes waitSubscribers to
    // recount.
    ListenerRef<L> ref = ListenerRef<L>::retain(listener);
    std::lock_guard<std::mutex> lock(mutex_);
    (this->*list).add(std::move(ref));
    subscribersChanged_.notify_all();
}

// Removing a listener that is not subscribed still wakes waiters; they simply count the same
// number again.
template <class L>
void Session::unsubscribe(const char* op, ListenerList<L> Session::*list, L* listener)
{
    note(op, {listenerArg(listener)});
    typename ListenerList<L>::Entry dropped;  // given back after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = (this->*list).remove(listener);
    subscribersChanged_.notify_all();
}

template <class L, class Call>
void Session::deliver(ListenerList<L> Session::*list, Call call)
{
    (this->*list).deliver(mutex_, call);
}

void Session::subscribeSessionStatus(IK7RSessionStatus* listener)
{
    subscribe("IK7RSession::subscribeSessionStatus", &Session::statusListeners_, listener);
}

void Session::unsubscribeSessionStatus(IK7RSessionStatus* listener)
{
    unsubscribe("IK7RSession::unsubscribeSessionStatus", &Session::statusListeners_, listener);
}

void Session::subscribeResponse(IK7RResponseListener* listener)
{
    subscribe("IK7RSession::subscribeResponse", &Session::responseListeners_, listener);
}

void Session::unsubscribeResponse(IK7RResponseListener* listener)
{
    unsubscribe("IK7RSession::unsubscribeResponse", &Session::responseListeners_, listener);
}

void Session::subscribeSystemPropertiesChange(IK7RSystemPropertiesListener* listener)
{
    subscribe("IK7RSession::subscribeSystemPropertiesChange", &Session::propertyListeners_, listener);
}

void Session::unsubscribeSystemPropertiesChange(IK7RSystemPropertiesListener* listener)
{
    unsubscribe("IK7RSession::unsubscribeSystemPropertiesChange", &Session::propertyListeners_, listener);
}

void Session::subscribeChartSessionStatus(IK7RChartSessionStatus* listener)
{
    subscribe("IK7RSession::subscribeChartSessionStatus", &Session::chartListeners_, listener);
}

void Session::unsubscribeChartSessionStatus(IK7RChartSessionStatus* listener)
{
    unsubscribe("IK7RSession::unsubscribeChartSessionStatus", &Session::chartListeners_, listener);
}

void Session::deliverSessionStatus(int status)
{
    // The int is cast back to the status enum, so callers can pass enum values directly.
    deliver(&Session::statusListeners_, [status](IK7RSessionStatus* l) {
        l->onSessionStatusChanged(static_cast<IK7RSessionStatus::K7RSessionStatus>(status));
    });
}

void Session::deliverLoginFailed(const Text& error)
{
    // A missing text reaches the listener as a null pointer, and the same holds for each Text
    // argument below.
    deliver(&Session::statusListeners_, [&](IK7RSessionStatus* l) { l->onLoginFailed(error ? error->c_str() : nullptr); });
}

void Session::deliverChartSessionStatus(int status)
{
    deliver(&Session::chartListeners_, [status](IK7RChartSessionStatus* l) {
        l->onChartSessionStatusChanged(static_cast<IK7RChartSessionStatus::K7RChartSessionStatus>(status));
    });
}

void Session::deliverChartSessionLoginFailed(const Text& error)
{
    deliver(&Session::chartListeners_,
            [&](IK7RChartSessionStatus* l) { l->onChartSessionLoginFailed(error ? error->c_str() : nullptr); });
}

void Session::deliverPropertyChange(const Text& name, const Text& value)
{
    deliver(&Session::propertyListeners_, [&](IK7RSystemPropertiesListener* l) {
        l->onChangeProperty(name ? name->c_str() : nullptr, value ? value->c_str() : nullptr);
    });
}

void Session::deliverRequestCompleted(const Text& requestId, IK7RResponse* response)
{
    deliver(&Session::responseListeners_, [&](IK7RResponseListener* l) {
        l->onRequestCompleted(requestId ? requestId->c_str() : nullptr, response);
    });
}

void Session::deliverRequestFailed(const Text& requestId, const Text& error)
{
    deliver(&Session::responseListeners_, [&](IK7RResponseListener* l) {
        l->onRequestFailed(requestId ? requestId->c_str() : nullptr, error ? error->c_str() : nullptr);
    });
}

void Session::deliverTablesUpdates(IK7RResponse* response)
{
    deliver(&Session::responseListeners_, [&](IK7RResponseListener* l) { l->onTablesUpdates(response); });
}

// The locked form of loggedIn, for callers holding no lock.
bool Session::online() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loggedIn();
}

// Caller must hold mutex_; any value outside the four points counts as zero.
int Session::countLocked(Point point) const
{
    switch (point)
    {
    case Point::SessionStatus: return statusListeners_.size();
    case Point::ChartSessionStatus: return chartListeners_.size();
    case Point::Response: return responseListeners_.size();
    case Point::SystemProperties: return propertyListeners_.size();
    }
    return 0;
}

int Session::subscribers(Point point) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(point);
}

// A negative timeout is treated as zero, so the count is checked once; the count must equal n
// exactly, and false means it did not within the time.
bool Session::waitSubscribers(Point point, int n, std::int64_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return subscribersChanged_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 0)),
                                        [&] { return countLocked(point) == n; });
}

// --- ghosts --------------------------------------------------------------------------------

namespace
{
// The ghost list takes the entries themselves, references included.
template <class L>
std::vector<typename ListenerList<L>::Entry> keep(const ListenerList<L>& from, ListenerList<L>& to)
{
    std::vector<typename ListenerList<L>::Entry> old = to.takeAll();
    if (auto now = from.snapshot())
        for (const auto& entry : *now)
            to.add(entry);
    return old;
}

// A null snapshot calls nothing.
template <class L, class Call>
void callAll(const typename ListenerList<L>::Snapshot& entries, Call call)
{
    if (entries)
        for (const auto& entry : *entries)
            call(entry->get());
}
}  // namespace

void Session::keepGhosts(Point point)
{
    // The entries replaced are given back after the lock is let go.
    std::vector<ListenerList<IK7RSessionStatus>::Entry> a;
    std::vector<ListenerList<IK7RChartSessionStatus>::Entry> b;
    std::vector<ListenerList<IK7RResponseListener>::Entry> c;
    std::vector<ListenerList<IK7RSystemPropertiesListener>::Entry> d;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the list for the chosen point is replaced; the other three ghost lists are left as they
    // were.
    switch (point)
    {
    case Point::SessionStatus: a = keep(statusListeners_, statusGhosts_); break;
    case Point::ChartSessionStatus: b = keep(chartListeners_, chartGhosts_); break;
    case Point::Response: c = keep(responseListeners_, responseGhosts_); break;
    case Point::SystemProperties: d = keep(propertyListeners_, propertyGhosts_); break;
    }
}

// The snapshot is taken under the lock and the calls are made without it; unlike live deliveries,
// ghosts are not re-checked before each call.
void Session::deliverGhostSessionStatus(int status)
{
    ListenerList<IK7RSessionStatus>::Snapshot held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held = statusGhosts_.snapshot();
    }
    callAll<IK7RSessionStatus>(held, [status](IK7RSessionStatus* l) {
        l->onSessionStatusChanged(static_cast<IK7RSessionStatus::K7RSessionStatus>(status));
    });
}

void Session::deliverGhostChartSessionStatus(int status)
{
    ListenerList<IK7RChartSessionStatus>::Snapshot held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held = chartGhosts_.snapshot();
    }
    callAll<IK7RChartSessionStatus>(held, [status](IK7RChartSessionStatus* l) {
        l->onChartSessionStatusChanged(static_cast<IK7RChartSessionStatus::K7RChartSessionStatus>(status));
    });
}

// Empties all four ghost lists; the vectors, declared before the lock, release the entries after
// it is let go.
void Session::clearGhosts()
{
    std::vector<ListenerList<IK7RSessionStatus>::Entry> a;
    std::vector<ListenerList<IK7RChartSessionStatus>::Entry> b;
    std::vector<ListenerList<IK7RResponseListener>::Entry> c;
    std::vector<ListenerList<IK7RSystemPropertiesListener>::Entry> d;
    std::lock_guard<std::mutex> lock(mutex_);
    a = statusGhosts_.takeAll();
    b = chartGhosts_.takeAll();
    c = responseGhosts_.takeAll();
    d = propertyGhosts_.takeAll();
}

namespace
{
// reset() lets go of every ghost of every live session, and of flows whose steps it cancelled.
struct SessionsAtReset
{
    // The hook is registered during static initialization, when this file's static object is
    // built.
    SessionsAtReset()
    {
        world().onReset([] {
            for (std::uint64_t id : world().registry().objects("IK7RSession"))
                if (Ref<Session> s = Ref<Session>::adopt(world().registry().acquire<Session>(id)))
                {
                    // Ghosts are cleared first, then the session is dropped to Idle without any
                    // delivery.
                    s->clearGhosts();
                    s->disconnectQuietly();
                }
        });
    }
} sessionsAtReset;
}  // namespace

// --- texts of the server's making ----------------------------------------------------------

// Scripted counts first (a "value" fault, then the world's script); then the text itself, or
// `missingCode` when there is none. A buffer never receives more than `size` bytes, and a
// scripted count never exceeds the buffer it is reported for.
int Session::twoPass(const char* script, const Text& text, int missingCode, int tooSmallCode, char* buffer, int size)
{
    // A "value" fault named "IK7RSession::" plus the script name wins over the world's script.
    std::optional<std::int64_t> scripted = faultInt((std::string("IK7RSession::") + script).c_str());
    if (!scripted)
        scripted = world().scenario().update([&](ScenarioState& s) -> std::optional<std::int64_t> {
            auto it = s.sessions.countScripts.find(script);
            if (it == s.sessions.countScripts.end() || it->second.empty())
                return std::nullopt;
            const int count = it->second.front();
            it->second.pop_front();
            return count;
        });
    if (scripted)
    {
        // A negative count, or any count with no buffer, is returned unchanged and nothing is
        // written.
        if (*scripted < 0 || !buffer)
            return static_cast<int>(*scripted);
        // With a buffer the count is cut to size: a script of 50 with size 10 returns 10 and
        // copies at most 10 bytes of the text, with no terminator added here.
        const int count = static_cast<int>(std::min<std::int64_t>(*scripted, std::max(size, 0)));
        if (text)
            std::memcpy(buffer, text->data(), std::min<std::size_t>(static_cast<std::size_t>(count), text->size()));
        return count;
    }
    // With no script, a missing text gives missingCode, and a null buffer asks for the length the
    // text needs.
    if (!text)
        return missingCode;
    const int needed = static_cast<int>(text->size());
    if (!buffer)
        return needed;
    // A text of exactly size bytes fits with no terminator: text "abcde" with size 5 copies 5
    // bytes, while with size 6 a '\0' goes to buffer[5].
    if (size < needed)
        return tooSmallCode;
    std::memcpy(buffer, text->data(), text->size());
    if (size > needed)
        buffer[needed] = '\0';
    return needed;
}

int Session::getReportUrl(char* buffer, int size, const char* account, double dateFrom, double dateTo,
                          const char* format, const char* language)
{
    // The buffer is journaled only as present or absent, since its contents are not input.
    note("IK7RSession::getReportUrl", {flag(buffer != nullptr), number(size), text(account), number(dateFrom),
                                       number(dateTo), text(format), text(language)});
    Text url;
    // The error starts as "not logged" and is replaced only once the session is logged in: a
    // missing account comes first, then dates that do not convert.
    int missing = static_cast<int>(K7RReportUrlError::ReportUrlNotLogged);
    Text subId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loggedIn())
            subId = subId_;
    }
    if (subId)
    {
        // The dates are converted even when the account is missing; the account error still takes
        // precedence.
        const auto from = isoDay(dateFrom), to = isoDay(dateTo);
        if (!account || !*account)
        {
            missing = static_cast<int>(K7RReportUrlError::ReportUrlNoAccId);
        }
        else if (!from || !to)
        {
            missing = static_cast<int>(K7RReportUrlError::ReportUrlNotSupported);
        }
        else
        {
            // Account, days and session sub id are always in the query, while format and language
            // appear only when given; every value except the days is URL-encoded.
            std::string u = std::string(ReportHost) + "?account=" + urlEncode(account) + "&from=" + *from + "&to=" + *to;
            if (format)
                u += "&format=" + urlEncode(format);
            if (language)
                u += "&language=" + urlEncode(language);
            u += "&session=" + urlEncode(*subId);
            url = std::move(u);
        }
    }
    return twoPass("getReportUrl", url, missing, static_cast<int>(K7RReportUrlError::ReportUrlTooSmallBuffer), buffer,
                   size);
}

int Session::getToken(char* buffer, int size)
{
    note("IK7RSession::getToken", {flag(buffer != nullptr), number(size)});
    Text token;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loggedIn())
            token = token_;
    }
    // The token is handed out only while logged in, so during a reconnection this reports
    // TokenNotLogged even though the token is kept.
    return twoPass("getToken", token, static_cast<int>(K7RTokenError::TokenNotLogged),
                   static_cast<int>(K7RTokenError::TokenTooSmallBuffer), buffer, size);
}

// --- getters and settings ------------------------------------------------------------------

IK7RSessionDescriptorCollection* Session::getTradingSessionDescriptors()
{
    note("IK7RSession::getTradingSessionDescriptors");
    if (auto fault = takeFault("IK7RSession::getTradingSessionDescriptors"); fault && fault->kind == FaultKind::Null)
        return nullptr;
    // A scenario with no descriptors gives null; otherwise each call builds a new collection from
    // a copy of them.
    auto specs = world().scenario().read([](const ScenarioState& s) { return s.sessionDescriptors; });
    if (!specs)
        return nullptr;
    return make<SessionDescriptorCollection>(*specs).detach();
}

// A new factory each time, logged in or not: the factories keep no state the session needs.
IK7RRequestFactory* Session::getRequestFactory()
{
    if (auto fault = takeFault("IK7RSession::getRequestFactory"); fault && fault->kind == FaultKind::Null)
        return nullptr;
    return make<RequestFactory>(simId()).detach();
}

IK7RResponseReaderFactory* Session::getResponseReaderFactory()
{
    if (auto fault = takeFault("IK7RSession::getResponseReaderFactory"); fault && fault->kind == FaultKind::Null)
        return nullptr;
    return make<ResponseReaderFactory>().detach();
}

void Session::sendRequest(IK7RRequest* request)
{
    // A request of this library's own type is journaled by id, any other only as present or
    // absent; either way it goes to the request server.
    auto* ours = dynamic_cast<Request*>(request);
    note("IK7RSession::sendRequest", {ours ? Value(ours->id()) : Value(flag(request != nullptr))});
    RequestServer::instance().send(*this, request);
}

void Session::setRequestsTimeout(std::uint64_t milliseconds)
{
    note("IK7RSession::setRequestsTimeout", {number(milliseconds)});
    // Stored as given, with no range check.
    requestsTimeout_.store(milliseconds);
}

std::uint64_t Session::getRequestsTimeout()
{
    // A negative fault value turns into a very large unsigned timeout.
    if (auto v = faultInt("IK7RSession::getRequestsTimeout"))
        return static_cast<std::uint64_t>(*v);
    return requestsTimeout_.load();
}

// Conversions need no session state: a new converter each time.
IK7RTimeConverter* Session::getTimeConverter()
{
    if (nullAnswer("IK7RSession::getTimeConverter"))
        return nullptr;
    return makeTimeConverter();
}

void Session::setPriceUpdateMode(K7RPriceUpdateMode mode)
{
    note("IK7RSession::setPriceUpdateMode", {number(mode)});
    priceUpdateMode_.store(mode);
}

K7RPriceUpdateMode Session::getPriceUpdateMode()
{
    if (auto v = faultInt("IK7RSession::getPriceUpdateMode"))
        return static_cast<K7RPriceUpdateMode>(*v);
    return priceUpdateMode_.load();
}

double Session::getServerTime()
{
    // A "value" fault that holds no number falls through to the scenario's fixed time, then to the
    // world clock as an OLE date.
    if (auto fault = takeFault("IK7RSession::getServerTime"); fault && fault->kind == FaultKind::Value)
        if (auto v = fault->asDouble())
            return *v;
    if (auto fixed = world().scenario().read([](const ScenarioState& s) { return s.sessions.serverTime; }))
        return *fixed;
    return world().clock().nowOle();
}

// detach gives the caller its own reference to the manager for this session id.
IK7RTableManager* Session::getTableManager()
{
    return SessionTables::instance().manager(simId()).detach();
}

IK7RTableManager* Session::getTableManagerByAccount(const char* account)
{
    note("IK7RSession::getTableManagerByAccount", {text(account)});
    return SessionTables::instance().managerByAccount(simId(), account).detach();
}

void Session::useTableManager(K7RTableManagerMode mode, IK7RTableManagerListener* listener)
{
    note("IK7RSession::useTableManager", {number(mode), listenerArg(listener)});
    SessionTables::instance().use(simId(), mode, listener);
}

IK7RSessionStatus::K7RSessionStatus Session::getSessionStatus()
{
    if (auto v = faultInt("IK7RSession::getSessionStatus"))
        return static_cast<IK7RSessionStatus::K7RSessionStatus>(*v);
    // A finalized library has no connection, whatever its sessions last heard.
    if (world().finalized())
        return IK7RSessionStatus::Disconnected;
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool Session::setPriceRefreshRate(int rate)
{
    note("IK7RSession::setPriceRefreshRate", {number(rate)});
    if (auto fault = takeFault("IK7RSession::setPriceRefreshRate"); fault && fault->kind == FaultKind::False)
        return false;
    // Both bounds are inclusive; a rate outside them leaves the current one unchanged.
    if (rate < MinPriceRefreshRate || rate > MaxPriceRefreshRate)
        return false;
    priceRefreshRate_.store(rate);
    return true;
}

int Session::getPriceRefreshRate()
{
    if (auto v = faultInt("IK7RSession::getPriceRefreshRate"))
        return static_cast<int>(*v);
    return priceRefreshRate_.load();
}

int Session::getMinPriceRefreshRate()
{
    if (auto v = faultInt("IK7RSession::getMinPriceRefreshRate"))
        return static_cast<int>(*v);
    return MinPriceRefreshRate;
}

int Session::getMaxPriceRefreshRate()
{
    if (auto v = faultInt("IK7RSession::getMaxPriceRefreshRate"))
        return static_cast<int>(*v);
    return MaxPriceRefreshRate;
}

// A text getter: a "null" fault gives null, a "value" fault that text; the text handed out stays
// valid while the session lives.
const char* Session::textResult(const char* op, Text Session::*member)
{
    Text value;
    bool scripted = false;
    if (auto fault = takeFault(op))
    {
        if (fault->kind == FaultKind::Null)
            return nullptr;
        if (fault->kind == FaultKind::Value)
        {
            value = fault->asText();
            scripted = true;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A "value" fault gives its text even when logged out, and a scripted null text gives a null
    // pointer.
    if (!scripted)
        value = this->*member;
    return value ? interned_.insert(*value).first->c_str() : nullptr;
}

const char* Session::getSessionSubId()
{
    return textResult("IK7RSession::getSessionSubId", &Session::subId_);
}

const char* Session::getUserName()
{
    return textResult("IK7RSession::getUserName", &Session::userName_);
}

void Session::setChartSessionMode(K7RChartSessionMode mode)
{
    note("IK7RSession::setChartSessionMode", {number(mode)});
    chartSessionMode_.store(mode);
}

K7RChartSessionMode Session::getChartSessionMode()
{
    if (auto v = faultInt("IK7RSession::getChartSessionMode"))
        return static_cast<K7RChartSessionMode>(*v);
    return chartSessionMode_.load();
}

IK7RChartSessionStatus::K7RChartSessionStatus Session::getChartSessionStatus()
{
    if (auto v = faultInt("IK7RSession::getChartSessionStatus"))
        return static_cast<IK7RChartSessionStatus::K7RChartSessionStatus>(*v);
    std::lock_guard<std::mutex> lock(mutex_);
    return chartStatus_;
}

K7RUserKind Session::getUserKind()
{
    if (auto v = faultInt("IK7RSession::getUserKind"))
        return static_cast<K7RUserKind>(*v);
    std::lock_guard<std::mutex> lock(mutex_);
    // Trader while a user name is set, which includes a reconnection in progress.
    return userName_ ? K7RUserKind::UserKindTrader : K7RUserKind::UserKindUndefined;
}

// One provider of each kind for the session's whole life, logged in or not.
IK7RCommissionsProvider* Session::getCommissionsProvider()
{
    if (nullAnswer("IK7RSession::getCommissionsProvider"))
        return nullptr;
    return SessionServices::instance().commissions(simId()).detach();
}

IK7RRolloverProvider* Session::getRolloverProvider()
{
    if (nullAnswer("IK7RSession::getRolloverProvider"))
        return nullptr;
    return SessionServices::instance().rollover(simId()).detach();
}

// --- the server's reach ----------------------------------------------------------------------

void serverAway(std::optional<std::int64_t> forMs)
{
    // No duration, or one that would overflow past Never, keeps the server away until serverBack:
    // for now 1000 and forMs 500 the mark is 1500, while a negative forMs gives the current time,
    // so the server is reachable again at once.
    constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now = world().clock().nowMs();
    const std::int64_t until = forMs && *forMs < Never - now ? now + std::max<std::int64_t>(*forMs, 0) : Never;
    world().scenario().update([&](ScenarioState& s) { s.sessions.awayUntilMs = until; });
    // Each session finds the connection gone when the dispatcher comes to it, in creation order.
    world().dispatcher().post([] {
        for (std::uint64_t id : world().registry().objects("IK7RSession"))
            if (Ref<Session> s = Ref<Session>::adopt(world().registry().acquire<Session>(id)))
                s->connectionLost();
    });
}

// Clearing the mark lets a reconnection in progress succeed at its next try; sessions already lost
// stay lost until they log in again.
void serverBack()
{
    world().scenario().update([](ScenarioState& s) { s.sessions.awayUntilMs.reset(); });
}

// Reachable when no mark is set, or once the world clock reaches the mark.
bool serverReachable()
{
    const auto until = world().scenario().read([](const ScenarioState& s) { return s.sessions.awayUntilMs; });
    return !until || world().clock().nowMs() >= *until;
}

}  // namespace sim::velvix
