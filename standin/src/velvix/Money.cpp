// The instruments' money. Each instrument has a quote currency, a contract and the maintenance
// margin of a contract; an amount of the quote currency becomes the account's at the middle of the
// published price of the pair that joins the two currencies (USD/JPY turns yen into dollars by
// dividing, a Q/USD pair would multiply), so P/L follows the prices exactly instead of a rounded,
// fixed pip cost.
#include "Money.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Market.h"

namespace sim::velvix::money
{

namespace
{

struct Terms
{
    const char* symbol;
    const char* quote;          // the currency its prices are in
    int contract;               // units
    double marginPerContract;   // maintenance, in the account's currency
};

const Terms AllTerms[] = {
    {"EUR/USD", "USD", 1000, 25.0}, {"USD/JPY", "JPY", 1000, 25.0}, {"GBP/USD", "USD", 1000, 25.0},
    {"USD/CHF", "CHF", 1000, 25.0}, {"AUD/USD", "USD", 1000, 25.0}, {"EUR/JPY", "JPY", 1000, 25.0},
    {"USD/CAD", "CAD", 1000, 25.0},
    {"XAU/USD", "USD", 1, 100.0},  // by the troy ounce
    {"US30", "USD", 1, 190.0},     // by the contract, a dollar a point
};

constexpr double EntryLevel = 1.5;        // times the maintenance margin
constexpr double LimitationLevel = 1.25;

const Terms* termsOf(int instrument)
{
    for (const Terms& t : AllTerms)
        if (instrument >= 0 && market::findSymbol(t.symbol) == instrument)
            return &t;
    return nullptr;
}

// The pair whose price turns the instrument's quote currency into the account's: none (-1) when
// it is the account's already; `divides` for USD/Q, whose price is in the quote currency.
struct Conversion
{
    int pair = -1;
    bool divides = false;
};

Conversion conversionOf(int instrument)
{
    const Terms* t = termsOf(instrument);
    if (!t || std::strcmp(t->quote, AccountCurrency) == 0)
        return {};
    const std::string quote = t->quote, account = AccountCurrency;
    if (const int pair = market::findSymbol((account + "/" + quote).c_str()); pair >= 0)
        return {pair, true};
    return {market::findSymbol((quote + "/" + account).c_str()), false};  // the demo market has one
}

}  // namespace

int contractSize(int instrument)
{
    const Terms* t = termsOf(instrument);
    return t ? t->contract : 0;
}

double toAccount(int instrument, double inQuote)
{
    const Conversion c = conversionOf(instrument);
    if (c.pair < 0)
        return inQuote;
    const market::Price p = market::published(c.pair);
    const double mid = (p.bid + p.ask) / 2.0;
    return c.divides ? inQuote / mid : inQuote * mid;
}

bool movesWith(int instrument, int other)
{
    return instrument == other || conversionOf(instrument).pair == other;
}

double pipCost(int instrument)
{
    const Terms* t = termsOf(instrument);
    if (!t)
        return 0.0;
    return toAccount(instrument, market::instruments()[static_cast<std::size_t>(instrument)].pointSize * t->contract);
}

double grossPL(int instrument, bool buy, double amount, double openRate, double closeRate)
{
    return cents(toAccount(instrument, (buy ? closeRate - openRate : openRate - closeRate) * amount));
}

Margins margins(int instrument, double units)
{
    const Terms* t = termsOf(instrument);
    if (!t)
        return {};
    const double mmr = units / t->contract * t->marginPerContract;
    return {mmr, mmr * EntryLevel, mmr * LimitationLevel};
}

double cents(double v)
{
    return std::round(v * 100.0) / 100.0 + 0.0;  // adding 0 turns -0 into 0
}

std::string moneyText(double v)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.2f %s", cents(v), AccountCurrency);
    return text;
}

}  // namespace sim::velvix::money
