// The commissions provider: the demo server's commission plan (a per-lot charge on opening and on
// closing FX positions, nothing on the metal and the index), its descriptions, the calculations,
// and the provider's listeners and status. Each operation is journaled as
// "IK7RCommissionsProvider::<name>".
#include <algorithm>
#include <chrono>
#include <string>

#include "Market.h"
#include "Money.h"
#include "Providers.h"
#include "Requests.h"
#include "Responses.h"
#include "Session.h"
#include "SessionServices.h"

namespace sim::velvix
{

namespace
{

constexpr double PerLot = 0.04;  // a contract (1,000 units), in the account currency, each way
// Only instruments whose instrumentType equals this value are charged.
constexpr int ForexType = 1;

// An immutable description: per-lot unit, no minimum charge. The destructor is private, so the
// object's lifetime is managed only through its references.
class CommissionDescription final : public RefCounted<IK7RCommissionDescription>
{
public:
    CommissionDescription(K7RCommissionStage stage, double value)
        : RefCounted("IK7RCommissionDescription"), stage_(stage), value_(value)
    {
    }
    K7RCommissionStage getStage() override { return stage_; }
    K7RCommissionUnitType getUnitType() override { return K7RCommissionUnitType::CommissionPerLot; }
    double getCommissionValue() override { return value_; }
    double getMinCommission() override { return 0.0; }

private:
    ~CommissionDescription() override = default;
    const K7RCommissionStage stage_;
    const double value_;
};

// Always holds two entries, opening then closing, both at PerLot.
class CommissionDescriptions final : public RefCounted<IK7RCommissionDescriptionsCollection>
{
public:
    CommissionDescriptions() : RefCounted("IK7RCommissionDescriptionsCollection")
    {
        items_.push_back(make<CommissionDescription>(K7RCommissionStage::OpenCommission, PerLot));
        items_.push_back(make<CommissionDescription>(K7RCommissionStage::CloseCommission, PerLot));
    }
    int size() override { return static_cast<int>(items_.size()); }
    IK7RCommissionDescription* get(int index) override
    {
        // An index outside 0 to size() - 1 gives null; otherwise the caller receives a shared
        // reference to the entry.
        if (index < 0 || index >= size())
            return nullptr;
        return items_[static_cast<std::size_t>(index)].share();
    }

private:
    ~CommissionDescriptions() override = default;
    std::vector<Ref<CommissionDescription>> items_;
};

// Whether the plan charges the instrument of this offer id.
bool charged(const char* offerId)
{
    // A null offer id, or an id the market does not know, is never charged.
    if (!offerId)
        return false;
    const int i = market::findInstrument(offerId);
    return i >= 0 && market::instruments()[static_cast<std::size_t>(i)].instrumentType == ForexType;
}

// One way of a position, for an account to charge.
double oneWay(IK7ROfferTableRow* offer, IK7RAccountTableRow* account, int amount)
{
    // Zero when the offer or the account is missing; the account is only checked for presence and
    // does not change the amount.
    return offer && account ? planCommission(offer->getOfferID(), amount) : 0.0;
}

// The arguments journaled for every calculation, with a missing offer or account recorded as null
// text.
Values calcArgs(IK7ROfferTableRow* offer, IK7RAccountTableRow* account, int amount, const char* buySell)
{
    return {text(offer ? offer->getOfferID() : nullptr), text(account ? account->getAccountID() : nullptr),
            number(amount), text(buySell)};
}

}  // namespace

double planCommission(const char* offerId, int amount)
{
    // A non-positive amount, or an instrument the plan does not charge, costs nothing. Otherwise
    // the charge is PerLot per contract: 10,000 units with a contract size of 1,000 give 10 × 0.04
    // = 0.4.
    if (amount <= 0 || !charged(offerId))
        return 0.0;
    return static_cast<double>(amount) / money::contractSize(market::findInstrument(offerId)) * PerLot;
}

CommissionsProvider::CommissionsProvider(std::uint64_t session)
    : LoadingProvider("IK7RCommissionsProvider", session, K7RCommissionStatus::CommissionStatusDisabled)
{
}

IK7RCommissionDescriptionsCollection* CommissionsProvider::getCommissionDescriptions(const char* offerID,
                                                                                     std::uint64_t accountKind)
{
    // A scripted null answer ends the call first. After that, an uncharged offer gives null, and a
    // charged one gives a fresh collection handed to the caller.
    if (nullAnswer("IK7RCommissionsProvider::getCommissionDescriptions", {text(offerID), number(accountKind)}))
        return nullptr;
    if (!charged(offerID))
        return nullptr;
    return make<CommissionDescriptions>().detach();
}

K7RCommissionStatus CommissionsProvider::getStatus()
{
    return answer("IK7RCommissionsProvider::getStatus", currentStatus());
}

double CommissionsProvider::calcOpenCommission(IK7ROfferTableRow* offer, IK7RAccountTableRow* account, int amount,
                                               const char* buySell, double rate)
{
    // The rate is journaled along with the other arguments but plays no part in the result, which
    // a scripted answer may still replace.
    Values args = calcArgs(offer, account, amount, buySell);
    args.push_back(number(rate));
    journal("velvix", "IK7RCommissionsProvider::calcOpenCommission", std::move(args));
    return answer("IK7RCommissionsProvider::calcOpenCommission", oneWay(offer, account, amount));
}

double CommissionsProvider::calcCloseCommission(IK7ROfferTableRow* offer, IK7RAccountTableRow* account, int amount,
                                                const char* buySell, double rate)
{
    Values args = calcArgs(offer, account, amount, buySell);
    args.push_back(number(rate));
    journal("velvix", "IK7RCommissionsProvider::calcCloseCommission", std::move(args));
    return answer("IK7RCommissionsProvider::calcCloseCommission", oneWay(offer, account, amount));
}

double CommissionsProvider::calcTotalCommission(IK7ROfferTableRow* offer, IK7RAccountTableRow* account, int amount,
                                                const char* buySell, double openRate, double closeRate)
{
    Values args = calcArgs(offer, account, amount, buySell);
    args.push_back(number(openRate));
    args.push_back(number(closeRate));
    journal("velvix", "IK7RCommissionsProvider::calcTotalCommission", std::move(args));
    // Twice one way, since opening and closing each cost PerLot: 10 contracts come to 0.8.
    return answer("IK7RCommissionsProvider::calcTotalCommission", 2.0 * oneWay(offer, account, amount));
}

// --- listeners and status ----------------------------------------------------------------------

void CommissionsProvider::subscribe(IK7RCommissionProviderListener* listener)
{
    // A null listener is journaled but not added. Adding one wakes waitSubscribers.
    journal("velvix", "IK7RCommissionsProvider::subscribe", {flag(listener != nullptr)});
    if (!listener)
        return;
    auto ref = ListenerRef<IK7RCommissionProviderListener>::retain(listener);
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.add(std::move(ref));
    subscribersChanged_.notify_all();
}

void CommissionsProvider::unsubscribe(IK7RCommissionProviderListener* listener)
{
    journal("velvix", "IK7RCommissionsProvider::unsubscribe", {flag(listener != nullptr)});
    // `dropped` is declared before the lock, so the removed entry is released only after the mutex
    // is unlocked.
    ListenerList<IK7RCommissionProviderListener>::Entry dropped;  // given back after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = listeners_.remove(listener);
    subscribersChanged_.notify_all();
}

// A snapshot of the entries, each re-checked just before its call, made with no lock held.
template <class Call>
void CommissionsProvider::deliver(Call call)
{
    listeners_.deliver(mutex_, call);
}

void CommissionsProvider::deliverStatus(int status)
{
    // The status arrives as an int and is converted back to the enum for each listener.
    deliver([status](IK7RCommissionProviderListener* l) {
        l->onChangeCommissionProviderStatus(static_cast<K7RCommissionStatus>(status));
    });
}

void CommissionsProvider::deliverNeedUpdate()
{
    deliver([](IK7RCommissionProviderListener* l) { l->onNeedUpdateCommissions(); });
}

void CommissionsProvider::loggedIn()
{
    // The status goes to Loading at login, then to Ready after serviceDelayMs.
    startLoad(K7RCommissionStatus::CommissionStatusLoading, K7RCommissionStatus::CommissionStatusReady,
              serviceDelayMs());
}

void CommissionsProvider::loggedOut()
{
    // At logout the load stops and the status returns to Disabled, the same status the provider
    // starts in.
    stopLoad(K7RCommissionStatus::CommissionStatusDisabled);
}

int CommissionsProvider::subscribers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listeners_.size();
}

void answerUpdateCommissions(Session& session, const Request& request)
{
    // The request is completed first; only then are the session's commission listeners told to
    // update.
    Ref<Response> response = make<Response>(static_cast<int>(K7RResponseType::CommandResponse), Text(request.id()));
    session.deliverRequestCompleted(request.id(), response.get());
    SessionServices::instance().commissions(session.simId())->deliverNeedUpdate();
}

bool CommissionsProvider::waitSubscribers(int n, std::int64_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A negative timeout is clamped to zero. The wait succeeds only when the listener count equals
    // n exactly, not when it exceeds n.
    return subscribersChanged_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 0)),
                                        [&] { return listeners_.size() == n; });
}

}  // namespace sim::velvix
