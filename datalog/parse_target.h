#pragma once
// What the datalog parser fills: the sensor data its readings go into and the jobs
// its job switches select by name. The job repository is one; the parser needs
// nothing else of it.

#include <string_view>

class clsJob;
class clsSensorData;

class clsParseTarget {
public:
    // The sensor data the readings of the pass are added to.
    virtual clsSensorData& SensorData() = 0;
    // The job of that object name, created when the target has none (the creation
    // may refuse the name by raising CTELOException).
    virtual clsJob* FindOrCreateJob(std::u16string_view name) = 0;

protected:
    ~clsParseTarget() = default;
};
