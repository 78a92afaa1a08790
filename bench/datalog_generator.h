#pragma once
// A generator of realistic datalogs for benchmarks and tests: a console logging
// a working day. The log opens with a version, a sync and a time sample and the
// definitions of every variable; then, on a 100 ms tick, it logs numeric sensors
// at 1 to 10 Hz, a GPS position, accumulator counters while a job runs, texts at
// every job start and now and then, job switches (a job name to start, "STOPPED "
// and the name to stop), a sync sample every second and a time sample every
// minute. Everything goes through WriteSample of the file it is given, so the
// output is what the project's writer produces, in either encoding.
//
// Header-only; reused by the benchmarks of the reader and of the repository and by
// tests that need a large or varied datalog.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "datalog/datalog_file.h"

enum class GeneratedRole { sensor, latitude, longitude, text, jobSwitch, accumulator };

struct GeneratedVariable {
    std::uint32_t id;
    std::u16string logName;
    std::uint32_t dataType;
    GeneratedRole role;
    std::uint32_t periodMs;  // 0: logged at events only (texts, job switches)
};

struct DatalogGeneratorOptions {
    // The generator stops after the tick at which the binary size reaches this.
    std::uint64_t targetBytes = 50ull << 20;
    std::uint32_t seed = 12345;
    // Numeric sensors; their types cycle through 1 to 8 byte kinds and their
    // rates through 10, 5, 2 and 1 Hz.
    std::uint32_t sensorCount = 10;
    // Latitude and longitude (doubles) at gpsPeriodMs; 0 for none.
    bool gps = true;
    std::uint32_t gpsPeriodMs = 200;
    // Positions as consoles log them, degrees × 100 + minutes, instead of decimal degrees.
    bool gpsDegreesAndMinutes = false;
    // Text variables (identifiers 1, 2, ...), logged at every job start and every textEveryMs.
    std::uint32_t textCount = 3;
    std::uint32_t textEveryMs = 5 * 60 * 1000;
    // Job switches: a job runs jobRunMs, then a pause of jobPauseMs; 0 for no jobs.
    std::uint32_t jobRunMs = 40 * 60 * 1000;
    std::uint32_t jobPauseMs = 5 * 60 * 1000;
    std::uint32_t jobNames = 4;  // distinct job names, cycled
    // Accumulator counters (u32), logged once a second while a job runs and with
    // every job switch.
    std::uint32_t accumulatorCount = 2;
    std::uint32_t syncEveryMs = 1000;
    std::uint32_t timeEveryMs = 60 * 1000;
    // Console calendar: days since 2000-01-01 and time of day at log time 0.
    std::uint16_t startDays = 9000;
    std::uint32_t startMillisecondOfDay = 7 * 3600 * 1000;
    std::uint16_t minutesOffset = 60;
    // Reals on a 1/64 grid, which the text encoding's six decimals hold exactly.
    bool exactInText = false;
    // Blanks appended to every log name in the definitions (consoles pad them);
    // a name and its blanks must stay within 63 characters.
    std::uint32_t logNamePadding = 0;
    // Some samples of the same variable and time stamp twice (as consoles do on a
    // job switch); exercises the grouping.
    bool duplicateSwitches = true;
};

struct DatalogGeneratorResult {
    std::vector<GeneratedVariable> variables;
    std::vector<std::u16string> jobNames;
    std::uint64_t samples = 0;
    std::uint64_t numericSamples = 0;
    std::uint64_t textSamples = 0;
    std::uint64_t jobSwitchSamples = 0;
    std::uint64_t accumulatorSamples = 0;
    std::uint64_t syncSamples = 0;
    std::uint64_t timeSamples = 0;
    std::uint64_t definitionSamples = 0;
    std::uint64_t supersededSwitches = 0;  // job switches followed by another at the same time stamp
    std::uint64_t binaryBytes = 0;  // size in the binary encoding
    std::uint32_t lastTimeStamp = 0;
    bool writeFailed = false;
};

namespace datalog_generator_detail {

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

inline std::uint32_t PayloadSize(std::uint32_t code) {
    switch (code) {
    case kTypeSignedInt8:
    case kTypeUnsignedInt8: return 1;
    case kTypeSignedInt16:
    case kTypeUnsignedInt16: return 2;
    case kTypeSignedInt32:
    case kTypeUnsignedInt32:
    case kTypeFloat: return 4;
    default: return 8;
    }
}

}  // namespace datalog_generator_detail

// Writes a datalog into `file`, which is open for writing.
inline DatalogGeneratorResult GenerateDatalog(clsDatalogFile& file, const DatalogGeneratorOptions& options) {
    using namespace datalog_generator_detail;
    DatalogGeneratorResult result;
    Random random(options.seed);

    auto write = [&](const clsDatalogSample& sample, std::uint64_t binarySize) {
        if (!file.WriteSample(sample)) result.writeFailed = true;
        ++result.samples;
        result.binaryBytes += 8 + binarySize;
    };
    auto bytesOfText = [](const std::u16string& text) { return static_cast<std::uint64_t>(text.size()) + 1; };

    // ---- the variables ----
    static const char16_t* const kSensorNames[] = {
        u"Speed", u"Application Rate", u"Pressure", u"Working Depth", u"Working Width",
        u"Fuel Rate", u"Engine Speed", u"Oil Temperature", u"Flow", u"Section Status",
        u"Slip", u"Yield", u"Moisture", u"Seed Rate", u"Target Rate", u"Boom Height"};
    static const std::uint32_t kSensorTypes[] = {kTypeUnsignedInt16, kTypeSignedInt16, kTypeUnsignedInt8,
                                                 kTypeSignedInt32,   kTypeUnsignedInt32, kTypeFloat,
                                                 kTypeUnsignedInt16, kTypeSignedInt8,  kTypeDouble,
                                                 kTypeUnsignedInt8};
    static const std::uint32_t kPeriods[] = {100, 200, 500, 1000};
    static const char16_t* const kTextNames[] = {u"Farm", u"Field", u"Operator", u"Product", u"Crop", u"Variety"};
    static const char16_t* const kAccumulatorNames[] = {u"Area", u"Volume", u"Distance", u"Fuel Used"};

    for (std::uint32_t i = 0; i < options.textCount; ++i) {
        std::u16string name = kTextNames[i % 6];
        if (i >= 6) name += u" " + std::u16string(1, static_cast<char16_t>(u'0' + (i / 6) % 10));
        result.variables.push_back({1 + i, name, kTypeString, GeneratedRole::text, 0});
    }
    if (options.jobRunMs > 0) result.variables.push_back({50, u"Job", kTypeString, GeneratedRole::jobSwitch, 0});
    for (std::uint32_t i = 0; i < options.sensorCount; ++i) {
        std::u16string name = kSensorNames[i % 16];
        if (i >= 16) name += u" " + std::u16string(1, static_cast<char16_t>(u'0' + (i / 16) % 10));
        result.variables.push_back(
            {100 + i, name, kSensorTypes[i % 10], GeneratedRole::sensor, kPeriods[i % 4]});
    }
    if (options.gps && options.gpsPeriodMs > 0) {
        result.variables.push_back({300, u"Latitude", kTypeDouble, GeneratedRole::latitude, options.gpsPeriodMs});
        result.variables.push_back({301, u"Longitude", kTypeDouble, GeneratedRole::longitude, options.gpsPeriodMs});
    }
    for (std::uint32_t i = 0; i < options.accumulatorCount; ++i) {
        result.variables.push_back(
            {200 + i, kAccumulatorNames[i % 4], kTypeUnsignedInt32, GeneratedRole::accumulator, 1000});
    }
    for (std::uint32_t j = 0; j < std::max<std::uint32_t>(1, options.jobNames); ++j) {
        result.jobNames.push_back(u"Job " + std::u16string(1, static_cast<char16_t>(u'A' + j % 26)) +
                                  (j >= 26 ? std::u16string(1, static_cast<char16_t>(u'0' + j / 26 % 10)) : u""));
    }

    // ---- opening samples ----
    {
        clsVersionDatalogSample version(0);
        version.major = 2;
        version.minor = 1;
        version.revision = 3;
        write(version, 5);
        write(clsSyncDatalogSample(0), 8);
        ++result.syncSamples;
        clsTimeDatalogSample time(0);
        time.days = options.startDays;
        time.millisecondOfDay = options.startMillisecondOfDay;
        time.minutesOffset = options.minutesOffset;
        write(time, 8);
        ++result.timeSamples;
        for (const GeneratedVariable& v : result.variables) {
            clsVariableDefinitionDatalogSample definition(0);
            definition.definedId = v.id;
            definition.logName = v.logName + std::u16string(options.logNamePadding, u' ');
            definition.auxText = v.role == GeneratedRole::sensor ? u"raw" : u"";
            definition.dataType = v.dataType;
            definition.auxNumber = v.periodMs;
            write(definition, 4 + 1 + bytesOfText(definition.logName) + bytesOfText(definition.auxText) + 1 + 4);
            ++result.definitionSamples;
        }
    }

    // Reusable samples, one per kind.
    clsSignedInt8DatalogSample i8(0, 0);
    clsUnsignedInt8DatalogSample u8(0, 0);
    clsSignedInt16DatalogSample i16(0, 0);
    clsUnsignedInt16DatalogSample u16(0, 0);
    clsSignedInt32DatalogSample i32(0, 0);
    clsUnsignedInt32DatalogSample u32(0, 0);
    clsFloatDatalogSample f32(0, 0);
    clsDoubleDatalogSample f64(0, 0);
    clsStringDatalogSample text(0, 0);

    auto quantize = [&](double v) { return options.exactInText ? std::round(v * 64.0) / 64.0 : v; };
    auto position = [&](double degrees) {
        if (!options.gpsDegreesAndMinutes) return degrees;
        double whole = std::trunc(degrees);
        return whole * 100.0 + (degrees - whole) * 60.0;
    };
    auto writeNumber = [&](std::uint32_t id, std::uint32_t code, std::uint32_t ts, double v) {
        clsDatalogSample* s;
        switch (code) {
        case kTypeSignedInt8: i8.value = static_cast<std::int8_t>(std::clamp(v, -128.0, 127.0)); s = &i8; break;
        case kTypeUnsignedInt8: u8.value = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); s = &u8; break;
        case kTypeSignedInt16: i16.value = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)); s = &i16; break;
        case kTypeUnsignedInt16: u16.value = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)); s = &u16; break;
        case kTypeSignedInt32: i32.value = static_cast<std::int32_t>(std::clamp(v, -2e9, 2e9)); s = &i32; break;
        case kTypeUnsignedInt32: u32.value = static_cast<std::uint32_t>(std::clamp(v, 0.0, 4e9)); s = &u32; break;
        case kTypeFloat: f32.value = static_cast<float>(quantize(v)); s = &f32; break;
        default: f64.value = quantize(v); s = &f64; break;
        }
        s->timeStamp = ts;
        s->variableId = id;
        write(*s, PayloadSize(code));
        ++result.numericSamples;
    };
    auto writeText = [&](std::uint32_t id, std::uint32_t ts, const std::u16string& value) {
        text.timeStamp = ts;
        text.variableId = id;
        text.SetText(value);
        write(text, bytesOfText(text.text));
    };

    // Sensor states: a random walk per sensor around a level that suits its type.
    std::vector<double> level(result.variables.size());
    std::vector<double> step(result.variables.size());
    for (std::size_t i = 0; i < result.variables.size(); ++i) {
        switch (result.variables[i].dataType) {
        case kTypeSignedInt8: level[i] = 0; step[i] = 3; break;
        case kTypeUnsignedInt8: level[i] = 128; step[i] = 3; break;
        case kTypeSignedInt16: level[i] = 0; step[i] = 40; break;
        case kTypeUnsignedInt16: level[i] = 1200; step[i] = 25; break;
        case kTypeSignedInt32: level[i] = 150000; step[i] = 500; break;
        case kTypeUnsignedInt32: level[i] = 2500000; step[i] = 1000; break;
        case kTypeFloat: level[i] = 12.5; step[i] = 0.25; break;
        default: level[i] = 250.0; step[i] = 1.5; break;
        }
    }
    double latitude = 52.2297, longitude = 8.0543;
    double heading = 0.3;
    std::vector<double> accumulated(options.accumulatorCount, 0.0);

    bool jobRunning = false;
    std::uint32_t jobIndex = 0;
    std::uint32_t nextJobEvent = options.jobRunMs > 0 ? 1000 : UINT32_MAX;
    std::uint32_t textSerial = 0;

    auto writeAccumulators = [&](std::uint32_t ts) {
        for (const GeneratedVariable& v : result.variables) {
            if (v.role != GeneratedRole::accumulator) continue;
            writeNumber(v.id, v.dataType, ts, accumulated[v.id - 200]);
            ++result.accumulatorSamples;
        }
    };
    auto writeTexts = [&](std::uint32_t ts) {
        for (const GeneratedVariable& v : result.variables) {
            if (v.role != GeneratedRole::text) continue;
            std::u16string value = v.logName + u" " + std::u16string(1, static_cast<char16_t>(u'0' + textSerial % 10)) +
                                   (v.id == 1 ? u" Nord" : v.id == 2 ? u" 7" : u"");
            writeText(v.id, ts, value);
            ++result.textSamples;
        }
        ++textSerial;
    };

    for (std::uint32_t ts = 0; result.binaryBytes < options.targetBytes; ts += 100) {
        if (ts > 0 && options.syncEveryMs > 0 && ts % options.syncEveryMs == 0) {
            write(clsSyncDatalogSample(ts), 8);
            ++result.syncSamples;
        }
        if (ts > 0 && options.timeEveryMs > 0 && ts % options.timeEveryMs == 0) {
            clsTimeDatalogSample time(ts);
            std::uint64_t ms = options.startMillisecondOfDay + static_cast<std::uint64_t>(ts);
            time.days = static_cast<std::uint16_t>(options.startDays + ms / 86400000u);
            time.millisecondOfDay = static_cast<std::uint32_t>(ms % 86400000u);
            time.minutesOffset = options.minutesOffset;
            write(time, 8);
            ++result.timeSamples;
        }
        if (ts >= nextJobEvent) {
            const std::u16string& name = result.jobNames[jobIndex % result.jobNames.size()];
            if (jobRunning) {
                writeAccumulators(ts);  // the closing readings go to the stopping job
                writeText(50, ts, u"STOPPED " + name);
                ++result.jobSwitchSamples;
                jobRunning = false;
                ++jobIndex;
                nextJobEvent = ts + std::max<std::uint32_t>(options.jobPauseMs, 100);
            } else {
                if (options.duplicateSwitches) {
                    // A switch logged twice at one time stamp; only the last counts.
                    writeText(50, ts, u"STOPPED " + name);
                    ++result.jobSwitchSamples;
                    ++result.supersededSwitches;
                }
                writeText(50, ts, name);
                ++result.jobSwitchSamples;
                writeTexts(ts);
                writeAccumulators(ts);  // the opening readings go to the starting job
                jobRunning = true;
                nextJobEvent = ts + options.jobRunMs;
            }
        }
        if (options.textEveryMs > 0 && ts > 0 && ts % options.textEveryMs == 0) writeTexts(ts);
        for (std::size_t i = 0; i < result.variables.size(); ++i) {
            const GeneratedVariable& v = result.variables[i];
            if (v.periodMs == 0 || ts % v.periodMs != 0) continue;
            switch (v.role) {
            case GeneratedRole::sensor: {
                level[i] += (random.Unit() - 0.5) * step[i];
                writeNumber(v.id, v.dataType, ts, level[i]);
                break;
            }
            case GeneratedRole::latitude:
                heading += (random.Unit() - 0.5) * 0.05;
                latitude += std::cos(heading) * 2e-6;
                writeNumber(v.id, v.dataType, ts, position(latitude));
                break;
            case GeneratedRole::longitude:
                longitude += std::sin(heading) * 3e-6;
                writeNumber(v.id, v.dataType, ts, position(longitude));
                break;
            case GeneratedRole::accumulator:
                if (jobRunning) {
                    accumulated[v.id - 200] += 1 + static_cast<double>(random.Next() % 20);
                    writeNumber(v.id, v.dataType, ts, accumulated[v.id - 200]);
                    ++result.accumulatorSamples;
                }
                break;
            default: break;
            }
        }
        result.lastTimeStamp = ts;
    }
    return result;
}
