#pragma once
// The records of one import batch, read back from the store, as CSV and as GeoJSON.

#include <cstdint>
#include <string>

#include "tools/vexa/store.h"

namespace vexa {

// task,batch,time,x,y,status,in_operation,elapsed,distance,width, then one column per
// channel name (the union over the batch's tasks); numbers in their shortest exact form.
void WriteRecordsCsv(Store& store, std::int64_t batch, const std::string& path);
// A FeatureCollection with one Point (x, y) per record; properties: task, time (ISO 8601
// UTC) and the channel values.
void WriteRecordsGeoJson(Store& store, std::int64_t batch, const std::string& path);

}  // namespace vexa
