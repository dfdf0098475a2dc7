// tests/native/test_datetime.cpp: the datetime converters and the OLE date road, exercised through
// functions bound as the module binds them: fields, microseconds, an aware datetime as its UTC
// instant, the date library's range errors and their order, and the library's conversion failures.
#include "DateTime.h"
#include "GILGuard.h"
#include "PythonOutcome.h"
#include "Registrations.h"

#include "core/World.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

namespace bp = boost::python;
using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using vexa2::python::GILGuard;

namespace {

// The exact texts of the date library's range errors; the year range is 1400..10000, so 1399 and
// 10000 both fail with kYearText.
constexpr const char* kYearText = "Year is out of valid range: 1400..10000";
constexpr const char* kDayText = "Day of month value is out of range 1..31";
constexpr const char* kMonthText = "Month number is out of range 1..12";
constexpr const char* kDayOfMonthText = "Day of month is not valid for year";

// ---- what the module's bound functions do with dates ----

ptime echo(const ptime& t)
{
    // The argument passes through the registered from-Python converter and the result through the
    // to-Python one, so echoing shows the whole ptime round trip.
    return t;
}

double toOle(const bp::object& value)
{
    return vexa2::python::pythonToOleDate(value);
}

bp::object fromOle(double oleDate)
{
    return vexa2::python::oleDateToPython(oleDate);
}

// Both directions at once: a datetime goes to an OLE date and comes back, losing its microseconds
// and any offset on the way.
bp::object throughOle(const bp::object& value)
{
    return vexa2::python::oleDateToPython(vexa2::python::pythonToOleDate(value));
}

bp::object fromCalendar(int year, int month, int day, int hour, int minute, int second)
{
    // Zero-initialised, so any field left unset is zero; tm_year counts from 1900 and tm_mon from
    // 0, so 2021-07-21 becomes tm_year 121, tm_mon 6, tm_mday 21.
    std::tm record{};
    record.tm_year = year - 1900;
    record.tm_mon = month - 1;
    record.tm_mday = day;
    record.tm_hour = hour;
    record.tm_min = minute;
    record.tm_sec = second;
    // The handle takes ownership of the new reference; a null return makes it throw the Python
    // error already set, which the test then sees as raised.
    return bp::object(bp::handle<>(vexa2::python::calendarToPyDateTime(record)));
}

// Kept for the process: they must not be destroyed after the interpreter lock is let go.
struct Bound
{
    // make_function binds each function as the module binds it, so arguments and results go
    // through the registered converters and mismatches raise ArgumentError.
    bp::object echo = bp::make_function(&::echo);
    bp::object toOle = bp::make_function(&::toOle);
    bp::object fromOle = bp::make_function(&::fromOle);
    bp::object throughOle = bp::make_function(&::throughOle);
    bp::object fromCalendar = bp::make_function(&::fromCalendar);
    bp::dict names;

    Bound()
    {
        // exec needs builtins in the globals for the import and class statements below to run.
        names["__builtins__"] = bp::import("builtins");
        // Sub is a datetime subclass, zone() a fixed offset, new_york a zone with daylight saving
        // (-4 in July, -5 in January), NoOffset a zone answering None, Broken one raising, and
        // Wrong one answering an int, which Python rejects with TypeError.
        bp::exec("import datetime, zoneinfo\n"
                 "class Sub(datetime.datetime): pass\n"
                 "def zone(**offset): return datetime.timezone(datetime.timedelta(**offset))\n"
                 "utc2 = zone(hours=2)\n"
                 "new_york = zoneinfo.ZoneInfo('America/New_York')\n"
                 "class NoOffset(datetime.tzinfo):\n"
                 "    def utcoffset(self, date): return None\n"
                 "class Broken(datetime.tzinfo):\n"
                 "    def utcoffset(self, date): raise LookupError('no such zone')\n"
                 "class Wrong(datetime.tzinfo):\n"
                 "    def utcoffset(self, date): return 7200\n",
                 names, names);
    }
};

Bound& bound()
{
    // Made on the first call, which must come with the lock held; each test holds it through its
    // fixture.
    static Bound* instance = new Bound;
    return *instance;
}

bp::object py(const char* expression)
{
    // Evaluated in the same dictionary, so the expressions can name datetime, Sub, utc2 and the
    // other helpers.
    return bp::eval(expression, bound().names, bound().names);
}

std::string repr(const bp::object& value)
{
    // PyObject_Repr gives a new reference, owned by the handle; a null result throws the pending
    // Python error.
    return bp::extract<std::string>(bp::object(bp::handle<>(PyObject_Repr(value.ptr()))))();
}

// What a call gives back: a datetime shown by its repr (type, fields and tzinfo at once), or an
// error of an exact type and text (text null: the type alone is checked).
struct Expected
{
    // A non-null repr means success is expected; otherwise errorType must match and errorText is
    // checked when it is not null.
    const char* repr;
    const char* errorType;
    const char* errorText;
};

constexpr Expected gives(const char* repr)
{
    return {repr, nullptr, nullptr};
}

constexpr Expected raises(const char* type, const char* text)
{
    return {nullptr, type, text};
}

void expectOutcome(const std::function<bp::object()>& call, const Expected& expected)
{
    std::string result;
    // result stays empty when the call raises, so it is filled only when the call succeeded.
    const PythonOutcome outcome = pythonOutcomeOf([&] { result = repr(call()); });
    if (expected.repr != nullptr)
    {
        EXPECT_FALSE(outcome.raised) << outcome;
        EXPECT_EQ(result, expected.repr);
        return;
    }
    // When an error was expected but the call succeeded, the failure message shows what it gave.
    EXPECT_TRUE(outcome.raised) << "gave " << result;
    EXPECT_EQ(outcome.type, expected.errorType);
    if (expected.errorText != nullptr)
    {
        EXPECT_EQ(outcome.text, expected.errorText);
    }
}

class DateTimeConversion : public testing::Test
{
protected:
    void SetUp() override
    {
        // Registering in every SetUp means the converters are registered more than once in a run,
        // which the re-registration test relies on staying harmless.
        sim::world().reset();
        registerDateTimeConverters();
    }
    // Clears any fault armed by a test so that it cannot fail a conversion in the next one.
    void TearDown() override { sim::world().faults().clear(); }

    // Constructed before SetUp runs and released after TearDown, so every step of a test holds the
    // interpreter lock.
    GILGuard m_lock;
};

// ---- datetime to ptime and back ----

struct PythonCase
{
    const char* input;
    Expected expected;
};

// Worked cases: 10:00 at utc2 gives 08:00 UTC; 10:00 at -5:30:15.000005 gives 15:30:15.000005. The
// year check applies to the UTC instant, so 1399-12-31 23:00 at -2 passes as 1400-01-01 01:00.
const PythonCase kThroughPtime[] = {
    {"datetime.datetime(2021, 7, 21, 10, 30, 15, 250000)", gives("datetime.datetime(2021, 7, 21, 10, 30, 15, 250000)")},
    {"datetime.datetime(1400, 1, 1)", gives("datetime.datetime(1400, 1, 1, 0, 0)")},
    {"datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)", gives("datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)")},
    {"Sub(2020, 2, 29, 1, 2, 3)", gives("datetime.datetime(2020, 2, 29, 1, 2, 3)")},
    {"datetime.datetime(1399, 12, 31, 23, 59, 59)", raises("IndexError", kYearText)},
    {"datetime.datetime(1, 1, 1)", raises("IndexError", kYearText)},
    // An aware datetime is its UTC instant, with the offset at that datetime.
    {"datetime.datetime(2021, 7, 21, 10, 0, tzinfo=utc2)", gives("datetime.datetime(2021, 7, 21, 8, 0)")},
    {"datetime.datetime(2021, 7, 21, 10, 0, 0, 500, tzinfo=datetime.timezone.utc)",
     gives("datetime.datetime(2021, 7, 21, 10, 0, 0, 500)")},
    {"datetime.datetime(2021, 7, 21, 10, tzinfo=zone(hours=-5, minutes=-30, seconds=-15, microseconds=-5))",
     gives("datetime.datetime(2021, 7, 21, 15, 30, 15, 5)")},
    {"datetime.datetime(2021, 7, 1, 12, tzinfo=new_york)", gives("datetime.datetime(2021, 7, 1, 16, 0)")},
    {"datetime.datetime(2021, 1, 15, 12, tzinfo=new_york)", gives("datetime.datetime(2021, 1, 15, 17, 0)")},
    {"Sub(2021, 1, 15, 12, tzinfo=utc2)", gives("datetime.datetime(2021, 1, 15, 10, 0)")},
    // Across a day, a month, a year, and into a leap day.
    {"datetime.datetime(2021, 7, 21, 1, 30, tzinfo=utc2)", gives("datetime.datetime(2021, 7, 20, 23, 30)")},
    {"datetime.datetime(2021, 3, 1, 0, 0, tzinfo=utc2)", gives("datetime.datetime(2021, 2, 28, 22, 0)")},
    {"datetime.datetime(2024, 3, 1, 1, 0, tzinfo=utc2)", gives("datetime.datetime(2024, 2, 29, 23, 0)")},
    {"datetime.datetime(2021, 1, 1, 0, 59, tzinfo=zone(hours=1))", gives("datetime.datetime(2020, 12, 31, 23, 59)")},
    {"datetime.datetime(2020, 12, 31, 22, tzinfo=zone(hours=-2))", gives("datetime.datetime(2021, 1, 1, 0, 0)")},
    {"datetime.datetime(2021, 4, 30, 23, 59, 59, 999999, tzinfo=zone(hours=-23, minutes=-59))",
     gives("datetime.datetime(2021, 5, 1, 23, 58, 59, 999999)")},
    // The year range holds for the instant, not for the fields.
    {"datetime.datetime(1399, 12, 31, 23, tzinfo=zone(hours=-2))", gives("datetime.datetime(1400, 1, 1, 1, 0)")},
    {"datetime.datetime(1400, 1, 1, 1, tzinfo=utc2)", raises("IndexError", kYearText)},
    {"datetime.datetime(9999, 12, 31, 23, tzinfo=zone(hours=-2))", raises("IndexError", kYearText)},
    {"datetime.datetime(9999, 12, 31, 23, tzinfo=utc2)", gives("datetime.datetime(9999, 12, 31, 21, 0)")},
    // Naive as Python calls it: the fields as they are.
    {"datetime.datetime(2021, 7, 21, 10, tzinfo=NoOffset())", gives("datetime.datetime(2021, 7, 21, 10, 0)")},
    // The zone's own errors, and Python's checks of its answer, come through.
    {"datetime.datetime(2021, 7, 21, 10, tzinfo=Broken())", raises("LookupError", "no such zone")},
    {"datetime.datetime(2021, 7, 21, 10, tzinfo=Wrong())", raises("TypeError", nullptr)},
    // Not a datetime: the converter refuses it and the binding library reports the mismatch.
    {"datetime.date(2021, 7, 21)", raises("ArgumentError", nullptr)},
    {"'2021-07-21'", raises("ArgumentError", nullptr)},
};

TEST_F(DateTimeConversion, DatetimeArgumentsConvertToPtimeAndBack)
{
    for (const PythonCase& c : kThroughPtime)
    {
        SCOPED_TRACE(c.input);
        expectOutcome([&] { return bound().echo(py(c.input)); }, c.expected);
    }
}

struct PtimeCase
{
    const char* name;
    ptime value;
    Expected expected;
};

TEST_F(DateTimeConversion, PtimeResultsBecomeNaiveDatetimes)
{
    // A default ptime is not_a_date_time, which the to-Python converter refuses with ValueError.
    const PtimeCase cases[] = {
        {"sub-second part", ptime(date(2021, 7, 21), hours(10) + minutes(30) + seconds(15) + microseconds(250000)),
         gives("datetime.datetime(2021, 7, 21, 10, 30, 15, 250000)")},
        {"first day", ptime(date(1400, 1, 1)), gives("datetime.datetime(1400, 1, 1, 0, 0)")},
        {"last microsecond", ptime(date(9999, 12, 31), hours(24) - microseconds(1)),
         gives("datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)")},
        {"not a date", ptime(), raises("ValueError", "Can't convert time")},
    };
    for (const PtimeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectOutcome([&] { return bp::object(c.value); }, c.expected);
    }
}

TEST_F(DateTimeConversion, RegisteringAgainKeepsOneConverterEachWay)
{
    registerDateTimeConverters();
    // The ptime registration holds every from-Python converter in its rvalue chain; after SetUp
    // and this call registered twice, counting the links shows whether a duplicate was added.
    const bp::converter::registration* known = bp::converter::registry::query(bp::type_id<ptime>());
    ASSERT_NE(known, nullptr);
    int fromPython = 0;
    for (const bp::converter::rvalue_from_python_chain* link = known->rvalue_chain; link; link = link->next)
        ++fromPython;
    EXPECT_EQ(fromPython, 1);
    // The converter still works after the second registration.
    EXPECT_EQ(repr(bound().echo(py("datetime.datetime(2021, 1, 2)"))), "datetime.datetime(2021, 1, 2, 0, 0)");
}

// ---- calendar records: the date library's range errors and their order ----

struct CalendarCase
{
    int year, month, day, hour, minute, second;
    Expected expected;
};

// Checks go day, then month, then year, then day against month: 1200-13-00 reports the day though
// month and year are bad too, and 1399-02-31 reports the year before the invalid day.
const CalendarCase kCalendar[] = {
    {2020, 2, 29, 23, 59, 59, gives("datetime.datetime(2020, 2, 29, 23, 59, 59)")},
    {2000, 2, 29, 0, 0, 0, gives("datetime.datetime(2000, 2, 29, 0, 0)")},
    {1900, 2, 29, 0, 0, 0, raises("IndexError", kDayOfMonthText)},
    {2021, 2, 29, 0, 0, 0, raises("IndexError", kDayOfMonthText)},
    {2021, 4, 31, 0, 0, 0, raises("IndexError", kDayOfMonthText)},
    // Day first, then month, then year, then the day against its month.
    {1200, 13, 0, 0, 0, 0, raises("IndexError", kDayText)},
    {1200, 13, 32, 0, 0, 0, raises("IndexError", kDayText)},
    {1200, 13, 15, 0, 0, 0, raises("IndexError", kMonthText)},
    {1200, 0, 15, 0, 0, 0, raises("IndexError", kMonthText)},
    {1399, 2, 31, 0, 0, 0, raises("IndexError", kYearText)},
    {10000, 1, 1, 0, 0, 0, raises("IndexError", kYearText)},
    // A leap second carries into the next day, as the date library's time of day does.
    {2021, 7, 21, 23, 59, 60, gives("datetime.datetime(2021, 7, 22, 0, 0)")},
};

TEST_F(DateTimeConversion, CalendarRecordsAreCheckedInTheDateLibrarysOrder)
{
    for (const CalendarCase& c : kCalendar)
    {
        SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':'
                                        << c.minute << ':' << c.second);
        expectOutcome([&] { return bound().fromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second); },
                      c.expected);
    }
}

// ---- the OLE road ----

struct OleCase
{
    const char* name;
    double ole;
    Expected expected;
};

// OLE day 0 is 1899-12-30, and 25569.5 is half a day after 1970-01-01. For -1.25 the whole part is
// day -1 and the fraction counts forward from midnight, giving 1899-12-29 06:00.
const OleCase kFromOle[] = {
    {"epoch", 0.0, gives("datetime.datetime(1899, 12, 30, 0, 0)")},
    {"Unix epoch noon", 25569.5, gives("datetime.datetime(1970, 1, 1, 12, 0)")},
    {"before the epoch", -1.25, gives("datetime.datetime(1899, 12, 29, 6, 0)")},
    {"first day", -182619.0, gives("datetime.datetime(1400, 1, 1, 0, 0)")},
    {"day before the first", -182620.0, raises("IndexError", kYearText)},
    // The library refuses these: the zeroed record's day 0 is what fails.
    {"far future", 1e12, raises("IndexError", kDayText)},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), raises("IndexError", kDayText)},
};

TEST_F(DateTimeConversion, OleDatesReachPythonAtWholeSeconds)
{
    for (const OleCase& c : kFromOle)
    {
        SCOPED_TRACE(c.name);
        expectOutcome([&] { return bound().fromOle(c.ole); }, c.expected);
    }
}

TEST_F(DateTimeConversion, OleConversionFailureLeavesTheZeroedRecord)
{
    // The armed fault makes the OLE-to-calendar step fail once, so the zeroed record reaches the
    // date library and raises the day error.
    sim::world().faults().arm("CK7RDateUtils::OleTimeToCTime", sim::FaultKind::False);
    expectOutcome([&] { return bound().fromOle(25569.5); }, raises("IndexError", kDayText));
    // One failure only: the next date converts.
    expectOutcome([&] { return bound().fromOle(25569.5); }, gives("datetime.datetime(1970, 1, 1, 12, 0)"));
}

// Microseconds are dropped rather than rounded (59.999999 gives 59), and an aware value is taken
// as its UTC instant first. Non-datetimes reach the function as plain objects, so they raise the
// converter's ValueError instead of ArgumentError.
const PythonCase kThroughOle[] = {
    {"datetime.datetime(2021, 7, 21, 10, 30, 15, 250000)", gives("datetime.datetime(2021, 7, 21, 10, 30, 15)")},
    {"datetime.datetime(2021, 7, 21, 10, 0, 59, 999999, tzinfo=utc2)",
     gives("datetime.datetime(2021, 7, 21, 8, 0, 59)")},
    {"datetime.datetime(2021, 7, 21, 0, 30, tzinfo=utc2)", gives("datetime.datetime(2021, 7, 20, 22, 30)")},
    {"datetime.datetime(1400, 1, 1, 1, tzinfo=utc2)", raises("IndexError", kYearText)},
    {"datetime.datetime(2021, 7, 21, 10, tzinfo=Broken())", raises("LookupError", "no such zone")},
    {"Sub(1400, 1, 1, 0, 0, 1)", gives("datetime.datetime(1400, 1, 1, 0, 0, 1)")},
    {"datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)", gives("datetime.datetime(9999, 12, 31, 23, 59, 59)")},
    {"datetime.datetime(1399, 12, 31)", raises("IndexError", kYearText)},
    {"None", raises("ValueError", "Expected DateTime type")},
    {"'2021-07-21 10:30:15'", raises("ValueError", "Expected DateTime type")},
    {"datetime.date(2021, 7, 21)", raises("ValueError", "Expected DateTime type")},
    {"44398.5", raises("ValueError", "Expected DateTime type")},
};

TEST_F(DateTimeConversion, PythonDatesGoToTheLibraryAndBack)
{
    for (const PythonCase& c : kThroughOle)
    {
        SCOPED_TRACE(c.input);
        expectOutcome([&] { return bound().throughOle(py(c.input)); }, c.expected);
    }
}

TEST_F(DateTimeConversion, PythonDatesBecomeOleDatesAtWholeSeconds)
{
    const double ole = bp::extract<double>(bound().toOle(py("datetime.datetime(2021, 7, 21, 10, 30, 15, 999999)")));
    // 44398 is the whole day count of 2021-07-21, and the fraction is 10:30:15 as seconds over
    // 86400; the 999999 microseconds do not round up to the next second.
    EXPECT_DOUBLE_EQ(ole, 44398.0 + (10 * 3600 + 30 * 60 + 15) / 86400.0);
    EXPECT_DOUBLE_EQ(bp::extract<double>(bound().toOle(py("datetime.datetime(1970, 1, 1, 12)"))), 25569.5);
}

TEST_F(DateTimeConversion, LibraryRefusingTheFieldsRaisesCannotConvert)
{
    // The armed fault makes the calendar-to-OLE step refuse the fields, which surfaces as
    // ValueError "Can't convert time".
    sim::world().faults().arm("CK7RDateUtils::CTimeToOleTime", sim::FaultKind::False);
    const PythonOutcome outcome =
        pythonOutcomeOf([&] { bound().toOle(py("datetime.datetime(2021, 7, 21, 10, 30, 15)")); });
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.type, "ValueError");
    EXPECT_EQ(outcome.text, "Can't convert time");
}

}  // namespace
