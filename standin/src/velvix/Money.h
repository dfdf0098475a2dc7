// The money of each instrument the server quotes, in the account's currency: the contract its pip
// cost, margins and commissions are given for, the conversion of its quote currency at the prices
// the server publishes, a position's P/L and the margins of an amount. The desk, the marks, the
// offers' pip costs, the trading settings and the commissions all read it here.
#pragma once

#include <string>

namespace sim::velvix::money
{

// The demo account's currency, its BASE_CRNCY.
constexpr const char* AccountCurrency = "USD";

// The units of one contract: 1,000 of an FX pair, an ounce of gold, one index contract (0 for an
// instrument the server does not quote).
int contractSize(int instrument);

// An amount of the instrument's quote currency in the account's currency, at the middle of the
// published bid and ask of the pair that converts it (USD/JPY for yen).
double toAccount(int instrument, double inQuote);

// Whether the instrument's money moves with the published price of `other`: its own, or that of
// the pair that converts its quote currency.
bool movesWith(int instrument, int other);

// One pip of one contract, in the account's currency, at the published prices.
double pipCost(int instrument);

// The P/L of a position of `amount` units opened at `openRate` and closing at `closeRate`: the
// price difference times the amount, in the account's currency, to the cent.
double grossPL(int instrument, bool buy, double amount, double openRate, double closeRate);

// The margins of `units` units, in the account's currency: maintenance, entry (1.5 times the
// maintenance) and limitation (1.25 times). A position's used margin is its maintenance margin;
// an order that opens one needs its entry margin.
struct Margins
{
    double mmr = 0.0, emr = 0.0, lmr = 0.0;
};
Margins margins(int instrument, double units);

// To the cent, half away from zero, and never -0.
double cents(double v);
// Money as the server writes it into a text: to the cent, with the currency ("1875000.00 USD").
std::string moneyText(double v);

}  // namespace sim::velvix::money
