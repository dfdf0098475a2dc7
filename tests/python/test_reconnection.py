"""tests/python/test_reconnection.py: a session whose trading server goes away
(velvix_sim.server_down) reconnects as many times as K7RTransport.set_number_of_reconnections
allows, one interval apart on the simulated clock: the statuses it goes through, what a script
finds after a reconnection (the login, the tables loaded again, listeners, queues and requests),
and a logout or a finalize while it reconnects."""

import threading

import pytest

import dedezi
from helpers import (CONNECTION, LOGGED_IN_CHILD, URL, manager_listener, new_session, run_python,
                     send_command, session_status_recorder)
from test_table_listener import Recording
from test_velvix_sim_orders import Answers

pytestmark = pytest.mark.timeout(60)

Status = dedezi.AK7RSessionStatus.K7RSessionStatus
ChartStatus = dedezi.AK7RChartSessionStatus.K7RChartSessionStatus
ManagerStatus = dedezi.K7RTableManagerStatus
TableStatus = dedezi.K7RTableStatus
T = dedezi.K7RTableType
U = dedezi.K7RTableUpdateType
Params = dedezi.K7RRequestParamsEnum
Transport = dedezi.K7RTransport

INTERVAL = 1000  # ms from the loss to the first try and between tries (SIMULATION.md)
LOAD = 50  # ms the tables take to load
NOT_CONNECTED = "The session is not connected to the trading server"


@pytest.fixture(autouse=True)
def world_left_as_found(sim):
    """The server back, real time and no reconnections for whatever runs next."""
    yield
    sim.reset()


def settle(sim):
    """Delivers what is due, and what that posts for now in turn (a step schedules the next)."""
    for _ in range(3):
        assert sim.flush()


def later(sim, ms):
    """Settles, moves the virtual clock on, and settles what fell due."""
    settle(sim)
    sim.advance(ms)
    settle(sim)


class Connected:
    """A demo session logged in with its tables loaded, its statuses and its manager's reports
    recorded; once there, prices stand still and the clock is virtual."""

    def __init__(self, sim):
        self.sim = sim
        self.session, self.session_id = new_session(sim)
        self.status, self.tables = session_status_recorder(), manager_listener()
        self.session.subscribe_session_status(self.status)
        self.session.use_table_manager(dedezi.K7RTableManagerMode.YES, self.tables)
        assert self.session.login("demo", "demo", URL, CONNECTION)
        assert self.wait_loads(1) == [ManagerStatus.TABLES_LOADING, ManagerStatus.TABLES_LOADED]
        sim.price_ticks(False)
        sim.clock_virtual()
        self.manager = self.session.table_manager

    def later(self, ms):
        later(self.sim, ms)

    def statuses(self):
        """What the status listener heard after the login."""
        heard = self.status.statuses.items
        assert heard[:2] == [Status.CONNECTING, Status.CONNECTED]
        return heard[2:]

    def wait_loads(self, n):
        """The manager's reports once the n-th load ended (they come through the module's worker)."""
        def ended(seen):
            return sum(s != ManagerStatus.TABLES_LOADING for s in seen) >= n
        return self.tables.statuses.wait_until(ended, timeout=10)

    def lose(self, tries, seconds=None):
        """The server goes away for `seconds` (for good without); the loss is delivered."""
        Transport.set_number_of_reconnections(tries)
        self.sim.server_down(seconds)
        settle(self.sim)

    def close(self):
        self.session.logout()
        self.session.unsubscribe_session_status(self.status)


@pytest.fixture
def connected(sim):
    made = Connected(sim)
    yield made
    made.close()


@pytest.mark.parametrize("tries", [None, 0, -1])
def test_without_reconnections_the_connection_is_lost_at_once(sim, connected, tries):
    queue = connected.manager.tables_update_event_queue
    if tries is None:
        sim.server_down()  # the library makes no try until told to
        settle(sim)
    else:
        connected.lose(tries)
    assert connected.statuses() == [Status.SESSION_LOST]
    assert connected.session.session_status == Status.SESSION_LOST
    assert connected.session.table_manager is None
    assert queue.timed_wait_get(10_000) is None  # at once: nothing more comes


# (tries, seconds away or None for good, ms from the loss to the outcome, outcome): each try
# comes one interval after the loss or the try before it, and finds the server there or not.
TRIES = [
    (1, None, INTERVAL, Status.SESSION_LOST),
    (3, None, 3 * INTERVAL, Status.SESSION_LOST),
    (1, 1.5, INTERVAL, Status.SESSION_LOST),
    (3, 1.5, 2 * INTERVAL, Status.CONNECTED),
    (2, 2.0, 2 * INTERVAL, Status.CONNECTED),  # back at the very moment of the second try
    (3, 0.0, INTERVAL, Status.CONNECTED),
]


@pytest.mark.parametrize("tries, away, after, outcome", TRIES)
def test_the_tries_come_one_interval_apart_until_one_finds_the_server(connected, tries, away,
                                                                     after, outcome):
    connected.lose(tries, away)
    assert connected.statuses() == [Status.RECONNECTING]
    for _ in range(after // INTERVAL - 1):
        connected.later(INTERVAL)
    connected.later(INTERVAL - 1)
    assert connected.statuses() == [Status.RECONNECTING]
    assert connected.session.session_status == Status.RECONNECTING
    connected.later(1)
    assert connected.statuses() == [Status.RECONNECTING, outcome]
    assert connected.session.session_status == outcome
    connected.later(10 * INTERVAL)
    assert connected.statuses() == [Status.RECONNECTING, outcome]


def test_a_reconnection_keeps_the_login(sim, connected):
    session = connected.session
    before = (session.user_name, session.session_sub_id, session.token)
    connected.lose(2, 0.5)
    assert session.user_name == "demo"
    with pytest.raises(AttributeError, match="^Session not logged$"):
        session.token  # the server that gives it is away
    connected.later(INTERVAL)
    assert session.session_status == Status.CONNECTED
    assert (session.user_name, session.session_sub_id, session.token) == before
    assert session.login_rules is not None


def test_the_chart_session_reconnects_with_the_session(sim):
    class Chart(dedezi.AK7RChartSessionStatus):
        def __init__(self):
            super().__init__()
            self.seen = []

        def on_chart_session_status_changed(self, status):
            self.seen.append(status)

        def on_chart_session_login_failed(self, error):
            self.seen.append(error)

    session, _ = new_session(sim)
    chart = Chart()
    session.subscribe_chart_session_status(chart)
    session.chart_session_mode = dedezi.K7RChartSessionMode.ATTACHED
    sim.clock_virtual()
    assert session.login("demo", "demo", URL, CONNECTION)
    for _ in range(3):
        later(sim, LOAD)
    assert chart.seen == [ChartStatus.CONNECTING, ChartStatus.CONNECTED]
    Transport.set_number_of_reconnections(2)
    sim.server_down(1.5)
    for _ in range(2):
        settle(sim)
        assert chart.seen[2:] == [ChartStatus.RECONNECTING]
        later(sim, INTERVAL)
    assert chart.seen[2:] == [ChartStatus.RECONNECTING, ChartStatus.CONNECTED]
    assert session.chart_session_status == ChartStatus.CONNECTED
    sim.server_down()
    for _ in range(2):
        later(sim, INTERVAL)
    assert chart.seen[4:] == [ChartStatus.RECONNECTING, ChartStatus.SESSION_LOST]
    session.unsubscribe_chart_session_status(chart)


def test_the_tables_load_again_and_their_listeners_and_queues_go_on(sim, connected):
    manager = connected.manager
    offers = manager.get_table(T.OFFERS)
    heard = Recording()
    offers.subscribe_update(U.UPDATE, heard)
    offers.subscribe_status(heard)
    assert sim.wait_table_subscribers(connected.session_id, int(T.OFFERS), "table_update:UPDATE", 1)
    assert sim.wait_table_subscribers(connected.session_id, int(T.OFFERS), "table_status", 1)
    everything = manager.tables_update_event_queue
    prices = offers.get_update_event_queue(U.UPDATE)
    eurusd = offers.get_row(0)
    bid_before = eurusd.bid

    connected.lose(2, 0.5)
    sim.set_price("1", 1.2, 1.2002)  # while away: the tables hear nothing of it
    assert heard.calls.items == [] and everything.is_empty() and prices.is_empty()
    assert offers.get_row(0).bid == bid_before

    connected.later(INTERVAL)
    assert connected.statuses() == [Status.RECONNECTING, Status.CONNECTED]
    connected.later(LOAD)
    assert connected.wait_loads(2) == [ManagerStatus.TABLES_LOADING, ManagerStatus.TABLES_LOADED] * 2
    assert manager.status == ManagerStatus.TABLES_LOADED
    # The load fills the tables with the server's rows without a row event; a row taken before
    # belongs to the load before and keeps its values.
    assert heard.calls.wait_for(2) == [("status", TableStatus.REFRESHING), ("status", TableStatus.REFRESHED)]
    assert everything.is_empty() and prices.is_empty()
    assert offers.get_row(0).bid == 1.2 and eurusd.bid == bid_before

    sim.set_price("1", 1.3, 1.3002)
    [_, _, (name, offer_id, row)] = heard.calls.wait_for(3)
    assert (name, offer_id, row.bid) == ("changed", "1", 1.3)
    assert sim.flush()  # the queues hear an event after the listeners
    assert prices.try_get().bid == 1.3
    assert everything.try_get().process_status == dedezi.K7RUpdatesProcessStatus.BEGIN_TABLES_UPDATE
    assert everything.try_get().row.bid == 1.3
    offers.unsubscribe_update(U.UPDATE, heard)
    offers.unsubscribe_status(heard)


def test_a_batch_still_on_its_way_at_the_loss_is_not_heard(sim, connected):
    """The server publishes a price just before the connection goes: the batch of it that was to
    reach the tables after the loss is dropped, and the load brings the price."""
    entered, release = threading.Event(), threading.Event()

    class Holding(dedezi.AK7RSessionStatus):
        def on_session_status_changed(self, status):
            entered.set()
            release.wait(10)

    offers = connected.manager.get_table(T.OFFERS)
    heard = Recording()
    offers.subscribe_update(U.UPDATE, heard)
    assert sim.wait_table_subscribers(connected.session_id, int(T.OFFERS), "table_update:UPDATE", 1)
    # Another session's listener holds the library's thread while the price and the loss queue up
    # behind it, so the price's batch comes after the loss.
    other, other_id = new_session(sim)
    holding = Holding()
    other.subscribe_session_status(holding)
    sim.fire_session_status(other_id, 0, wait=False)
    assert entered.wait(10)
    sim.set_price("1", 1.1, 1.1002, wait=False)
    Transport.set_number_of_reconnections(2)
    sim.server_down(0.5)
    release.set()
    settle(sim)
    assert connected.statuses() == [Status.RECONNECTING]
    assert heard.calls.items == []
    connected.later(INTERVAL)
    connected.later(LOAD)
    assert offers.get_row(0).bid == 1.1 and heard.calls.items == []
    offers.unsubscribe_update(U.UPDATE, heard)
    other.unsubscribe_session_status(holding)


def test_a_load_under_way_at_the_loss_waits_for_the_reconnection(sim):
    session, _ = new_session(sim)
    tables = manager_listener()
    session.use_table_manager(dedezi.K7RTableManagerMode.YES, tables)
    sim.clock_virtual()
    assert session.login("demo", "demo", URL, CONNECTION)
    later(sim, LOAD)  # CONNECTED: the tables begin to load
    Transport.set_number_of_reconnections(1)
    sim.server_down(0.5)
    for step in (LOAD, INTERVAL - LOAD, LOAD):
        later(sim, step)
    loading, loaded = ManagerStatus.TABLES_LOADING, ManagerStatus.TABLES_LOADED
    assert tables.statuses.wait_for(3) == [loading, loading, loaded]
    assert session.table_manager.get_table(T.OFFERS).size == 9
    session.logout()


def send_order(connected, answers):
    account = connected.manager.get_table(T.ACCOUNTS).get_row(0).account_id
    return send_command(connected.session, answers, {
        Params.COMMAND: dedezi.Constants.Commands.CREATE_ORDER,
        Params.ORDER_TYPE: dedezi.Constants.Orders.TRUE_MARKET_OPEN, Params.OFFER_ID: "1",
        Params.ACCOUNT_ID: account, Params.BUY_SELL: dedezi.Constants.BUY, Params.AMOUNT: 10_000})


def test_requests_fail_while_reconnecting_and_are_answered_after(sim, connected):
    answers = Answers()
    connected.session.subscribe_response(answers)
    connected.lose(2, 0.5)
    assert answers.outcome(send_order(connected, answers)) == ("failed", NOT_CONNECTED)
    connected.later(INTERVAL)
    connected.later(LOAD)
    connected.wait_loads(2)
    name, _ = answers.outcome(send_order(connected, answers))
    assert name == "completed"
    connected.session.unsubscribe_response(answers)


@pytest.mark.parametrize("locked", [False, True])
def test_what_the_account_did_meanwhile_comes_with_the_load_alone(sim, connected, locked):
    """An order accepted before the loss fills while the session is away: the session hears
    nothing of the fill, the load shows it, and no batch of before is applied on top of it
    (not even one that updates locked before the loss held back)."""
    answers = Answers()
    connected.session.subscribe_response(answers)
    orders = connected.manager.get_table(T.ORDERS)
    if locked:
        connected.manager.lock_updates()
    request_id = send_order(connected, answers)
    assert answers.outcome(request_id)[0] == "completed"
    assert sim.flush()  # the order's row went in (unless locked)
    connected.lose(2, 0.5)
    connected.later(INTERVAL)  # the fill (100 ms after the order), then the try
    assert connected.statuses() == [Status.RECONNECTING, Status.CONNECTED]
    connected.later(LOAD)
    connected.wait_loads(2)
    if locked:
        connected.manager.unlock_updates()
        assert sim.flush()
    (trade,) = connected.manager.get_table(T.TRADES)
    assert trade.open_order_req_id == request_id
    assert orders.size == 0
    assert len(Answers.updates(answers.events.items, request_id)) == (0 if locked else 1)
    connected.session.unsubscribe_response(answers)


def test_a_logout_while_reconnecting_ends_the_tries(sim, connected):
    queue = connected.manager.tables_update_event_queue
    connected.lose(5)
    connected.session.logout()
    connected.later(LOAD)
    assert connected.statuses() == [Status.RECONNECTING, Status.DISCONNECTING, Status.DISCONNECTED]
    assert queue.timed_wait_get(10_000) is None
    sim.server_up()
    for _ in range(6):
        connected.later(INTERVAL)
    assert connected.statuses()[-1] == Status.DISCONNECTED
    assert connected.session.table_manager is None

    assert connected.session.login("demo", "demo", URL, CONNECTION)
    connected.later(LOAD)
    assert connected.statuses()[-2:] == [Status.CONNECTING, Status.CONNECTED]


def test_a_login_while_the_server_is_away_fails_until_it_is_back(sim):
    session, _ = new_session(sim)
    status = session_status_recorder()
    session.subscribe_session_status(status)
    sim.server_down()
    assert session.login("demo", "demo", URL, CONNECTION)
    assert status.statuses.wait_for(3) == [Status.CONNECTING, "The trading server is not reachable",
                                           Status.DISCONNECTED]
    sim.server_up()
    assert session.login("demo", "demo", URL, CONNECTION)
    assert status.statuses.wait_for(5)[3:] == [Status.CONNECTING, Status.CONNECTED]
    session.logout()
    session.unsubscribe_session_status(status)


def test_the_time_away_is_not_negative(sim):
    with pytest.raises(ValueError, match="not negative"):
        sim.server_down(-1)


def test_finalize_while_reconnecting_ends_the_tries_and_the_waits():
    code, out, err = run_python(LOGGED_IN_CHILD + """
Status = dedezi.AK7RSessionStatus.K7RSessionStatus
queue = manager.tables_update_event_queue
dedezi.K7RTransport.set_number_of_reconnections(3)
sim.server_down()
assert sim.flush()
assert session.session_status == Status.RECONNECTING
taken = []
waiter = threading.Thread(target=lambda: taken.append(queue.wait_get()))
waiter.start()
dedezi.K7RTransport.finalize()
waiter.join(10)
assert not waiter.is_alive() and taken == [None]
assert session.session_status == Status.DISCONNECTED
print("ended")
""", timeout=60)
    assert code == 0 and out.strip() == "ended", err
