// The making of a synthetic but realistic console medium and its attribute map.
//
// Each datalog records a sprayer working fields in passes: two jobs, each with its
// farm, field, job type, machine, operator and working width, GPS positions in the
// console's degrees-and-minutes form, speed, flow, pressure, engine speed, a distance
// counter, an in-operation flag (off on the headland turns and between jobs) and
// accumulators (worked area, fuel, engine hours). Sync samples come every second,
// time samples every minute. The same seed gives the same bytes.
//
// A job works its field as a driver does: back-and-forth passes one working width apart,
// a headland turn out of operation at each end (a half circle onto the next pass), now
// and then a pass a little too close (overlap) or too far (a strip left unworked). A
// field is a few lands of passes side by side, stacked south; a long job goes on to the
// next field, beside the last. The flow follows the application rate over the speed
// and width, the tank empties with it and is filled again, the oil warms to its working
// temperature and stays there, over a job of any length.

#include "tools/vexa/medium/generator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "datalog/datalog_file.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"

namespace vexa {

namespace {

// Ends the command: path cannot be written, for the system's reason.
[[noreturn]] void CannotWrite(const std::string& path, int error) {
    std::string message = path;
    message += ": cannot write: ";
    message += std::strerror(error);
    Fail(message);
}

constexpr double kPi = 3.14159265358979323846;

struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Around(double v, double spread) { return v + (Unit() - 0.5) * 2.0 * spread; }
};

enum class Kind { text, jobSwitch, sensor, latitude, longitude, accumulator, unmapped };

struct Variable {
    std::uint32_t id;
    const char* logName;
    std::uint32_t type;
    Kind kind;
    const char* clientName;  // sensor name, attribute path or accumulator name
    double unitM;
    int unitB;
    const char* unit;
};

const Variable kVariables[] = {
    {1, "FARM", kTypeString, Kind::text, "ownership/farm/name", 1, 0, ""},
    {2, "FIELD", kTypeString, Kind::text, "ownership/farm_field/name", 1, 0, ""},
    {3, "JOB_TYPE", kTypeString, Kind::text, "job_type", 1, 0, ""},
    {4, "MACHINE", kTypeString, Kind::text, "actual_data/machine/name", 1, 0, ""},
    {5, "SERIAL", kTypeString, Kind::text, "actual_data/machine/serial_number", 1, 0, ""},
    {6, "OPERATOR", kTypeString, Kind::text, "actual_data/machine_operator/full_name/last_name", 1, 0, ""},
    {7, "TERMINAL", kTypeString, Kind::text, "terminal_id", 1, 0, ""},
    {8, "WORK_WIDTH", kTypeUnsignedInt16, Kind::text, "actual_data/machine/workWidth", 1, 0, ""},
    {9, "JOB_STATUS", kTypeString, Kind::text, "job_status", 1, 0, ""},
    {50, "JOB", kTypeString, Kind::jobSwitch, "job", 1, 0, ""},
    {100, "GPS_LAT", kTypeDouble, Kind::latitude, "latitude", 1, 0, "deg"},
    {101, "GPS_LON", kTypeDouble, Kind::longitude, "longitude", 1, 0, "deg"},
    {110, "SPEED", kTypeUnsignedInt16, Kind::sensor, "Speed", 0.01, 0, "km/h"},
    {111, "FLOW", kTypeUnsignedInt16, Kind::sensor, "Flow", 0.1, 0, "l/hr"},
    {112, "DIST", kTypeUnsignedInt32, Kind::sensor, "Distance", 0.01, 0, "m"},
    {113, "WORKSTATE", kTypeUnsignedInt8, Kind::sensor, "InOperate", 1, 0, ""},
    {114, "ENGINE_RPM", kTypeUnsignedInt16, Kind::sensor, "Engine Speed", 1, 0, "rpm"},
    {115, "BOOM_PRESS", kTypeUnsignedInt16, Kind::sensor, "Pressure", 1000, 0, "pascal"},
    {116, "TANK_LEVEL", kTypeUnsignedInt8, Kind::sensor, "Tank Level", 1, 0, "%"},
    {117, "OIL_TEMP", kTypeSignedInt8, Kind::sensor, "Oil Temperature", 1, 40, "C"},
    {118, "FUEL_RATE", kTypeFloat, Kind::sensor, "Fuel Rate", 1, 0, "l/hr"},
    {120, "CAN_LOAD", kTypeUnsignedInt8, Kind::unmapped, "", 1, 0, ""},
    {200, "ACC_AREA", kTypeUnsignedInt32, Kind::accumulator, "WorkedArea", 0.0001, 0, "ha"},
    {201, "ACC_FUEL", kTypeUnsignedInt32, Kind::accumulator, "Fuel", 0.1, 0, "l"},
    {202, "ACC_ENGINE", kTypeUnsignedInt32, Kind::accumulator, "Engine Hours", 1.0 / 3600.0, 0, "hr"},
};

const char* const kFarms[] = {"Hof Lindenau", "Meyer Farm", "Gut Wiesengrund", "Brookside Farm"};
const char* const kFields[] = {"Nordfeld", "Am Bach", "Langer Acker", "Kirchstueck", "Suedhang", "Rapskoppel"};
const char* const kJobTypes[] = {"spraying", "fertilizing"};
const char* const kOperators[] = {"Schmidt", "Becker", "Hansen"};

void WriteAttributeMap(const std::string& path) {
    std::FILE* f = OpenFile(path, "wb");
    if (!f) CannotWrite(path, errno);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<attribute_map>\n", f);
    for (const Variable& v : kVariables) {
        if (v.kind == Kind::unmapped) continue;
        const char* type = v.kind == Kind::text         ? "generic_string"
                           : v.kind == Kind::jobSwitch  ? "job_switch"
                           : v.kind == Kind::latitude   ? "gps_latitude"
                           : v.kind == Kind::longitude  ? "gps_longitude"
                           : v.kind == Kind::accumulator ? "accumulator"
                                                         : "generic_sensor";
        std::fprintf(f, "  <attribute client_name=\"%s\" log_name=\"%s\" unit_b=\"%d\" unit_m=\"%s\" log_type=\"%s\"",
                     v.clientName, v.logName, v.unitB, FormatDouble(v.unitM).c_str(), type);
        if (*v.unit) std::fprintf(f, " unit_symbol=\"%s\"", v.unit);
        std::fputs("/>\n", f);
    }
    std::fputs("</attribute_map>\n", f);
    if (std::fclose(f) != 0) CannotWrite(path, errno);
}

// Days since 2000-01-01 of a civil date.
std::uint16_t DaysSince2000(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::uint16_t>(era * 146097 + static_cast<int>(doe) - 719468 - 10957);
}

double DegreesMinutes(double degrees) {
    double d = std::trunc(degrees);
    return d * 100.0 + (degrees - d) * 60.0;
}

class Writer {
public:
    Writer(const std::string& path) {
        errno = 0;
        if (!file_.OpenForWrite(Utf16(path))) CannotWrite(path, errno ? errno : EINVAL);
        path_ = path;
    }
    ~Writer() { file_.Close(); }
    void Put(const clsDatalogSample& s) {
        if (!file_.WriteSample(s)) Fail(path_ + ": write error");
    }
    void Number(std::uint32_t ts, const Variable& v, double raw) {
        switch (v.type) {
        case kTypeUnsignedInt8: Put(clsUnsignedInt8DatalogSample(ts, v.id, static_cast<std::uint8_t>(std::clamp(raw, 0.0, 255.0)))); break;
        case kTypeSignedInt8: Put(clsSignedInt8DatalogSample(ts, v.id, static_cast<std::int8_t>(std::clamp(raw, -128.0, 127.0)))); break;
        case kTypeUnsignedInt16: Put(clsUnsignedInt16DatalogSample(ts, v.id, static_cast<std::uint16_t>(std::clamp(raw, 0.0, 65535.0)))); break;
        case kTypeUnsignedInt32: Put(clsUnsignedInt32DatalogSample(ts, v.id, static_cast<std::uint32_t>(std::clamp(raw, 0.0, 4294967295.0)))); break;
        case kTypeFloat: Put(clsFloatDatalogSample(ts, v.id, static_cast<float>(raw))); break;
        default: Put(clsDoubleDatalogSample(ts, v.id, raw)); break;
        }
    }
    void Text(std::uint32_t ts, std::uint32_t id, const std::string& text) {
        Put(clsStringDatalogSample(ts, id, 0, Utf16(text)));
    }

private:
    clsBinaryDatalogFile file_;
    std::string path_;
};

const Variable& Var(std::uint32_t id) {
    for (const Variable& v : kVariables)
        if (v.id == id) return v;
    return kVariables[0];
}

struct FileOptions {
    int index;
    double minutes, hz;
    std::uint64_t seed;
};

std::uint64_t GenerateFile(const std::string& path, const FileOptions& o) {
    Rng rng(o.seed * 7919 + static_cast<std::uint64_t>(o.index) + 1);
    Writer w(path);
    const std::uint32_t totalMs = static_cast<std::uint32_t>(o.minutes * 60000.0);
    const std::uint32_t tickMs = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(1000.0 / o.hz)));
    const std::uint16_t startDays = static_cast<std::uint16_t>(DaysSince2000(2024, 5, 14) + o.index + o.seed % 60);
    const std::uint32_t startMsOfDay = (6 * 3600 + 30 * 60 + static_cast<std::uint32_t>(o.index) * 1800) * 1000u;

    auto timeSample = [&](std::uint32_t ts) {
        clsTimeDatalogSample t(ts);
        std::uint64_t ms = startMsOfDay + static_cast<std::uint64_t>(ts);
        t.days = static_cast<std::uint16_t>(startDays + ms / 86400000u);
        t.millisecondOfDay = static_cast<std::uint32_t>(ms % 86400000u);
        t.minutesOffset = 0;
        w.Put(t);
    };

    clsVersionDatalogSample version(0);
    version.major = 2;
    version.minor = 1;
    version.revision = 3;
    w.Put(version);
    w.Put(clsSyncDatalogSample(0));
    timeSample(0);
    for (const Variable& v : kVariables) {
        clsVariableDefinitionDatalogSample d(0);
        d.definedId = v.id;
        d.logName = Utf16(v.logName);
        d.dataType = v.type;
        d.auxNumber = v.kind == Kind::sensor || v.kind == Kind::latitude || v.kind == Kind::longitude ? tickMs : 0;
        w.Put(d);
    }

    // The field: a rectangle of passes running north and south.
    const double originLat = 52.2300 + 0.004 * o.index + 0.0001 * static_cast<double>(o.seed % 10);
    const double originLon = 8.0500 + 0.006 * o.index;
    const double passLength = rng.Around(380.0, 40.0);
    const double width = 24.0;
    const double metresPerDegLat = 111320.0;
    const double metresPerDegLon = 111320.0 * std::cos(originLat * kPi / 180.0);

    struct Job {
        std::uint32_t start, end;
        std::string name, farm, field, type, status;
    };
    const std::string farm = kFarms[(o.index + o.seed) % 4];
    std::vector<Job> jobs;
    for (int j = 0; j < 2; ++j) {
        Job job;
        job.start = j == 0 ? 2000 : static_cast<std::uint32_t>(totalMs * 0.55) / 1000 * 1000;
        job.end = j == 0 ? static_cast<std::uint32_t>(totalMs * 0.45) / 1000 * 1000 : totalMs - 2000;
        job.field = kFields[(o.index * 2 + j + o.seed) % 6];
        job.type = kJobTypes[j % 2];
        job.name = std::string(j % 2 == 0 ? "Spray " : "Fert ") + job.field;
        job.farm = farm;
        job.status = j == 0 ? "complete" : "partial_complete";
        jobs.push_back(job);
    }

    // Along the pass: y runs from 0 to passLength heading north and back heading south.
    double y = 0, heading = 1;  // +1 north, -1 south
    double distance = 0, area = 0, fuel = 0, engineSeconds = 0;
    // flowBase is the application rate (l/ha) the controller holds.
    double tank = 95, flowBase = rng.Around(180.0, 20.0);
    int pass = 0;
    double turnLeft = 0, turnTime = 0;
    std::uint64_t samples = 0;

    // Where the passes lie, drawn from a stream of its own so that the timing of the work
    // stays what the main stream makes it.
    Rng layout(o.seed * 104729 + static_cast<std::uint64_t>(o.index) * 31 + 7);
    constexpr int kPassesPerField = 31;
    constexpr int kFieldsPerRow = 4;
    struct PassPlace {
        double x = 0;          // metres east of the origin
        double yOrigin = 0;    // the south end of its field
    };
    PassPlace place, next;
    double jobOriginY = 0;
    int jobPass = 0;
    // The place of a job's n-th pass: fields of kPassesPerField passes side by side, worked
    // from their west edge on, kFieldsPerRow fields a row, the rows going east and west in
    // turn, each south of the one before (the machine moves to the next on a headland turn).
    auto placeOf = [&](int n, double previousX) {
        PassPlace p;
        const int field = n / kPassesPerField, inField = n % kPassesPerField;
        const int row = field / kFieldsPerRow;
        int column = field % kFieldsPerRow;
        if (row % 2 == 1) column = kFieldsPerRow - 1 - column;
        const double fieldWidth = kPassesPerField * width + 60.0, fieldHeight = passLength + 80.0;
        p.yOrigin = jobOriginY - row * fieldHeight;
        if (inField == 0) {
            p.x = column * fieldWidth;
        } else {
            // One width on, give or take: now and then too close, or too far (a strip left).
            const double r = layout.Unit();
            double spacing = width + layout.Around(0, 0.15);
            if (r < 0.08)
                spacing = width - layout.Around(1.2, 0.6);
            else if (r < 0.12)
                spacing = width + layout.Around(2.5, 1.0);
            p.x = previousX + spacing;
        }
        return p;
    };
    double x = 0, yWorld = 0;
    double oil = 25.0;  // °C
    const Job* lastJob = nullptr;

    // The console logs each accumulator in pairs, the start and the end of an interval; a
    // reading that starts one repeats the last end, so that the pairs add up to the whole.
    struct Counters {
        int readings = 0;
        double area = 0, fuel = 0, engine = 0;
    };
    std::vector<Counters> counters(2);
    auto accumulators = [&](std::uint32_t ts, std::size_t job) {
        Counters& c = counters[job];
        const bool repeat = c.readings >= 2 && c.readings % 2 == 0;
        if (!repeat) {
            c.area = std::floor(area);
            c.fuel = std::floor(fuel * 10.0);
            c.engine = std::floor(engineSeconds);
        }
        ++c.readings;
        w.Number(ts, Var(200), c.area);
        w.Number(ts, Var(201), c.fuel);
        w.Number(ts, Var(202), c.engine);
    };

    for (std::uint32_t ts = tickMs; ts <= totalMs; ts += tickMs) {
        const double dt = tickMs / 1000.0;
        const Job* current = nullptr;
        for (const Job& j : jobs)
            if (ts >= j.start && ts < j.end) current = &j;
        bool working = false;
        double speed = 0;  // m/s
        if (current && current != lastJob) {
            // A new job: its own field, north of the last one's.
            lastJob = current;
            jobOriginY = current == &jobs[0] ? 0.0 : 2600.0;
            jobPass = 0;
            place = placeOf(0, 0);
            x = place.x;
            yWorld = place.yOrigin + y;
        }
        if (current) {
            if (turnLeft > 0) {
                turnLeft -= dt;
                speed = rng.Around(1.6, 0.2);
                // The headland turn: a half circle from the pass's end onto the next one's
                // start, beyond the end; to the next field straight over.
                const double t = std::clamp(1.0 - turnLeft / turnTime, 0.0, 1.0);
                const double endY = place.yOrigin + y, startY = next.yOrigin + (heading > 0 ? passLength : 0.0);
                if (next.yOrigin == place.yOrigin) {
                    const double cx = (place.x + next.x) / 2, r = (next.x - place.x) / 2;
                    x = cx - r * std::cos(t * kPi);
                    yWorld = endY + heading * std::fabs(r) * std::sin(t * kPi) * 0.8;
                } else {
                    x = place.x + (next.x - place.x) * t;
                    yWorld = endY + (startY - endY) * t;
                }
                if (turnLeft <= 0) {
                    heading = -heading;
                    ++pass;
                    ++jobPass;
                    place = next;
                    x = place.x;
                    yWorld = place.yOrigin + y;
                }
            } else {
                speed = rng.Around(2.8, 0.15);
                working = true;
                y += heading * speed * dt;
                if (y > passLength || y < 0) {
                    y = std::clamp(y, 0.0, passLength);
                    turnLeft = rng.Around(18.0, 3.0);
                    turnTime = turnLeft;
                    next = placeOf(jobPass + 1, place.x);
                }
                x = place.x;
                yWorld = place.yOrigin + y;
            }
        }
        distance += speed * dt;
        if (working) {
            area += speed * dt * width;
            // A 4000 l tank, filled again on the headland when it runs low.
            tank -= flowBase * speed * width * 1e-4 * dt / 4000.0 * 100.0;
        } else if (tank < 12.0 && current) {
            tank = 98.0;
        }
        tank = std::max(tank, 2.0);
        // The oil warms towards its working temperature, a few degrees less when idle.
        const double oilTarget = current ? (working ? 78.0 : 72.0) : 60.0;
        oil += (oilTarget - oil) * (1.0 - std::exp(-dt / 900.0));
        double fuelRate = current ? rng.Around(working ? 14.0 : 9.0, 0.8) : rng.Around(2.5, 0.2);
        fuel += fuelRate * dt / 3600.0;
        engineSeconds += dt;

        // Events fall on the first tick at or after their time, whatever the rate:
        // a sync marker every second, a time sample every minute, the job switches.
        const std::uint32_t previous = ts - tickMs;
        const bool newSecond = ts / 1000 != previous / 1000;
        auto reaches = [&](std::uint32_t at) { return previous < at && at <= ts; };
        if (newSecond) {
            w.Put(clsSyncDatalogSample(ts));
            ++samples;
        }
        if (ts / 60000 != previous / 60000) timeSample(ts);

        for (const Job& j : jobs) {
            if (reaches(j.start)) {
                w.Text(ts, 50, j.name);
                w.Text(ts, 1, j.farm);
                w.Text(ts, 2, j.field);
                w.Text(ts, 3, j.type);
                w.Text(ts, 4, "Sprayer 4000");
                w.Text(ts, 5, "SN-4711-" + std::to_string(o.index + 1));
                w.Text(ts, 6, kOperators[(o.index + o.seed) % 3]);
                w.Text(ts, 7, "T" + std::to_string(17 + o.index));
                w.Number(ts, Var(8), width * 100.0);
                w.Text(ts, 9, j.status);
                accumulators(ts, static_cast<std::size_t>(&j - jobs.data()));
            } else if (reaches(j.end)) {
                accumulators(ts, static_cast<std::size_t>(&j - jobs.data()));
                w.Text(ts, 50, "STOPPED " + j.name);
            } else if (current == &j && newSecond) {
                accumulators(ts, static_cast<std::size_t>(&j - jobs.data()));
            }
        }

        double lat = originLat + yWorld / metresPerDegLat;
        double lon = originLon + x / metresPerDegLon;
        w.Number(ts, Var(100), DegreesMinutes(lat) + rng.Around(0, 0.00002));
        w.Number(ts, Var(101), DegreesMinutes(lon) + rng.Around(0, 0.00002));
        w.Number(ts, Var(110), speed * 3.6 * 100.0);
        // l/hr: the rate (l/ha) over the area worked per hour.
        w.Number(ts, Var(111), working ? rng.Around(flowBase, 6.0) * speed * width * 0.36 * 10.0 : 0.0);
        w.Number(ts, Var(112), distance * 100.0);
        w.Number(ts, Var(113), working ? 1 : 0);
        w.Number(ts, Var(114), current ? rng.Around(working ? 1850 : 1300, 40) : rng.Around(800, 20));
        w.Number(ts, Var(115), working ? rng.Around(3.2, 0.1) * 100.0 : 0.0);
        w.Number(ts, Var(116), tank);
        w.Number(ts, Var(117), rng.Around(oil, 1.0) - 40.0);
        w.Number(ts, Var(118), fuelRate);
        if (newSecond) w.Number(ts, Var(120), rng.Around(40, 10));
        samples += 11;
    }
    return samples;
}

}  // namespace

void GenerateMedium(const std::string& out, const MediumOptions& options) {
    const std::string medium = JoinPath(out, "medium"), config = JoinPath(out, "config");
    MakeDirectories(medium);
    MakeDirectories(config);
    WriteAttributeMap(JoinPath(config, "a2_attribute_map.xml"));
    std::uint64_t bytes = 0;
    for (int i = 0; i < options.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LOG%04d.acf", i + 1);
        std::string path = JoinPath(medium, name);
        GenerateFile(path, {i, options.minutes, options.hz, options.seed});
        bytes += FileSize(path);
        Status("%s\n", path.c_str());
    }
    Status("%s\n", JoinPath(config, "a2_attribute_map.xml").c_str());
    Status("%d datalog%s, %llu bytes\n", options.files, options.files == 1 ? "" : "s",
           static_cast<unsigned long long>(bytes));
}

}  // namespace vexa
