"""tests/python/test_datetime.py: an aware datetime handed to the library is the instant it
denotes. Every date argument reaches the library as that instant in UTC, the library's time, just
as the naive UTC time does; a naive one is read as written. The wall-clock fields of each case,
and the range errors, are the native test_datetime's."""

import datetime
import zoneinfo

import pytest

from helpers import journal_calls, ready_communicator

pytestmark = pytest.mark.timeout(60)

D = datetime.datetime
UTC = datetime.timezone.utc
PLUS_TWO = datetime.timezone(datetime.timedelta(hours=2))
EPOCH = D(1899, 12, 30)


def ole(naive):
    return (naive - EPOCH) / datetime.timedelta(days=1)


@pytest.fixture
def communicator(online_session):
    return ready_communicator(online_session)


# Each site hands `date` to the library and gives the OLE date the library got.

def history_from(sim, session, communicator, date):
    communicator.create_request("EUR/USD", communicator.timeframe_factory.create("m1"), date)
    ((_, _, got, _, _),) = journal_calls(sim, "createRequest")
    return got


def history_to(sim, session, communicator, date):
    communicator.get_history("EUR/USD", communicator.timeframe_factory.create("m1"), None, date, 5)
    ((_, _, _, got, _),) = journal_calls(sim, "createRequest")
    return got


def snapshot_bounds(sim, session, communicator, date):
    factory = session.request_factory
    request = factory.create_market_data_snapshot_request_instrument(
        "EUR/USD", factory.timeframe_collection.get_by_id("m1"))
    factory.fill_market_data_snapshot_request_time(request, date, date)
    ((*_, start, end, _, _),) = journal_calls(sim, "fillMarketDataSnapshotRequestTime")
    assert start == end
    return start


def report_url_bounds(sim, session, communicator, date):
    session.get_report_url("1000101", date, date, "pdf", "en")
    start, end = journal_calls(sim, "getReportUrl")[0][3:5]
    assert start == end
    return start


@pytest.mark.parametrize("site", [history_from, history_to, snapshot_bounds, report_url_bounds],
                         ids=lambda site: site.__name__)
def test_every_date_argument_reaches_the_library_as_its_utc_instant(sim, online_session,
                                                                     communicator, site):
    new_york = zoneinfo.ZoneInfo("America/New_York")
    cases = [
        (D(2024, 1, 2, 12, tzinfo=PLUS_TWO), D(2024, 1, 2, 10)),
        (D(2024, 1, 2, 12, tzinfo=UTC), D(2024, 1, 2, 12)),
        (D(2024, 1, 2, 12), D(2024, 1, 2, 12)),  # naive: as written
        # A zone with daylight saving time: the offset at that date.
        (D(2024, 7, 1, 12, tzinfo=new_york), D(2024, 7, 1, 16)),
        (D(2024, 1, 15, 12, tzinfo=new_york), D(2024, 1, 15, 17)),
    ]
    now = D.now(UTC)  # the naive UTC time's twin
    cases.append((now, now.replace(tzinfo=None)))
    got = []
    for date, _ in cases:
        sim.clear_journal()
        got.append(site(sim, online_session, communicator, date))
    assert got == pytest.approx([ole(utc.replace(microsecond=0)) for _, utc in cases], abs=1e-9)


def test_an_aware_bound_fetches_the_bar_of_its_instant(communicator):
    hour = communicator.timeframe_factory.create("H1")
    noon_at_plus_two = D(2024, 1, 2, 12, tzinfo=PLUS_TWO)
    (bar,) = communicator.get_history("EUR/USD", hour, noon_at_plus_two, noon_at_plus_two)
    assert bar.date == D(2024, 1, 2, 10) and bar.date.tzinfo is None
    (same,) = communicator.get_history("EUR/USD", hour, D(2024, 1, 2, 10), D(2024, 1, 2, 10))
    assert (bar.date, bar.bid_open, bar.ask_close) == (same.date, same.bid_open, same.ask_close)
