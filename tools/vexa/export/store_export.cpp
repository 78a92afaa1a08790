// Exports of stored tasks.
#include "tools/vexa/export/store_export.h"

#include "tools/vexa/export/exports.h"

namespace vexa {

std::int64_t ExportStoredTasks(StoreEngine& store, const std::vector<StoredTaskKey>& tasks, OutputFile* csv,
                               OutputFile* geojson) {
    RecordStream stream;
    // As the import does: the two exports make each number's text once between them.
    auto text = MakeExportText();
    if (csv) {
        csv->Open();
        stream.AddSink(MakeCsvSink(*csv, text));
    }
    if (geojson) {
        geojson->Open();
        stream.AddSink(MakeGeoJsonSink(*geojson, text));
    }
    const std::int64_t records = ReplayRecords(store, tasks, stream);
    if (csv) csv->Close();
    if (geojson) geojson->Close();
    return records;
}

}  // namespace vexa
