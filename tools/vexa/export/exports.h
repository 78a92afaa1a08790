#pragma once
// The records of one import as CSV and as GeoJSON, written from the import's record
// stream (nothing is read back from the store) into their output files.

#include <memory>

#include "tools/vexa/base/output_file.h"
#include "tools/vexa/store/record_stream.h"

namespace vexa {

// The column or property name of a channel: its name, then its unit in brackets when it
// has one ("Flow [l/hr]").
std::string ExportName(const StreamChannel& channel);

// The texts of the numbers and times of the records, for the exports of one import to
// share: each is made once however many exports write it. An export given none makes
// its own. The exports write their files (opened before) in blocks of 1 MiB.
class ExportText;
std::shared_ptr<ExportText> MakeExportText();

// task,batch,time,x,y,status,in_operation,elapsed,distance,task_distance,width, then one
// column per channel (the union over the import's tasks in the order they came, empty
// where a task has none); times in ISO 8601 UTC, numbers to 15 significant digits (see
// number_text.h), task_distance the stream's length of the task's track. The header is
// known only once the last task's channels are: a regular file gets its rows as they
// come and, when a later task brought columns, again after the wider header at Finish;
// any other output gets them from a spool file at Finish.
std::unique_ptr<RecordSink> MakeCsvSink(OutputFile& out, std::shared_ptr<ExportText> text = nullptr);
// A FeatureCollection with one Point (x, y) per record; properties: task, batch, time
// (ISO 8601 UTC), status, in_operation, elapsed, distance, task_distance, width and the
// task's channel values; written as the records come.
std::unique_ptr<RecordSink> MakeGeoJsonSink(OutputFile& out, std::shared_ptr<ExportText> text = nullptr);

}  // namespace vexa
