"""tests/python/test_velvix_sim_money.py: the simulated server's money as a strategy reads it
through dedezi: for every instrument, P/L is the price difference times the amount turned into
the account's currency at the published prices, the used margin is what the trading settings'
margins give, and the balance moves by the net P/L to the cent; an order whose entry margin the
usable margin cannot carry is refused when placed and rejected when it is to fill; an account
whose usable margin goes below zero shows a margin call."""

import math
from datetime import timedelta

import pytest

import dedezi
from helpers import in_account, server_round
from test_velvix_sim_orders import desk, settle  # noqa: F401 (desk is a fixture)
from test_velvix_sim_stops import Trader

pytestmark = pytest.mark.timeout(60)

T, U = dedezi.K7RTableType, dedezi.K7RTableUpdateType
Orders = dedezi.Constants.Orders
BUY, SELL = dedezi.Constants.BUY, dedezi.Constants.SELL


@pytest.fixture
def trader(sim, loaded, desk):
    session, _, _ = loaded
    manager, send, answers = desk
    return Trader(sim, session, manager, send, answers)


def publish(trader, offer_id, bid, ask):
    """Publishes a price and waits for the batches it caused."""
    assert trader.sim.set_price(offer_id, bid, ask)
    settle(trader.sim)


def close(trader, trade):
    """The closed trade, once a close order closed `trade`."""
    request_id = trader.send(order_type=Orders.TRUE_MARKET_CLOSE, trade_id=trade.trade_id)
    trader.batch(request_id, 1)
    (closed,) = [c for c in trader.rows(T.CLOSED_TRADES) if c.trade_id == trade.trade_id]
    return closed


def no_negative_zero(*values):
    return all(v != 0 or math.copysign(1.0, v) > 0 for v in values)


def margin_text(needed, usable):
    return (f"needs an entry margin of {needed:.2f} USD, more than the usable margin of "
            f"{usable:.2f} USD")


# Every instrument of the demo market, with an amount of a few lots.
AMOUNTS = [("1", 10_000), ("2", 10_000), ("3", 10_000), ("4", 10_000), ("5", 10_000),
           ("6", 10_000), ("7", 10_000), ("8", 10), ("9", 10)]
SYMBOLS = ["EUR/USD", "USD/JPY", "GBP/USD", "USD/CHF", "AUD/USD", "EUR/JPY", "USD/CAD", "XAU/USD",
           "US30"]


@pytest.mark.parametrize("side", [BUY, SELL])
@pytest.mark.parametrize("offer_id, amount", AMOUNTS, ids=SYMBOLS)
def test_pl_balance_and_margin_are_what_the_prices_and_the_settings_give(loaded, trader, offer_id,
                                                                         amount, side):
    session = loaded[0]
    settings = session.login_rules.trading_settings_provider
    commissions = session.commissions_provider
    account, offer = trader.account, trader.offer(offer_id)
    offers = {o.instrument: o for o in trader.rows(T.OFFERS)}
    lot = settings.get_base_unit_size(offer.instrument, account)
    margin = amount / lot * settings.get_margins(offer.instrument, account).mmr
    balance = account.balance

    trade = trader.open(side, offer_id, amount)
    assert trade.used_margin == account.used_margin == pytest.approx(margin, abs=1e-9)

    step = 373 * 10 ** -offer.digits
    publish(trader, offer_id, round(offer.bid + step, offer.digits),
            round(offer.ask + step, offer.digits))
    close_rate = offer.bid if side == BUY else offer.ask
    moved = close_rate - trade.open_rate if side == BUY else trade.open_rate - close_rate
    gross = server_round(in_account(offers, offer.instrument, moved * amount), 2)
    assert trade.close == close_rate
    assert (trade.gross_pl, account.gross_pl) == pytest.approx((gross, gross), abs=1e-9)
    # A pip of one lot, in the account's currency, at the prices now.
    pip_cost = in_account(offers, offer.instrument, offer.point_size * lot)
    assert offer.pip_cost == pytest.approx(pip_cost, rel=1e-12)

    closed = close(trader, trade)
    charged = commissions.calc_total_commission(offer, account, amount, side, trade.open_rate,
                                                close_rate)
    net = server_round(gross - charged, 2)
    assert (closed.close_rate, closed.gross_pl, closed.commission, closed.net_pl) == pytest.approx(
        (close_rate, gross, charged, net), abs=1e-9)
    assert account.balance - balance == pytest.approx(net, abs=1e-6)
    assert (account.used_margin, account.gross_pl) == (0.0, 0.0)
    assert no_negative_zero(trade.gross_pl, trade.pl, closed.gross_pl, closed.pl, closed.net_pl,
                            account.gross_pl)


# (offer, side, amount, opening bid and ask, later bid and ask, gross P/L there, used margin), the
# gross P/L figured by hand: the price difference times the amount, yen at USD/JPY's middle.
WORKED = [
    ("8", BUY, 10, (2000.00, 2000.35), (2000.24, 2000.59), -1.10, 1000.0),  # 0.11 below the open
    ("8", BUY, 10, (2000.00, 2000.35), (2001.11, 2001.46), 7.60, 1000.0),   # 76 pips up
    ("9", BUY, 10, (38000.0, 38002.0), (38006.0, 38008.0), 40.0, 1900.0),    # 4 points up
    ("2", BUY, 10_000, (150.000, 150.005), (150.505, 150.510), 33.22, 250.0),  # 5000 yen / 150.5075
    ("6", SELL, 10_000, (160.000, 160.009), (159.500, 159.509), 32.73, 250.0),  # 4910 / 150.0025
]


@pytest.mark.parametrize("offer_id, side, amount, opening, later, gross, margin", WORKED,
                         ids=["gold down", "gold up", "index up", "USD/JPY", "EUR/JPY"])
def test_worked_examples(trader, offer_id, side, amount, opening, later, gross, margin):
    account = trader.account
    publish(trader, "2", 150.000, 150.005)
    publish(trader, offer_id, *opening)
    trade = trader.open(side, offer_id, amount)
    publish(trader, offer_id, *later)
    assert (trade.gross_pl, account.gross_pl, account.used_margin) == (gross, gross, margin)
    closed = close(trader, trade)
    assert closed.gross_pl == gross
    assert account.balance == pytest.approx(50_000 + closed.net_pl, abs=1e-9)
    assert closed.net_pl == pytest.approx(gross - closed.commission, abs=1e-9)


def test_a_yen_cross_is_marked_again_when_usd_jpy_moves(trader):
    offers = {o.instrument: o for o in trader.rows(T.OFFERS)}
    cross, dollar = offers["EUR/JPY"], offers["USD/JPY"]
    trade = trader.open(SELL, cross.offer_id)
    cost, gross = cross.pip_cost, trade.gross_pl
    publish(trader, dollar.offer_id, round(dollar.bid * 0.9, 3), round(dollar.ask * 0.9, 3))
    assert cross.pip_cost == pytest.approx(cost / 0.9, rel=1e-3)
    moved = (trade.open_rate - trade.close) * trade.amount
    assert trade.gross_pl == pytest.approx(server_round(in_account(offers, "EUR/JPY", moved), 2),
                                           abs=1e-9)
    assert trade.gross_pl != gross and trader.account.gross_pl == trade.gross_pl


class TestMarginCheck:
    # (offer, the largest amount the demo account's 50,000 USD carry, a lot, the entry margin of
    # one lot more): 37.50 a thousand of FX, 150 an ounce of gold, 285 a US30 contract.
    @pytest.mark.parametrize("offer_id, largest, lot, needed", [
        ("1", 1_333_000, 1000, 50_025.0), ("8", 333, 1, 50_100.0), ("9", 175, 1, 50_160.0)],
        ids=["EUR/USD", "XAU/USD", "US30"])
    def test_the_largest_order_the_margin_carries_fills_and_a_lot_more_is_refused(
            self, trader, offer_id, largest, lot, needed):
        refused = trader.refusal(trader.send(order_type=Orders.TRUE_MARKET_OPEN, offer_id=offer_id,
                                             account_id=trader.account.account_id, buy_sell=BUY,
                                             amount=largest + lot))
        assert refused == f"The order {margin_text(needed, 50_000)} (AMOUNT)"
        assert trader.rows(T.ORDERS) == []
        trade = trader.open(BUY, offer_id, largest)
        maintenance = needed / 1.5 * largest / (largest + lot)
        assert trader.account.used_margin == trade.used_margin == pytest.approx(maintenance)

    @pytest.mark.parametrize("order_type", [Orders.STOP_ENTRY, Orders.LIMIT_ENTRY])
    def test_an_entry_order_is_held_to_the_margin_when_placed(self, trader, order_type):
        offer = trader.offer()
        refused = trader.refusal(trader.send(order_type=order_type, offer_id="1", buy_sell=BUY,
                                             account_id=trader.account.account_id,
                                             amount=50_000_000, rate=offer.ask))
        assert refused == f"The order {margin_text(1_875_000, 50_000)} (AMOUNT)"

    def test_the_refusal_names_the_usable_margin_the_account_shows(self, trader):
        trader.open(BUY, "1", 1_000_000)
        usable = trader.account.usable_margin
        assert usable == pytest.approx(50_000 - 25_000 - 30)  # the spread, 0.3 pips, is lost
        refused = trader.refusal(trader.send(order_type=Orders.TRUE_MARKET_OPEN, offer_id="1",
                                             account_id=trader.account.account_id, buy_sell=SELL,
                                             amount=1_000_000))
        assert refused == f"The order {margin_text(37_500, usable)} (AMOUNT)"
        assert len(trader.rows(T.TRADES)) == 1

    @pytest.mark.parametrize("how", ["sent with another", "an entry reached later"])
    def test_an_order_the_account_cannot_carry_as_it_fills_is_rejected(self, trader, how):
        offer, account = trader.offer(), trader.account
        order = dict(offer_id="1", account_id=account.account_id, buy_sell=BUY, amount=1_000_000)
        if how == "sent with another":
            trader.send(order_type=Orders.TRUE_MARKET_OPEN, **order)
            rejected = trader.send(order_type=Orders.TRUE_MARKET_OPEN, **order)
        else:
            rejected = trader.send(order_type=Orders.LIMIT_ENTRY, rate=round(offer.ask - 0.001, 5),
                                   **order)
            trader.batch(rejected)
            trader.open(BUY, "1", 1_000_000)
            publish(trader, "1", round(offer.bid - 0.0011, 5), round(offer.ask - 0.0011, 5))
        order_id = trader.created(rejected)
        changes = trader.batch(rejected, 1)
        (message,) = [m for m in trader.rows(T.MESSAGES) if m.msg_id != "1"]
        assert changes == [(U.UPDATE, T.ORDERS, order_id), (U.DELETE, T.ORDERS, order_id),
                           (U.INSERT, T.MESSAGES, message.msg_id)]
        (trade,) = trader.rows(T.TRADES)
        assert trade.open_order_id != order_id and trader.orders() == {}
        assert (message.subject, message.text) == (
            "Order rejected", f"The order '{order_id}' was rejected as it was to fill: it "
                              f"{margin_text(37_500, account.usable_margin)}")
        update, row = trader.last_update(order_id)
        assert (update, row.status) == (U.DELETE, "R")


def test_a_usable_margin_below_zero_is_a_margin_call_until_it_is_back(sim, trader):
    offer, account = trader.offer(), trader.account
    assert (account.margin_call_flag, account.usable_margin) == ("N", 50_000)
    never = account.last_margin_call_date
    trade = trader.open(BUY, "1", 1_300_000)  # maintenance 32,500 of 49,961 equity
    bid, ask = offer.bid, offer.ask
    sim.clock_virtual()
    publish(trader, "1", round(bid - 0.015, 5), round(ask - 0.015, 5))  # 19,500 lost
    assert account.usable_margin < 0
    assert account.margin_call_flag == "Y"
    began = account.last_margin_call_date
    assert began != never
    # The server closes nothing; what would open a trade is refused, a close is not.
    assert [t.trade_id for t in trader.rows(T.TRADES)] == [trade.trade_id]
    refused = trader.refusal(trader.send(order_type=Orders.TRUE_MARKET_OPEN, offer_id="8",
                                         account_id=account.account_id, buy_sell=BUY, amount=1))
    assert refused == f"The order {margin_text(150, account.usable_margin)} (AMOUNT)"

    sim.advance(60_000)
    publish(trader, "1", round(bid - 0.016, 5), round(ask - 0.016, 5))
    # Still the call that began then.
    assert (account.margin_call_flag, account.last_margin_call_date) == ("Y", began)
    publish(trader, "1", bid, ask)
    assert (account.margin_call_flag, account.last_margin_call_date) == ("N", began)
    publish(trader, "1", round(bid - 0.015, 5), round(ask - 0.015, 5))
    assert account.margin_call_flag == "Y"
    assert account.last_margin_call_date - began == timedelta(minutes=1)
    sim.clock_real()
    close(trader, trade)
    assert (account.margin_call_flag, account.used_margin) == ("N", 0.0)
